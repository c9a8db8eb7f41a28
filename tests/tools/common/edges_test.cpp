// Edges every tool shares as a process: a reader that goes away early, a system without /proc.
#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
