// mldw-config run as a user runs it, on configuration files written by the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_value.h"
#include "tool_runner.h"

namespace
{

using zuvtest::JsonValue;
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
    // The tests write t.cfg through dir and pass the bare name here, then expect that same bare
    // name at the front of the messages, so the tool has to resolve relative names against the
    // scratch directory.
    return RunTool(MLDW_CONFIG_TOOL, args, dir);
}

// "line:column severity kind" of every finding, in output order.
std::vector<std::string> Findings(const JsonValue& report)
{
    // Flattens the diagnostics to short strings such as "8:1 error unknown-key", so that one
    // vector comparison checks position, severity, kind, number and order of the findings
    // together. The message text is left out and is checked separately by the caller.
    std::vector<std::string> findings;
    const JsonValue& diagnostics = report["diagnostics"];
    for (std::size_t i = 0; i < diagnostics.Size(); ++i)
    {
        const JsonValue& d = diagnostics[i];
        findings.push_back(std::to_string(d["line"].AsInt()) + ":" + std::to_string(d["column"].AsInt()) + " " +
                           d["severity"].AsString() + " " + d["kind"].AsString());
    }
    return findings;
}

// One configuration file and what lint must say about it. An empty findings list means the file is
// clean: exit code 0 is expected and message is not looked at.
struct LintCase
{
    // Also becomes the suffix of the generated test name, so it must be unique within the suite
    // and made of letters, digits and underscores.
    const char*              name;
    std::string              file;
    // Puts --strict on the command line. The two CRLF cases use the same bytes and differ only in
    // this flag: no findings without it, one cr-line-end warning with it.
    bool                     strict;
    std::vector<std::string> findings;  // exactly these, in this order
    // Matched as a substring of the first finding only. Where a case expects two findings, as
    // hexadecimal does, the second one's message is not checked.
    std::string              message;   // a part of the first finding's message
};

// GoogleTest prints the parameter through this operator when a test fails. Without it the struct
// would be shown as a dump of its raw bytes.
std::ostream& operator<<(std::ostream& os, const LintCase& c)
{
    return os << c.name;
}

// Holds no state, since the test body makes its own ScratchDir. The class exists to give the
// parameterised suite its name and parameter type.
class LintKinds : public ::testing::TestWithParam<LintCase>
{
};

// Each kind of finding at the byte that causes it, and nothing else: catches a lint that
// misses a case, points at the wrong line or column, or reports what the reader accepts.
TEST_P(LintKinds, ReportsExactlyTheseFindings)
{
    const LintCase& c = GetParam();
    ScratchDir      dir;
    dir.Write("t.cfg", c.file);
    std::vector<std::string> args = {"--json", "t.cfg"};
    // The flag goes in front, giving --strict --json t.cfg, so that the file name stays the last
    // argument.
    if (c.strict)
    {
        args.insert(args.begin(), "--strict");
    }
    const ToolResult result = Config(dir, args);
    // Only standard output is parsed. Log lines on standard error therefore cannot break the JSON,
    // and are used below as the explanation of a failure.
    const JsonValue  report = JsonValue::Parse(result.out);

    EXPECT_EQ(Findings(report), c.findings);
    // A clean case has no element 0 to look at, so the message check runs only where a finding is
    // expected. The comparison above has already reported any difference in the list itself.
    if (!c.findings.empty())
    {
        EXPECT_NE(report["diagnostics"][0]["message"].AsString().find(c.message), std::string::npos)
            << report["diagnostics"][0]["message"].AsString();
    }
    // Warnings count as much as errors here: trailing_text yields a single warning and still
    // expects exit code 1.
    EXPECT_EQ(result.exitCode, c.findings.empty() ? 0 : 1);
    // Required for all cases, also those where the reader throws: the tool's own account of the
    // file has to match what the wrapper's reader did with it.
    EXPECT_TRUE(report["cross_check"]["agrees"].AsBool()) << result.err;
    EXPECT_EQ(result.err.find("INTERNAL ERROR"), std::string::npos) << result.err;
}

