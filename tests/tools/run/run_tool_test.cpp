// mldw-run run as a user runs it, on the reference driver through the build tree's device root.
#include <gtest/gtest.h>

#include <cstdint>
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

std::string Model(const std::string& name, int runtime, int order, int inWidth = 8, int inHeight = 6)
{
    return "model_path=" + name + "\nruntime=" + std::to_string(runtime) + "\nin_width=" + std::to_string(inWidth) +
           "\nin_height=" + std::to_string(inHeight) +
           "\nout_width=4\nout_height=3\nchannel_order=" + std::to_string(order) + "\n";
}

const std::string kRgb = Model("rgb_model", 0, 1);
const std::string kBgr = Model("bgr_model", 0, 0);
const std::string kDsp = Model("dsp_model", 1, 1); // the reference driver runs on the CPU only

ToolResult RunMldw(const ScratchDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--device-root", ZUV_TEST_DEVICE_ROOT});
    return RunTool(MLDW_RUN_TOOL, args, dir);
}

nlohmann::json RunJson(const ScratchDir& dir, std::vector<std::string> args, ToolResult* pResult = nullptr)
{
    args.insert(args.begin(), "--json");
    const ToolResult result = RunMldw(dir, args);
    if (pResult != nullptr)
    {
        *pResult = result;
    }
    return ParseJsonOutput(result);
}

std::string Ppm(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::string ppm = "P6\n# written by the test\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i)
    {
        ppm += static_cast<char>(r);
        ppm += static_cast<char>(g);
        ppm += static_cast<char>(b);
    }
    return ppm;
}

struct Image
{
    int                       width  = 0;
    int                       height = 0;
    std::vector<std::uint8_t> rgb;
};

// Parses what the tool wrote, strictly: "P6", width, height, 255, one blank, exactly the samples.
Image ParsePpm(const std::string& bytes)
{
    Image       image;
    std::size_t pos  = 0;
    const auto  word = [&bytes, &pos]() {
        while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\n'))
        {
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < bytes.size() && bytes[pos] != ' ' && bytes[pos] != '\n')
        {
            ++pos;
        }
        return bytes.substr(begin, pos - begin);
    };
    if (word() != "P6")
    {
        throw std::runtime_error("not P6");
    }
    image.width  = std::stoi(word());
    image.height = std::stoi(word());
    if (word() != "255")
    {
        throw std::runtime_error("maxval is not 255");
    }
    ++pos;
    const std::size_t samples = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3U;
    if (bytes.size() - pos != samples)
    {
        throw std::runtime_error("sample bytes do not match the header");
    }
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return image;
}

const nlohmann::json& ModelNamed(const nlohmann::json& report, const std::string& name)
{
    for (const nlohmann::json& model : report.at("models"))
    {
        if (model.at("mlModelName").get<std::string>() == name)
        {
            return model;
        }
    }
    throw std::runtime_error("no model " + name + " in " + report.dump());
}

// The table line of a model, found by its name.
std::string TableLine(const std::string& out, const std::string& name)
{
    const std::size_t at = out.find("  " + name + "  ");
    if (at == std::string::npos)
    {
        return "";
    }
    const std::size_t begin = out.rfind('\n', at) + 1;
    return out.substr(begin, out.find('\n', at) - begin);
}

struct RejectedCase
{
    const char* name;
    std::string file;
    bool        rejectedIsLast;
};

using zuvtest::operator<<; // a case prints as its name

class RejectedModel : public ::testing::TestWithParam<RejectedCase>
{
};

