// Edges the tools share as processes: a reader that goes away early, a system without /proc.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_cases.h"
#include "tool_runner.h"

namespace
{

using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolInput;
using zuvtest::ToolResult;

// 255 clean models: far more output in --json than a pipe holds, and no finding, so that only
// the failed write can make the status 1.
std::string ManyModels()
{
    std::string text;
    for (int i = 0; i < 255; ++i)
    {
        text += "model_path=/usr/lib/camera/models/m" + std::to_string(i) +
                ".bin\nruntime=0\nchannel_order=1\nin_width=8\nin_height=8\nout_width=4\nout_height=4\n";
    }
    return text;
}

struct PipeCase
{
    const char*              name;
    const char*              tool;
    std::vector<std::string> args;
    int                      linesRead; // before the reader closes the pipe; 0: closed before the start
};

using zuvtest::operator<<; // a case prints as its name

class ClosedPipe : public ::testing::TestWithParam<PipeCase>
{
};

// "| head -1" killed the tools with SIGPIPE (status 141, which no document lists) instead of
// ending with the status of a failed write and saying why.
TEST_P(ClosedPipe, EndsWithTheWriteErrorStatus)
{
    const PipeCase& c = GetParam();
    ScratchDir      dir;
    dir.Write("many.cfg", ManyModels());
    dir.Write("one.cfg", "model_path=/usr/lib/camera/models/m.bin\nin_width=8\nin_height=8\nout_width=4\n"
                         "out_height=4\nchannel_order=1\n");
    ToolInput input;
    input.linesReadBeforeClose = c.linesRead;
    const ToolResult result    = RunTool(c.tool, c.args, dir, {}, input);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(": cannot write standard output"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), c.linesRead) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ClosedPipe,
    ::testing::Values(PipeCase{"config", MLDW_CONFIG_TOOL, {"--json", "many.cfg"}, 1},
                      PipeCase{"run",
                               MLDW_RUN_TOOL,
                               {"--json", "--frames", "1", "--device-root", ZUV_TEST_DEVICE_ROOT, "many.cfg"},
                               1},
                      PipeCase{"driver_check",
                               MLDW_DRIVER_CHECK_TOOL,
                               {"--rounds", "2", "--threads", "1",
                                ZUV_TEST_DEVICE_ROOT "/usr/lib/camera/components/libmldriver.so.0", "one.cfg"},
                               0}),
    zuvtest::CaseName());

// The tool in a mount namespace of its own with an empty tmpfs over /proc, as in a chroot or a
// minimal container that has none; 125 when that cannot be set up here.
ToolInput WithoutProc()
{
    ToolInput input;
    input.under = {"unshare", "--mount",
                   "--",      "/bin/sh",
                   "-c",      "mount -t tmpfs none /proc && ! test -e /proc/self/fd || exit 125; exec \"$@\"",
                   "sh"};
    return input;
}

enum class TmpDir
{
    Own,          // a folder of the test's own
    Missing,      // names no folder
    OpenToOthers, // mode 0777 without the sticky bit
};

struct NoProcCase
{
    const char*              name;
    const char*              tool;
    std::vector<std::string> args;
    TmpDir                   tmpDir;
    int                      exitCode;
    const char*              text; // part of standard output or standard error
};

class NoProc : public ::testing::TestWithParam<NoProcCase>
{
};

// The wrapper read the bytes through /proc/self/fd: without /proc mldw-config called a correct
// file an internal error and mldw-run found no records. Where no private copy can be made
// safely instead, the tools say why and what to do.
TEST_P(NoProc, ReadsTheFileOrSaysWhyNot)
{
    const NoProcCase& c = GetParam();
    ScratchDir        dir;
    const ToolResult  probe = RunTool(MLDW_CONFIG_TOOL, {"--help"}, dir, {}, WithoutProc());
    if (probe.exitCode != 0)
    {
        GTEST_SKIP() << "a tool cannot run without /proc here: unshare --mount and a tmpfs over /proc need root "
                        "and a system that permits mount namespaces, and sanitizer runtimes need /proc themselves "
                        "(status "
                     << probe.exitCode << ", standard error: " << probe.err.substr(0, 300) << ")";
    }
    dir.Write("one.cfg", "model_path=/usr/lib/camera/models/m.bin\nin_width=8\nin_height=8\nout_width=4\n"
                         "out_height=4\nchannel_order=1\n");
    const std::string tmp = dir.PathOf("tmp");
    if (c.tmpDir != TmpDir::Missing)
    {
        std::filesystem::create_directory(tmp);
        chmod(tmp.c_str(), c.tmpDir == TmpDir::Own ? 0700 : 0777);
    }
    const ToolResult result = RunTool(c.tool, c.args, dir, {{"TMPDIR", tmp}}, WithoutProc());
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.text), std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.err.find("INTERNAL ERROR"), std::string::npos) << result.err;
    if (c.tmpDir != TmpDir::Missing)
    {
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private copy was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, NoProc,
    ::testing::Values(
        NoProcCase{
            "config", MLDW_CONFIG_TOOL, {"one.cfg"}, TmpDir::Own, 0, "one.cfg: ReadConfiguration returned 1 record"},
        NoProcCase{"run",
                   MLDW_RUN_TOOL,
                   {"--device-root", ZUV_TEST_DEVICE_ROOT, "--frames", "1", "one.cfg"},
                   TmpDir::Own,
                   0,
                   " 1/1 ok "},
        NoProcCase{"config_no_folder",
                   MLDW_CONFIG_TOOL,
                   {"one.cfg"},
                   TmpDir::Missing,
                   1,
                   "/proc/self/fd is not available to hand the file to the wrapper, and the folder for a private "
                   "copy, "},
        NoProcCase{"run_folder_open_to_others",
                   MLDW_RUN_TOOL,
                   {"--device-root", ZUV_TEST_DEVICE_ROOT, "one.cfg"},
                   TmpDir::OpenToOthers,
                   1,
                   "may be changed by others (it is not sticky), who could put another copy in the place of this "
                   "one; set TMPDIR to a folder of your own"}),
    zuvtest::CaseName());

} // namespace