std::string ManyModels(std::size_t count)
{
    std::string file;
    for (std::size_t i = 0; i < count; ++i)
    {
        file += Model("m" + std::to_string(i));
    }
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Config, LintKinds,
    ::testing::Values(
        LintCase{"clean", Model("/m/a.bin") + Model("/m/b.bin"), false, {}, ""},
        LintCase{"clean_with_quotes_and_brackets",
                 "model_path=\"/m/a.bin\"\n\"runtime\"=0\nin_width=[8]\nin_height=6\nout_width=4\nout_height=3\n",
                 false, {}, ""},
        LintCase{"crlf_accepted", "model_path=a\r\nin_width=8\r\nin_height=6\r\nout_width=4\r\nout_height=3\r\n",
                 false, {}, ""},
        LintCase{"crlf_strict", "model_path=a\r\nin_width=8\r\nin_height=6\r\nout_width=4\r\nout_height=3\r\n",
                 true, {"1:13 warning cr-line-end"}, "5 lines"},
        LintCase{"byte_order_mark", "\xEF\xBB\xBF" + Model("7"), false, {"1:1 error bom", "1:1 error no-model-path"},
                 "so \"model_path\" on line 1 is not recognised"},
        LintCase{"unknown_key", Model("a", "version=3\n"), false, {"8:1 error unknown-key"}, "\"version\""},
        LintCase{"key_letter_case", Model("a", "In_Width=640\n"), false, {"8:1 error near-miss-key"},
                 "keys are case-sensitive"},
        LintCase{"blank_before_equals", Model("a", "in_width =640\n"), false, {"8:9 error near-miss-key"},
                 "the blank before \"=\" is part of the key"},
        LintCase{"blank_before_key", Model("a", " in_width=640\n"), false, {"8:1 error near-miss-key"},
                 "did you mean \"in_width\"?"},
        LintCase{"key_typo", Model("a", "in_widht=640\n"), false, {"8:1 error near-miss-key"},
                 "did you mean \"in_width\"?"},
        LintCase{"key_in_single_quotes", Model("a", "'in_width'=640\n"), false, {"8:1 error near-miss-key"},
                 "not ' or typographic quotes"},
        LintCase{"quote_left_open_in_key", "model_path=a\n\"in_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false, {"2:1 warning near-miss-key"},
                 "quote left open"},
        LintCase{"model_path_near_miss", Model("a") + "Model_Path=5\n", false, {"8:1 error near-miss-key"},
                 "no new model starts here"},
        LintCase{"empty_key", Model("a", "=5\n"), false, {"8:1 error empty-key"}, "empty key"},
        LintCase{"before_first_model", "in_width=640\n" + Model("a"), false, {"1:1 error before-first-model"},
                 "the setting is lost"},
        LintCase{"no_model_path", "in_width=8\nin_height=6\n", false, {"1:1 error no-model-path"},
                 "one record with an empty model name"},
        LintCase{"empty_file", "", false, {"1:1 error no-model-path"}, "empty file"},
        LintCase{"line_without_equals", Model("a") + "junk\nruntime=1\n", false, {"8:1 error line-without-equals"},
                 "\"junkruntime\""},
        LintCase{"line_of_blanks", Model("a") + "  \nruntime=1\n", false, {"8:1 error line-without-equals"},
                 "joins the key of the entry on line 9"},
        LintCase{"blank_lines_are_fine", Model("a") + "\n\n\r\n" + Model("b"), false, {}, ""},
        LintCase{"text_dropped_at_end", Model("a") + "runtime", false, {"8:1 warning dropped-at-end"},
                 "text without \"=\""},
        LintCase{"key_dropped_at_end", Model("a") + "runtime=", false, {"8:1 warning dropped-at-end"},
                 "no value and no line feed"},
        LintCase{"trailing_text", "model_path=a\nin_width=640px\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:13 warning trailing-text"}, "text \"px\" after the number"},
        LintCase{"trailing_blank", "model_path=a\nin_width=8 \nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:11 warning trailing-text"}, "trailing blank"},
        LintCase{"plus_sign", "model_path=a\nin_width=+8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:10 warning sign"}, "sign '+'"},
        LintCase{"blank_before_number", "model_path=a\nin_width= 8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:10 warning blank-in-number"}, "blank before the number"},
        LintCase{"hexadecimal", "model_path=a\nin_width=0x10\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:10 error hex-number", "2:10 error dimension-not-positive"}, "reads as 0"},
        LintCase{"decimal_point", "model_path=a\nin_width=8.5\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:11 error decimal-number"}, "reads as 8"},
        LintCase{"runtime_out_of_range", "model_path=a\nruntime=7\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false, {"2:9 error runtime-range"}, "runtime 7"},
        LintCase{"channel_order_negative",
                 "model_path=a\nchannel_order=-1\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:15 error channel-order-range"}, "channel_order -1"},
        LintCase{"dimension_zero", "model_path=a\nin_width=0\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:10 error dimension-not-positive"}, "in_width 0 is not positive"},
        LintCase{"dimension_missing", "model_path=a\nin_width=8\nin_height=6\nout_width=4\n", false,
                 {"1:1 error dimension-not-positive"}, "sets no out_height"},
        LintCase{"duplicate_model", Model("a") + Model("a"), false, {"8:12 error duplicate-model"},
                 "only the first gets a context"},
        LintCase{"duplicate_key", Model("a", "runtime=2\n"), false, {"8:1 warning duplicate-key"},
                 "the later value 2 wins"},
        LintCase{"lone_carriage_return",
                 "model_path=a\nin_width=8\rin_height=6\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"2:11 error lone-cr", "2:12 warning trailing-text"}, "does not end the line"},
        LintCase{"model_name_blank", "model_path= a\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"1:12 warning model-name-blank"}, "starts with a blank"},
        LintCase{"model_name_loses_brackets",
                 "model_path=/m/a[2].bin\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"1:16 warning model-name-cleaned"}, "it reads \"/m/a2.bin\""},
        LintCase{"empty_model_name", "model_path=\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n", false,
                 {"1:12 warning empty-model-name"}, "empty model name"},
        LintCase{"conversion_fails", Model("a", "in_width=wide\n"), false, {"8:10 error conversion-failure"},
                 "std::invalid_argument"},
        LintCase{"too_many_models", ManyModels(256), false, {"1786:1 error too-many-models"},
                 "only the first 255 models"}),
    [](const ::testing::TestParamInfo<LintCase>& paramInfo) { return std::string(paramInfo.param.name); });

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
    // The table gives width before height, while the JSON below names the two fields.
    EXPECT_NE(text.out.find("640x480"), std::string::npos);
    EXPECT_NE(text.out.find("320x240"), std::string::npos);
    EXPECT_NE(text.out.find("0 BGR"), std::string::npos);
    EXPECT_NE(text.out.find("\"second model\""), std::string::npos) << "a name with a blank is quoted";
    EXPECT_NE(text.out.find("7 (unknown)"), std::string::npos);
    EXPECT_NE(text.out.find("t.cfg:9:9: error: runtime 7 is not 0 (CPU), 1 (DSP) or 2 (GPU)"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.exitCode, 1);

    // Held by value, because the parsed document is a temporary that ends with this statement.
    const JsonValue records = JsonValue::Parse(Config(dir, {"--json", "t.cfg"}).out)["records"];
    // An assertion that stops the test, since the lines below index both records.
    ASSERT_EQ(records.Size(), 2U);
    const JsonValue& face = records[0];
    EXPECT_EQ(face["line"].AsInt(), 1);
    EXPECT_EQ(face["mlModelName"].AsString(), "/m/face.bin");
    EXPECT_EQ(face["mlInferenceRuntime"].AsInt(), 2);
    EXPECT_EQ(face["runtime"].AsString(), "GPU");
    EXPECT_EQ(face["inBufDims"]["height"].AsInt(), 480);
    EXPECT_EQ(face["inBufDims"]["width"].AsInt(), 640);
    EXPECT_EQ(face["outBufDims"]["height"].AsInt(), 240);
    EXPECT_EQ(face["outBufDims"]["width"].AsInt(), 320);
    EXPECT_EQ(face["mlInputChannelOrder"].AsInt(), 0);
    EXPECT_EQ(face["channel_order"].AsString(), "BGR");
    // A record's line is that of its model_path entry, not of its last setting.
    EXPECT_EQ(records[1]["line"].AsInt(), 8);
    EXPECT_EQ(records[1]["mlModelName"].AsString(), "second model");
    EXPECT_EQ(records[1]["mlInferenceRuntime"].AsInt(), 7);
    // The number 7 is kept as read, but it has no name: null in JSON, "(unknown)" in the table.
    EXPECT_TRUE(records[1]["runtime"].IsNull());
}