// A model the driver rejects gets no context and is not run; the others run all the same.
// Catches a tool that runs a model without a context, shows another model's Init result,
// or exits 0 when a model did not come up.
TEST_P(RejectedModel, IsReportedAndTheOthersRun)
{
    const RejectedCase& c = GetParam();
    ScratchDir          dir;
    dir.Write("t.cfg", c.file);
    ToolResult           result;
    const nlohmann::json report = RunJson(dir, {"--frames", "3", "t.cfg"}, &result);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(report.at("driver_bound").get<bool>());
    const nlohmann::json& dsp = ModelNamed(report, "dsp_model");
    EXPECT_FALSE(dsp.at("context").get<bool>());
    EXPECT_EQ(dsp.at("status").get<std::string>(), "no-context");
    EXPECT_FALSE(dsp.at("ok").get<bool>());
    EXPECT_EQ(dsp.at("frames"), 0);
    // Initialize returns the last model's Init result; the model's own is the reference driver's
    // "unsupported runtime" wherever it stands.
    EXPECT_EQ(report.at("initialize_result"), c.rejectedIsLast ? 2 : 0);
    EXPECT_EQ(dsp.at("init_result"), 2);
    for (const char* name : {"rgb_model", "bgr_model"})
    {
        const nlohmann::json& model = ModelNamed(report, name);
        EXPECT_TRUE(model.at("context").get<bool>()) << name;
        EXPECT_EQ(model.at("init_result"), 0) << name;
        EXPECT_EQ(model.at("status").get<std::string>(), "ran") << name;
        EXPECT_EQ(model.at("process_ok"), 3) << name;
        EXPECT_EQ(model.at("deinit_result"), 0) << name;
        EXPECT_TRUE(model.at("ok").get<bool>()) << name;
    }
    EXPECT_NE(result.err.find("Init failed: 2"), std::string::npos) << "the wrapper's own log line: " << result.err;

    const ToolResult  text = RunMldw(dir, {"t.cfg"});
    const std::string line = TableLine(text.out, "dsp_model");
    EXPECT_NE(line.find(" no "), std::string::npos) << line;
    EXPECT_NE(line.find(" 2 "), std::string::npos) << line;
    EXPECT_NE(line.find("not run"), std::string::npos) << line;
    EXPECT_NE(TableLine(text.out, "rgb_model").find("10/10 ok"), std::string::npos) << text.out;
    EXPECT_EQ(text.exitCode, 1);

    // Told to expect refusals, the same run passes; the model is still reported as not run.
    const ToolResult allowed = RunMldw(dir, {"--allow-rejected", "t.cfg"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out << allowed.err;
    EXPECT_NE(TableLine(allowed.out, "dsp_model").find("not run"), std::string::npos) << allowed.out;
}

INSTANTIATE_TEST_SUITE_P(Run, RejectedModel,
                         ::testing::Values(RejectedCase{"in_the_middle", kRgb + kDsp + kBgr, false},
                                           RejectedCase{"last", kRgb + kBgr + kDsp, true}),
                         zuvtest::CaseName());

// Catches a run in which every model came up and ran that does not exit 0.
TEST(RunTool, AllModelsRunExitsZero)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb + kBgr);
    ToolResult           result;
    const nlohmann::json report = RunJson(dir, {"t.cfg"}, &result);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(report.at("models").size(), 2U);
    EXPECT_EQ(report.at("frames_per_thread"), 10);
    EXPECT_EQ(report.at("threads"), 1);
}

struct LoadCase
{
    int frames;
    int threads;
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c)
{
    return os << c.frames << " frames on " << c.threads << " threads";
}

class FramesAndThreads : public ::testing::TestWithParam<LoadCase>
{
};

// Every thread runs --frames frames on its own buffers: catches a frame count that is not
// honoured, threads that share or lose frames, and results lost between threads.
TEST_P(FramesAndThreads, RunsFramesOnEveryThread)
{
    const LoadCase& c = GetParam();
    ScratchDir      dir;
    dir.Write("t.cfg", kRgb + kBgr);
    ToolResult           result;
    const nlohmann::json report =
        RunJson(dir, {"--frames", std::to_string(c.frames), "--threads", std::to_string(c.threads), "t.cfg"}, &result);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(report.at("frames_per_thread"), c.frames);
    EXPECT_EQ(report.at("threads"), c.threads);
    for (const char* name : {"rgb_model", "bgr_model"})
    {
        const nlohmann::json& model = ModelNamed(report, name);
        EXPECT_EQ(model.at("frames"), c.frames * c.threads) << name;
        EXPECT_EQ(model.at("process_ok"), c.frames * c.threads) << name;
        EXPECT_EQ(model.at("process_failures"), nlohmann::json::array()) << name;
        EXPECT_TRUE(model.at("latency_us").is_object()) << name << ": " << model;
        EXPECT_TRUE(model.at("fps").is_number()) << name << ": " << model;
    }
}

INSTANTIATE_TEST_SUITE_P(Run, FramesAndThreads,
                         ::testing::Values(LoadCase{1, 1}, LoadCase{7, 1}, LoadCase{1, 4}, LoadCase{25, 4}),
                         [](const ::testing::TestParamInfo<LoadCase>& paramInfo) {
                             return std::to_string(paramInfo.param.frames) + "_frames_" +
                                    std::to_string(paramInfo.param.threads) + "_threads";
                         });

