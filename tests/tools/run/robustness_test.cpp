// The tools on what a user meets besides a plain file: pipes, huge input, signals, planted links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "test_cases.h"

namespace
{

using zuvtest::ParseJsonOutput;
using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolInput;
using zuvtest::ToolResult;

const std::string kModel = "model_path=/m/a.bin\nruntime=0\nin_width=2\nin_height=2\nout_width=1\nout_height=1\n";

ToolInput Piped(const std::string& bytes)
{
    ToolInput input;
    input.pipedStdin = bytes;
    return input;
}

ToolResult RunMldw(const ScratchDir& dir, std::vector<std::string> args, const ToolInput& input = {})
{
    args.insert(args.begin(), {"--device-root", ZUV_TEST_DEVICE_ROOT});
    return RunTool(MLDW_RUN_TOOL, args, dir, {}, input);
}

// The file was read twice, so a pipe was empty the second time: records, then "empty file"
// and an INTERNAL ERROR, and exit 1 on a clean file.
TEST(PipedInput, ConfigReadsAsAFileDoes)
{
    ScratchDir       dir;
    const ToolResult result = RunTool(MLDW_CONFIG_TOOL, {"/dev/stdin"}, dir, {}, Piped(kModel));
    EXPECT_NE(result.out.find("/dev/stdin: no findings\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("INTERNAL ERROR"), std::string::npos) << result.err;
    EXPECT_EQ(result.exitCode, 0);
}

// mldw-run on a piped file that throws located the failure from a second read, and blamed itself.
TEST(PipedInput, RunLocatesTheFailure)
{
    ScratchDir       dir;
    const ToolResult result = RunMldw(dir, {"/dev/stdin"}, Piped("model_path=a\nin_width=x\n"));
    EXPECT_NE(result.err.find("/dev/stdin:2:10: error: in_width value \"x\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("INTERNAL ERROR"), std::string::npos) << result.err;
    EXPECT_EQ(result.exitCode, 1);
}

// /dev/zero grew the tool's copy of the file until std::bad_alloc aborted the process.
TEST(HugeInput, IsRefusedWithAMessage)
{
    ScratchDir       dir;
    const ToolResult result = RunTool(MLDW_CONFIG_TOOL, {"/dev/zero"}, dir);
    EXPECT_NE(result.out.find("/dev/zero: error: cannot read the file: larger than 64 MiB"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 1);
}

// --allow-rejected made a run green in which no model ran at all.
TEST(AllowRejected, NeedsAModelThatRan)
{
    ScratchDir dir;
    dir.Write("empty.cfg", "");
    dir.Write("dsp.cfg", "model_path=/m/d.bin\nruntime=1\nin_width=2\nin_height=2\nout_width=1\nout_height=1\n");
    dir.Write("mixed.cfg", kModel + "model_path=/m/d.bin\nruntime=1\nin_width=2\nin_height=2\nout_width=1\n"
                                    "out_height=1\n");
    EXPECT_EQ(RunMldw(dir, {"--allow-rejected", "empty.cfg"}).exitCode, 1);
    EXPECT_EQ(RunMldw(dir, {"--allow-rejected", "dsp.cfg"}).exitCode, 1);
    EXPECT_EQ(RunMldw(dir, {"--allow-rejected", "mixed.cfg"}).exitCode, 0);
}

// Every latency sample was kept: 8 bytes per frame, and the same again to sort them.
TEST(SoakRun, RunsInConstantMemory)
{
    ScratchDir dir;
    dir.Write("t.cfg", kModel);
    const ToolResult shortRun = RunMldw(dir, {"--frames", "1", "t.cfg"});
    const ToolResult longRun  = RunMldw(dir, {"--frames", "2000000", "t.cfg"});
    ASSERT_EQ(shortRun.exitCode, 0) << shortRun.err;
    ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
    EXPECT_LT(longRun.maxRssKb, shortRun.maxRssKb + 8 * 1024) << "2 M frames against 1";
}

struct StopCase
{
    const char* name;
    int         signal;
    const char* signalName;
};

using zuvtest::operator<<; // a case prints as its name

class StopSignal : public ::testing::TestWithParam<StopCase>
{
};

// A signal killed the process with every context still held: no Deinit, no table.
TEST_P(StopSignal, ReleasesEveryContextAndReports)
{
    ScratchDir dir;
    dir.Write("t.cfg", kModel + "model_path=/m/b.bin\nin_width=2\nin_height=2\nout_width=1\nout_height=1\n");
    ToolInput stop;
    stop.signal             = GetParam().signal;
    stop.signalAfter        = "mldw-run: model 1/2";
    const ToolResult result = RunMldw(dir, {"--json", "--progress", "--frames", "1000000000", "t.cfg"}, stop);
    ASSERT_TRUE(result.signalSent) << result.err;
    EXPECT_EQ(result.exitCode, 128 + GetParam().signal);
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(report.at("stopped_by").get<std::string>(), GetParam().signalName);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const nlohmann::json& model = report.at("models").at(i);
        EXPECT_EQ(model.at("status").get<std::string>(), "stopped");
        EXPECT_EQ(model.at("deinit_result"), 0) << "context " << i << " released";
    }
    const nlohmann::json& framesBeforeStop = report.at("models").at(0).at("frames");
    EXPECT_TRUE(framesBeforeStop.is_number_integer()) << framesBeforeStop;
    EXPECT_GT(framesBeforeStop.get<long long>(), 0);
    EXPECT_EQ(report.at("models").at(1).at("frames"), 0) << "no frames handed out after the stop";
}

INSTANTIATE_TEST_SUITE_P(Run, StopSignal,
                         ::testing::Values(StopCase{"sigint", SIGINT, "SIGINT"},
                                           StopCase{"sigterm", SIGTERM, "SIGTERM"}),
                         zuvtest::CaseName());

// --output-dir followed a symbolic link planted in the folder and overwrote its target.
TEST(OutputDir, ReplacesAPlantedLinkInsteadOfFollowingIt)
{
    ScratchDir dir;
    dir.Write("t.cfg", kModel);
    dir.Write("victim", "keep me");
    ASSERT_EQ(mkdir(dir.PathOf("out").c_str(), 0700), 0);
    ASSERT_EQ(symlink("../victim", dir.PathOf("out/0-a.bin.ppm").c_str()), 0);

    const ToolResult result = RunMldw(dir, {"--output-dir", "out", "t.cfg"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(dir.Read("victim"), "keep me");
    struct stat status
    {
    };
    ASSERT_EQ(lstat(dir.PathOf("out/0-a.bin.ppm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(dir.Read("out/0-a.bin.ppm").rfind("P6\n1 1\n255\n", 0), 0U);
}

} // namespace