// Names are bytes: catches JSON output that breaks on control bytes or bytes that are not
// UTF-8, and a table that hides a blank or a tab in a name.
TEST(ConfigTool, ShowsEveryByteOfAName)
{
    ScratchDir dir;
    // The name mixes a valid two-byte UTF-8 character, a tab, a lone 0xFF byte that is not valid
    // UTF-8, and a trailing blank.
    dir.Write("t.cfg", "model_path=caf\xC3\xA9\tx\xFF \nin_width=8\nin_height=6\nout_width=4\nout_height=3\n");

    const JsonValue report = JsonValue::Parse(Config(dir, {"--json", "t.cfg"}).out);
    // Valid UTF-8 comes back unchanged. The stray byte 0xFF is expected as the code point U+00FF,
    // which reads back as the two bytes C3 BF, so the JSON form does not return that byte itself.
    EXPECT_EQ(report["records"][0]["mlModelName"].AsString(), "caf\xC3\xA9\tx\xC3\xBF ");

    const ToolResult text = Config(dir, {"t.cfg"});
    // The table form is exact for bytes: it quotes the name and writes the bytes outside ASCII as
    // \x escapes, the valid UTF-8 character included.
    EXPECT_NE(text.out.find("\"caf\\xc3\\xa9\\tx\\xff \""), std::string::npos) << text.out;
}