// A uniform input resizes to the same colour: catches an input that is not converted to a
// BGR model's channel order (its output would come out with red and blue swapped).
TEST(RunTool, InputPpmIsFedInEachModelsChannelOrder)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb + kBgr);
    dir.Write("in.ppm", Ppm(8, 6, 200, 100, 50));
    ToolResult           result;
    const nlohmann::json report = RunJson(dir, {"--input", "in.ppm", "--output-dir", "out", "t.cfg"}, &result);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(report.at("input").get<std::string>(), "in.ppm");

    for (const char* name : {"rgb_model", "bgr_model"})
    {
        const nlohmann::json& model = ModelNamed(report, name);
        const Image           out   = ParsePpm(dir.Read(model.at("output").get<std::string>()));
        ASSERT_EQ(out.width, 4) << name;
        ASSERT_EQ(out.height, 3) << name;
        for (std::size_t i = 0; i < out.rgb.size(); i += 3)
        {
            ASSERT_EQ(out.rgb[i], 200) << name << " pixel " << i / 3;
            ASSERT_EQ(out.rgb[i + 1], 100) << name << " pixel " << i / 3;
            ASSERT_EQ(out.rgb[i + 2], 50) << name << " pixel " << i / 3;
        }
    }
}

// An input whose size is not the model's input size is not passed to the driver: catches an
// overread of a small frame, and a mismatch that goes unsaid.
TEST(RunTool, InputPpmOfAnotherSizeIsRefusedPerModel)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb + Model("big_model", 0, 1, 16, 12));
    dir.Write("in.ppm", Ppm(8, 6, 1, 2, 3));
    ToolResult           result;
    const nlohmann::json report = RunJson(dir, {"--input", "in.ppm", "t.cfg"}, &result);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ModelNamed(report, "rgb_model").at("status").get<std::string>(), "ran");
    const nlohmann::json& big = ModelNamed(report, "big_model");
    EXPECT_EQ(big.at("status").get<std::string>(), "input-mismatch");
    EXPECT_EQ(big.at("frames"), 0);
    EXPECT_NE(big.at("reason").get<std::string>().find("in.ppm is 8x6, the model's input is 16x12 (width x height)"),
              std::string::npos)
        << big.at("reason");
    EXPECT_EQ(big.at("deinit_result"), 0) << "its context is released all the same";

    const ToolResult text = RunMldw(dir, {"--input", "in.ppm", "t.cfg"});
    EXPECT_NE(text.out.find("in.ppm is 8x6, the model's input is 16x12"), std::string::npos) << text.out;
}

struct BadInputCase
{
    const char* name;
    std::string bytes;
    const char* error;
};

class BadInput : public ::testing::TestWithParam<BadInputCase>
{
};

// Catches an input file that is not an 8-bit binary PPM being used as one.
TEST_P(BadInput, IsRefusedBeforeAnyModelRuns)
{
    const BadInputCase& c = GetParam();
    ScratchDir          dir;
    dir.Write("t.cfg", kRgb);
    dir.Write("in.ppm", c.bytes);
    const ToolResult result = RunMldw(dir, {"--input", "in.ppm", "t.cfg"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(std::string("mldw-run: in.ppm: ") + c.error), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Run, BadInput,
                         ::testing::Values(BadInputCase{"ascii_ppm", "P3\n1 1\n255\n1 2 3\n", "not a binary PPM"},
                                           BadInputCase{"sixteen_bit", "P6\n1 1\n65535\n123456",
                                                        "maximum sample value 65535: only 8-bit PPM"},
                                           BadInputCase{"truncated", "P6\n2 2\n255\n123", "truncated"},
                                           BadInputCase{"beyond_any_frame", "P6\n100000 100000\n255\n",
                                                        "the header says 100000x100000, that is 30000000000 bytes "
                                                        "of samples, more than the 1024 MiB an input frame may have"}),
                         zuvtest::CaseName());

// The test pattern comes out as the resized pattern in RGB: catches a pattern that is not
// put in a BGR model's channel order, and PPM files with a wrong header or size.
TEST(RunTool, OutputDirHoldsValidPpmsOfTheResizedPattern)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb + kDsp + kBgr);
    const nlohmann::json report = RunJson(dir, {"--frames", "2", "--output-dir", "out", "t.cfg"});

    EXPECT_TRUE(ModelNamed(report, "dsp_model").at("output").is_null());
    const std::vector<std::pair<std::string, std::string>> expected = {{"rgb_model", "out/0-rgb_model.ppm"},
                                                                       {"bgr_model", "out/2-bgr_model.ppm"}};
    for (const auto& [name, file] : expected)
    {
        EXPECT_EQ(ModelNamed(report, name).at("output").get<std::string>(), file);
        const Image out = ParsePpm(dir.Read(file));
        ASSERT_EQ(out.width, 4) << name;
        ASSERT_EQ(out.height, 3) << name;
        for (int y = 0; y < out.height; ++y)
        {
            for (int x = 0; x < out.width; ++x)
            {
                const std::uint8_t* pixel = &out.rgb[static_cast<std::size_t>((y * out.width + x) * 3)];
                EXPECT_EQ(pixel[2], 96) << name << " blue at " << x << "," << y;
                if (x > 0)
                {
                    EXPECT_GT(pixel[0], pixel[-3]) << name << " red rises to the right at " << x << "," << y;
                }
                if (y > 0)
                {
                    EXPECT_GT(pixel[1], pixel[1 - 3 * out.width])
                        << name << " green rises downwards at " << x << "," << y;
                }
            }
        }
    }
}

