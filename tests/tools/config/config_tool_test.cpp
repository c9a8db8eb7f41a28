// mldw-config run as a user runs it, on configuration files written by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "test_cases.h"

namespace
{

using zuvtest::ParseJsonOutput;
using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolResult;

// A complete model entry block with valid values.
std::string Model(const std::string& name, const std::string& extra = "")
{
    return "model_path=" + name + "\nruntime=0\nin_width=8\nin_height=6\nout_width=4\nout_height=3\nchannel_order=1\n" +
           extra;
}

ToolResult Config(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return RunTool(MLDW_CONFIG_TOOL, args, dir);
}

// What the wrapper read, in both forms: catches a table or JSON record that shows anything
// but the fields ReadConfiguration returned.
TEST(ConfigTool, ShowsTheRecordsTheWrapperRead)
{
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=/m/face.bin\nruntime=2\nin_width=640\nin_height=480\nout_width=320\n"
                       "out_height=240\nchannel_order=0\nmodel_path=second model\nruntime=7\n"
                       "in_width=1\nin_height=2\nout_width=3\nout_height=4\n");

    const ToolResult text = Config(dir, {"t.cfg"});
    EXPECT_NE(text.out.find("t.cfg: ReadConfiguration returned 2 records\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/m/face.bin"), std::string::npos);
    EXPECT_NE(text.out.find("2 GPU"), std::string::npos);
    EXPECT_NE(text.out.find("640x480"), std::string::npos);
    EXPECT_NE(text.out.find("320x240"), std::string::npos);
    EXPECT_NE(text.out.find("0 BGR"), std::string::npos);
    EXPECT_NE(text.out.find("\"second model\""), std::string::npos) << "a name with a blank is quoted";
    EXPECT_NE(text.out.find("7 (unknown)"), std::string::npos);
    EXPECT_NE(text.out.find("t.cfg:9:9: error: runtime 7 is not 0 (CPU), 1 (DSP) or 2 (GPU)"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.exitCode, 1);

    const nlohmann::json  report  = ParseJsonOutput(Config(dir, {"--json", "t.cfg"}));
    const nlohmann::json& records = report.at("records");
    ASSERT_TRUE(records.is_array()) << records;
    ASSERT_EQ(records.size(), 2U);
    const nlohmann::json& face = records.at(0);
    EXPECT_EQ(face.at("line"), 1);
    EXPECT_EQ(face.at("mlModelName").get<std::string>(), "/m/face.bin");
    EXPECT_EQ(face.at("mlInferenceRuntime"), 2);
    EXPECT_EQ(face.at("runtime").get<std::string>(), "GPU");
    EXPECT_EQ(face.at("inBufDims").at("height"), 480);
    EXPECT_EQ(face.at("inBufDims").at("width"), 640);
    EXPECT_EQ(face.at("outBufDims").at("height"), 240);
    EXPECT_EQ(face.at("outBufDims").at("width"), 320);
    EXPECT_EQ(face.at("mlInputChannelOrder"), 0);
    EXPECT_EQ(face.at("channel_order").get<std::string>(), "BGR");
    EXPECT_EQ(records.at(1).at("line"), 8);
    EXPECT_EQ(records.at(1).at("mlModelName").get<std::string>(), "second model");
    EXPECT_EQ(records.at(1).at("mlInferenceRuntime"), 7);
    EXPECT_TRUE(records.at(1).at("runtime").is_null()) << records.at(1);
}

// Names are bytes: catches JSON output that breaks on control bytes or bytes that are not
// UTF-8, and a table that hides a blank or a tab in a name.
TEST(ConfigTool, ShowsEveryByteOfAName)
{
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=caf\xC3\xA9\tx\xFF \nin_width=8\nin_height=6\nout_width=4\nout_height=3\n");

    const nlohmann::json report = ParseJsonOutput(Config(dir, {"--json", "t.cfg"}));
    EXPECT_EQ(report.at("records").at(0).at("mlModelName").get<std::string>(), "caf\xC3\xA9\tx\xC3\xBF ");

    const ToolResult text = Config(dir, {"t.cfg"});
    EXPECT_NE(text.out.find("\"caf\\xc3\\xa9\\tx\\xff \""), std::string::npos) << text.out;
}

struct FailureCase
{
    const char* name;
    std::string file;
    const char* exception;
    int         line;
    int         column;
    std::string key;
    std::string value;
    const char* text; // the located finding in the text output
};

using zuvtest::operator<<; // a case prints as its name

class ConversionFailure : public ::testing::TestWithParam<FailureCase>
{
};

// Where the wrapper would throw, the tool names the line, the key and the value instead of a
// bare "stoi": catches a report that points at the wrong entry or the wrong exception.
TEST_P(ConversionFailure, NamesTheLineAndTheValue)
{
    const FailureCase& c = GetParam();
    ScratchDir         dir;
    dir.Write("t.cfg", c.file);

    const ToolResult text = Config(dir, {"t.cfg"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find(std::string("t.cfg: ReadConfiguration threw ") + c.exception +
                            " (\"stoi\") and returned no records"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ReadConfiguration stops here"), std::string::npos) << text.out;

    const ToolResult      json   = Config(dir, {"--json", "t.cfg"});
    const nlohmann::json  report = ParseJsonOutput(json);
    const nlohmann::json& read   = report.at("read");
    EXPECT_EQ(read.at("result").get<std::string>(), "exception");
    EXPECT_EQ(read.at("exception").get<std::string>(), c.exception);
    EXPECT_EQ(read.at("what").get<std::string>(), "stoi");
    EXPECT_EQ(read.at("line"), c.line);
    EXPECT_EQ(read.at("column"), c.column);
    EXPECT_EQ(read.at("key").get<std::string>(), c.key);
    EXPECT_EQ(read.at("value").get<std::string>(), c.value);
    EXPECT_EQ(report.at("records"), nlohmann::json::array());
    EXPECT_TRUE(report.at("cross_check").at("agrees").get<bool>()) << json.err;
    EXPECT_EQ(json.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConversionFailure,
    ::testing::Values(
        FailureCase{"not_a_number", "model_path=a\nin_width=8\nin_height=tall\n", "std::invalid_argument", 3, 11,
                    "in_height", "tall", "t.cfg:3:11: error: in_height value \"tall\" does not start with a number"},
        FailureCase{"empty_value", "model_path=a\nruntime=\nin_width=8\n", "std::invalid_argument", 2, 9, "runtime", "",
                    "t.cfg:2:9: error: runtime value \"\" is empty"},
        FailureCase{"out_of_range", "model_path=a\nout_width=2147483648\n", "std::out_of_range", 2, 11, "out_width",
                    "2147483648", "t.cfg:2:11: error: out_width value \"2147483648\" is outside the 32-bit range"},
        FailureCase{"unrecognised_key_with_text", "model_path=a\ncomment=first try\n", "std::invalid_argument", 2, 9,
                    "comment", "first try", "the value \"first try\" of the key \"comment\""},
        FailureCase{"blank_before_equals_of_model_path", "model_path =/m/a.bin\n", "std::invalid_argument", 1, 13,
                    "model_path ", "/m/a.bin", "t.cfg:1:13: error: the reader converts the value of every key"},
        FailureCase{"byte_order_mark_before_model_path", "\xEF\xBB\xBFmodel_path=/m/a.bin\n", "std::invalid_argument",
                    1, 15, "\xEF\xBB\xBFmodel_path", "/m/a.bin", "the key \"\\xef\\xbb\\xbfmodel_path\""},
        FailureCase{"first_of_two_failures", "model_path=a\nin_width=x\nin_height=y\n", "std::invalid_argument", 2, 10,
                    "in_width", "x", "t.cfg:2:10: error: in_width value \"x\""}),
    zuvtest::CaseName());

// The bring-up example of docs/tools.md, whole: catches a finding, a column or a summary line
// that drifts from what the guide shows.
TEST(ConfigTool, GuideExampleIsTheOutput)
{
    ScratchDir dir;
    dir.Write("bringup.cfg",
              "model_path=/usr/lib/camera/models/face_detect.bin\nruntime=0\nin_width=640px\nin_height = 480\n"
              "Out_Width=320\nout_height=240\nchannel_order=2\nmodel_path=/usr/lib/camera/models/face_detect.bin \n"
              "# DSP build not ready yet\nruntime=1\nin_width=1280\nin_height=720\nout_width=1.5\nout_height=0x100\n");
    const ToolResult result = Config(dir, {"bringup.cfg"});
    EXPECT_EQ(result.out,
              "bringup.cfg: ReadConfiguration returned 2 records\n"
              "#  line  model_path                                 runtime  channel_order  input     output\n"
              "0     1  /usr/lib/camera/models/face_detect.bin     0 CPU    2 (unknown)    640x0     0x240\n"
              "1     8  \"/usr/lib/camera/models/face_detect.bin \"  0 CPU    0 BGR          1280x720  1x0\n"
              "\n"
              "bringup.cfg:1:1: error: model \"/usr/lib/camera/models/face_detect.bin\" sets no in_height, out_width: "
              "they stay 0 [dimension-not-positive]\n"
              "bringup.cfg:3:13: warning: text \"px\" after the number of in_width is ignored: the value reads as 640 "
              "[trailing-text]\n"
              "bringup.cfg:4:10: error: key \"in_height \" is not recognised (the blank before \"=\" is part of the "
              "key): the entry is ignored; did you mean \"in_height\"? [near-miss-key]\n"
              "bringup.cfg:5:1: error: key \"Out_Width\" is not recognised (keys are case-sensitive): the entry is "
              "ignored; did you mean \"out_width\"? [near-miss-key]\n"
              "bringup.cfg:7:15: error: channel_order 2 is not 0 (BGR) or 1 (RGB); the wrapper hands it to the driver "
              "unchecked [channel-order-range]\n"
              "bringup.cfg:8:50: warning: model name \"/usr/lib/camera/models/face_detect.bin \" ends with a blank, "
              "which stays part of the name [model-name-blank]\n"
              "bringup.cfg:9:1: error: line without \"=\": its text \"# DSP build not ready yet\" joins the key of the "
              "entry on line 10, which then reads \"# DSP build not ready yetruntime\" and is not recognised; the "
              "entry is ignored [line-without-equals]\n"
              "bringup.cfg:13:12: error: number \"1.5\" in out_width reads as 1: the reader converts whole numbers "
              "only, up to the '.' [decimal-number]\n"
              "bringup.cfg:14:12: error: hexadecimal number \"0x100\" in out_height reads as 0: the reader converts "
              "decimal digits only; out_height 0 is not positive [hex-number]\n"
              "bringup.cfg: 7 errors, 2 warnings\n");
    EXPECT_EQ(result.exitCode, 1);
}

// The rows of the table of kinds under "### Findings" in docs/tools.md as "kind | severity |
// meaning", code spans written as plain text.
std::vector<std::string> DocumentedKinds()
{
    std::ifstream            file(ZUV_SOURCE_DIR "/docs/tools.md");
    std::string              line;
    std::vector<std::string> rows;
    bool                     inSection = false;
    while (std::getline(file, line))
    {
        inSection = (inSection || line == "### Findings") && (line.rfind("## ", 0) != 0);
        if (inSection && line.rfind("| `", 0) == 0)
        {
            line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
            rows.push_back(line.substr(2, line.size() - 4)); // without the outer "| " and " |"
        }
    }
    return rows;
}

// Catches the table of kinds and the guide drifting apart: a kind added, renamed, reordered or
// given another severity or meaning in one and not in the other; and --list-kinds printing
// something else than the table.
TEST(ConfigTool, ListKindsIsTheTableOfTheGuide)
{
    ScratchDir       dir;
    const ToolResult json = Config(dir, {"--list-kinds", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const ToolResult text = Config(dir, {"--list-kinds"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.err, "");
    std::vector<std::string> listed;
    std::istringstream       lines(text.out);
    std::string              line;
    for (const auto& row : ParseJsonOutput(json))
    {
        const std::string kind = row.at("kind"), severity = row.at("severity"), meaning = row.at("meaning");
        listed.push_back(kind + " | " + severity + " | " + meaning);
        std::getline(lines, line);
        EXPECT_EQ(line.rfind(kind + " ", 0), 0U) << line;
        EXPECT_NE(line.find(" " + severity + " "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), meaning.size())), meaning);
    }
    EXPECT_FALSE(std::getline(lines, line)) << "more lines than rows: " << line;
    ASSERT_FALSE(listed.empty());
    const std::vector<std::string> documented = DocumentedKinds();
    for (std::size_t i = 0; i < std::max(listed.size(), documented.size()); ++i)
    {
        EXPECT_EQ(i < listed.size() ? listed[i] : "(no row)", i < documented.size() ? documented[i] : "(no row)")
            << "row " << i << " of --list-kinds and of the table in docs/tools.md";
    }
}

// Catches diagnostics that lose the file:line:column: severity: message [kind] shape.
TEST(ConfigTool, FindingsReadFileLineColumnSeverityMessageKind)
{
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=a\nin_width=640px\nin_height=6\nout_width=4\nout_height=3\n");
    const ToolResult result = Config(dir, {"t.cfg"});
    EXPECT_NE(result.out.find("\nt.cfg:2:13: warning: text \"px\" after the number of in_width is ignored: the value "
                              "reads as 640 [trailing-text]\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nt.cfg: 0 errors, 1 warning\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 1);
}

// Catches a clean file reported as having findings, or a nonzero exit for it.
TEST(ConfigTool, CleanFileExitsZero)
{
    ScratchDir dir;
    dir.Write("t.cfg", Model("/m/a.bin"));
    const ToolResult result = Config(dir, {"t.cfg"});
    EXPECT_NE(result.out.find("t.cfg: no findings\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 0);
}

// The README's main job runs on this file; catches a lint that finds fault with it, or an
// example that drifts into one of the reader's traps.
TEST(ConfigTool, ShippedExampleHasNoFindings)
{
    ScratchDir       dir;
    const ToolResult result = Config(dir, {ZUV_EXAMPLE_MODELS_CFG});
    EXPECT_NE(result.out.find(": no findings\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 0);
}

// Catches a missing file reported as an empty configuration.
TEST(ConfigTool, MissingFileIsAFailure)
{
    ScratchDir       dir;
    const ToolResult result = Config(dir, {"absent.cfg"});
    EXPECT_NE(result.out.find("absent.cfg: ReadConfiguration returned 0 records\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("absent.cfg: error: cannot read the file: No such file or directory"), std::string::npos);
    EXPECT_NE(result.err.find("Cannot open configuration file: absent.cfg"), std::string::npos)
        << "the wrapper's own log line: " << result.err;
    EXPECT_EQ(result.exitCode, 1);
}

} // namespace