// A file on which the reader throws, with the entry to blame. The position is that of the value,
// not the key: "in_height=" takes 10 bytes, so "tall" is at column 11. A byte order mark counts
// too, which puts the value at 3 + 11 + 1 = 15.
struct FailureCase
{
    const char* name;
    std::string file;
    const char* exception;
    int         line;
    int         column;
    // The key exactly as the reader sees it, with a trailing blank or a leading byte order mark
    // still in it. JSON returns those bytes; the text form shows the mark as \xef\xbb\xbf.
    std::string key;
    std::string value;
    const char* text;  // the located finding in the text output
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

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
    // "stoi" is the what() text that libstdc++ gives both exceptions, so the expected string
    // depends on that standard library.
    EXPECT_NE(text.out.find(std::string("t.cfg: ReadConfiguration threw ") + c.exception +
                            " (\"stoi\") and returned no records"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ReadConfiguration stops here"), std::string::npos) << text.out;

    const ToolResult json   = Config(dir, {"--json", "t.cfg"});
    const JsonValue  report = JsonValue::Parse(json.out);
    const JsonValue& read   = report["read"];
    EXPECT_EQ(read["result"].AsString(), "exception");
    EXPECT_EQ(read["exception"].AsString(), c.exception);
    EXPECT_EQ(read["what"].AsString(), "stoi");
    EXPECT_EQ(read["line"].AsInt(), c.line);
    EXPECT_EQ(read["column"].AsInt(), c.column);
    EXPECT_EQ(read["key"].AsString(), c.key);
    EXPECT_EQ(read["value"].AsString(), c.value);
    // One failing value costs the whole file: even a model whose model_path line was read before
    // the throw is not returned.
    EXPECT_EQ(report["records"].Size(), 0U);
    EXPECT_TRUE(report["cross_check"]["agrees"].AsBool()) << json.err;
    EXPECT_EQ(json.exitCode, 1);
}

// The value 2147483648 is one more than the largest 32-bit int, the smallest positive number that
// is out of range. In first_of_two_failures both values are bad, but the reader stops at the
// first, so in_width must be the one named.
INSTANTIATE_TEST_SUITE_P(
    Config, ConversionFailure,
    ::testing::Values(
        FailureCase{"not_a_number", "model_path=a\nin_width=8\nin_height=tall\n", "std::invalid_argument", 3, 11,
                    "in_height", "tall", "t.cfg:3:11: error: in_height value \"tall\" does not start with a number"},
        FailureCase{"empty_value", "model_path=a\nruntime=\nin_width=8\n", "std::invalid_argument", 2, 9, "runtime",
                    "", "t.cfg:2:9: error: runtime value \"\" is empty"},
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
    [](const ::testing::TestParamInfo<FailureCase>& paramInfo) { return std::string(paramInfo.param.name); });

// Catches diagnostics that lose the file:line:column: severity: message [kind] shape.
TEST(ConfigTool, FindingsReadFileLineColumnSeverityMessageKind)
{
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=a\nin_width=640px\nin_height=6\nout_width=4\nout_height=3\n");
    const ToolResult result = Config(dir, {"t.cfg"});
    // The line feeds at both ends pin the finding to a full output line, so extra text before the
    // file name or after the kind fails the test.
    EXPECT_NE(result.out.find("\nt.cfg:2:13: warning: text \"px\" after the number of in_width is ignored: the value "
                              "reads as 640 [trailing-text]\n"),
              std::string::npos)
        << result.out;
    // The summary uses the singular for a count of one.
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
    // The path comes from a build definition and the scratch directory stays empty. The search
    // below starts at the colon, so it does not depend on how the path is written.
    const ToolResult result = Config(dir, {ZUV_EXAMPLE_MODELS_CFG});
    EXPECT_NE(result.out.find(": no findings\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 0);
}

// Catches a missing file reported as an empty configuration.
TEST(ConfigTool, MissingFileIsAFailure)
{
    ScratchDir       dir;
    const ToolResult result = Config(dir, {"absent.cfg"});
    // The reader does not throw for a missing file; it returns no records, just as it could for a
    // file without content. The "cannot read the file" error and the exit code are what tell the
    // two apart.
    EXPECT_NE(result.out.find("absent.cfg: ReadConfiguration returned 0 records\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("absent.cfg: error: cannot read the file: No such file or directory"), std::string::npos);
    // This line is expected on standard error, apart from the tool's own finding on standard
    // output.
    EXPECT_NE(result.err.find("Cannot open configuration file: absent.cfg"), std::string::npos)
        << "the wrapper's own log line: " << result.err;
    EXPECT_EQ(result.exitCode, 1);
}

} // namespace