// Catches a run without a loadable driver that looks like a run of rejected models.
TEST(RunTool, DeviceRootWithoutDriverSaysSo)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb);
    const ToolResult     result = RunTool(MLDW_RUN_TOOL, {"--json", "--device-root", ".", "t.cfg"}, dir);
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(report.at("driver_bound").get<bool>());
    EXPECT_EQ(report.at("initialize_result"), 5);
    EXPECT_EQ(report.at("models").at(0).at("status").get<std::string>(), "driver-not-bound");
    EXPECT_NE(report.at("notes").at(0).get<std::string>().find("/usr/lib/camera/components/libmldriver.so.0"),
              std::string::npos);
    EXPECT_NE(result.err.find("dlopen failed"), std::string::npos) << result.err;
}

// Without --device-root the loader shim takes the device root from the environment.
TEST(RunTool, DeviceRootDefaultsToTheEnvironment)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb);
    const ToolResult result =
        RunTool(MLDW_RUN_TOOL, {"--json", "t.cfg"}, dir, {{"ZUV_DEVICE_ROOT", ZUV_TEST_DEVICE_ROOT}});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(report.at("driver_bound").get<bool>());
    EXPECT_EQ(report.at("device_root").get<std::string>(), ZUV_TEST_DEVICE_ROOT);
}

// The two records share a name, so the second has no context of its own: catches a tool
// that runs it on the first model's context with its own (different) buffer sizes.
TEST(RunTool, SecondModelOfTheSameNameIsNotRun)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb + Model("rgb_model", 0, 1, 16, 12));
    // The wrapper leaves the context that the driver creates for the second record with the
    // driver, unregistered: nobody can release it, which a leak checker would report at exit.
    const ToolResult result = RunTool(MLDW_RUN_TOOL, {"--json", "--device-root", ZUV_TEST_DEVICE_ROOT, "t.cfg"}, dir,
                                      {{"LSAN_OPTIONS", "detect_leaks=0"}});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    const nlohmann::json& second = report.at("models").at(1);
    EXPECT_EQ(second.at("status").get<std::string>(), "duplicate-name");
    EXPECT_EQ(second.at("duplicate_of"), 0);
    EXPECT_FALSE(second.at("context").get<bool>());
    EXPECT_EQ(second.at("frames"), 0);
    EXPECT_TRUE(second.at("deinit_result").is_null()) << "the first model's context is released once";
    EXPECT_EQ(report.at("models").at(0).at("deinit_result"), 0);
}

// Catches the bare "stoi" of the wrapper reaching the user without the line it comes from.
TEST(RunTool, ConversionFailureNamesTheLine)
{
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=a\nin_width=x\n");
    const ToolResult result = RunMldw(dir, {"t.cfg"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("mldw-run: t.cfg: ReadConfiguration threw std::invalid_argument (\"stoi\")"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("t.cfg:2:10: error: in_width value \"x\" does not start with a number"),
              std::string::npos)
        << result.err;
}

// Progress goes to standard error, and only when asked for or on a terminal (never here).
TEST(RunTool, ProgressLinesOnlyWithProgress)
{
    ScratchDir dir;
    dir.Write("t.cfg", kRgb);
    const ToolResult with = RunMldw(dir, {"--progress", "--frames", "5", "t.cfg"});
    EXPECT_NE(with.err.find("mldw-run: model 1/1 rgb_model: 5/5 frames"), std::string::npos) << with.err;
    EXPECT_EQ(with.out.find("mldw-run: model"), std::string::npos);
    const ToolResult without = RunMldw(dir, {"--frames", "5", "t.cfg"});
    EXPECT_EQ(without.err.find("mldw-run: model"), std::string::npos) << without.err;
}

} // namespace
