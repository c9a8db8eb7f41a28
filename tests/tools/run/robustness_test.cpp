// The tools on what a user meets besides a plain file: pipes, huge input, signals, planted links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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

// A full-size sensor frame was refused as "larger than 64 MiB: not a configuration file".
TEST(HugeInput, AFullSizeSensorFrameIsTaken)
{
    ScratchDir  dir;
    std::string ppm = "P6\n6000 4000\n255\n";
    ppm.resize(ppm.size() + std::size_t{6000} * 4000 * 3, '\x40');
    dir.Write("sensor.ppm", ppm);
    dir.Write("t.cfg", "model_path=/m/s.bin\nin_width=6000\nin_height=4000\nout_width=4\nout_height=3\n");
    const ToolResult     result = RunMldw(dir, {"--json", "--frames", "1", "--input", "sensor.ppm", "t.cfg"});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(report.at("models").at(0).at("status").get<std::string>(), "ran");
}

// What the kernel is asked to refuse the tool: prlimit's option for it (--as=BYTES, --nproc=N).
struct Limit
{
    std::string option;
    bool        asAnotherUser = false; // root's processes are not held to a process limit
};

bool LimitCanBeTried(const Limit& limit, std::string& why)
{
    if (!std::string(ZUV_TOOL_EMULATOR).empty())
    {
        why = "the emulator would run prlimit, a host program";
    }
    else if (!std::filesystem::exists("/usr/bin/prlimit") ||
             (limit.asAnotherUser && !std::filesystem::exists("/usr/bin/setpriv")))
    {
        why = "needs util-linux's prlimit and setpriv";
    }
    else if (limit.asAnotherUser && geteuid() != 0)
    {
        why = "needs root, to run the tool as a user of its own whose processes the test knows";
    }
    return why.empty();
}

// mldw-run under the limit; as another user, in a folder that user may read.
ToolResult RunLimited(const ScratchDir& dir, const Limit& limit, std::vector<std::string> args)
{
    std::vector<std::string> command = {limit.option, "--"};
    if (limit.asAnotherUser)
    {
        chmod(dir.Path().c_str(), 0755);
        command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    command.insert(command.end(), {MLDW_RUN_TOOL, "--device-root", ZUV_TEST_DEVICE_ROOT});
    command.insert(command.end(), args.begin(), args.end());
    return RunTool("/usr/bin/prlimit", command, dir);
}

// A model whose frames did not fit in memory ended the whole run with exit 3; the address
// space is limited so that its 1.2 GB frame cannot be had, whatever the machine holds.
TEST(ResourceLimit, AModelWithoutBuffersIsNotRunAndTheOthersAre)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit leaves";
#endif
    const Limit limit{"--as=" + std::to_string(std::size_t{1} << 30U)};
    std::string why;
    if (!LimitCanBeTried(limit, why))
    {
        GTEST_SKIP() << why;
    }
    ScratchDir dir;
    dir.Write("t.cfg", "model_path=/m/big.bin\nin_width=20000\nin_height=20000\nout_width=4\nout_height=3\n" + kModel);
    const ToolResult     result = RunLimited(dir, limit, {"--json", "--frames", "2", "t.cfg"});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    const nlohmann::json& big = report.at("models").at(0);
    EXPECT_EQ(big.at("status").get<std::string>(), "no-buffers");
    EXPECT_NE(big.at("reason").get<std::string>().find("1 input of 1200000000 bytes"), std::string::npos)
        << big.at("reason");
    EXPECT_EQ(big.at("deinit_result"), 0);
    EXPECT_EQ(report.at("models").at(1).at("status").get<std::string>(), "ran");
}

// With threads that could not start the tool printed "Resource temporarily unavailable" and
// ended: no table, no Deinit.
TEST(ResourceLimit, ThreadsThatCannotStartAreReported)
{
    const Limit limit{"--nproc=4", true};
    std::string why;
    if (!LimitCanBeTried(limit, why))
    {
        GTEST_SKIP() << why;
    }
    ScratchDir dir;
    dir.Write("t.cfg", kModel + "model_path=/m/b.bin\nin_width=2\nin_height=2\nout_width=1\nout_height=1\n");
    const ToolResult     result = RunLimited(dir, limit, {"--json", "--threads", "64", "t.cfg"});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    for (const nlohmann::json& model : report.at("models"))
    {
        EXPECT_EQ(model.at("status").get<std::string>(), "no-threads") << model;
        EXPECT_EQ(model.at("frames"), 0) << model;
        EXPECT_NE(model.at("reason").get<std::string>().find(" of its 64 threads could start (Resource temporarily "
                                                             "unavailable); not run"),
                  std::string::npos)
            << model.at("reason");
        EXPECT_EQ(model.at("deinit_result"), 0) << "every context released";
    }
}

struct QuotedPathCase
{
    const char*              name;
    std::vector<std::string> args;
};

using zuvtest::operator<<; // a case prints as its name

class QuotedPath : public ::testing::TestWithParam<QuotedPathCase>
{
};

// Paths were printed raw: a newline in one split the report's lines.
TEST_P(QuotedPath, KeepsTheReportsLinesWhole)
{
    ScratchDir dir;
    dir.Write("t.cfg", kModel);
    dir.Write("t\nx.cfg", kModel);
    dir.Write("in\nx.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x20'));
    const ToolResult result = RunMldw(dir, GetParam().args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("\nx"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\\nx"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Run, QuotedPath,
                         ::testing::Values(QuotedPathCase{"config", {"t\nx.cfg"}},
                                           QuotedPathCase{"input", {"--input", "in\nx.ppm", "t.cfg"}},
                                           QuotedPathCase{"output_dir", {"--output-dir", "out\nx", "t.cfg"}}),
                         zuvtest::CaseName());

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
