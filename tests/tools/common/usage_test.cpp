// Command lines of the tools: help, and bad usage that must exit 2 before doing anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "test_cases.h"

namespace
{

using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolResult;

struct UsageCase
{
    const char*              name;
    const char*              tool;
    std::vector<std::string> args;
    const char*              error; // part of the message on standard error
};

using zuvtest::operator<<; // a case prints as its name

class BadUsage : public ::testing::TestWithParam<UsageCase>
{
};

// Catches bad command lines that run anyway, exit with a code scripts read as findings, or
// print to standard output.
TEST_P(BadUsage, ExitsTwoWithAMessage)
{
    const UsageCase& c = GetParam();
    ScratchDir       dir;
    dir.Write("t.cfg", "model_path=a\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n");
    const ToolResult result = RunTool(c.tool, c.args, dir);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try '"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, BadUsage,
    ::testing::Values(
        UsageCase{"config_no_file", MLDW_CONFIG_TOOL, {}, "no configuration file given"},
        UsageCase{"config_two_files", MLDW_CONFIG_TOOL, {"t.cfg", "t.cfg"}, "one configuration file at a time"},
        UsageCase{"config_unknown_option", MLDW_CONFIG_TOOL, {"--color", "t.cfg"}, "unknown option '--color'"},
        UsageCase{"run_no_file", MLDW_RUN_TOOL, {"--frames", "2"}, "no configuration file given"},
        UsageCase{"run_two_files", MLDW_RUN_TOOL, {"t.cfg", "t.cfg"}, "one configuration file at a time"},
        UsageCase{"run_unknown_option", MLDW_RUN_TOOL, {"--fast", "t.cfg"}, "unknown option '--fast'"},
        UsageCase{"run_frames_zero", MLDW_RUN_TOOL, {"--frames", "0", "t.cfg"}, "--frames needs a whole number"},
        UsageCase{"run_frames_text", MLDW_RUN_TOOL, {"--frames=ten", "t.cfg"}, "--frames needs a whole number"},
        UsageCase{"run_frames_without_value", MLDW_RUN_TOOL, {"t.cfg", "--frames"}, "'--frames' needs a value"},
        UsageCase{
            "run_threads_too_many", MLDW_RUN_TOOL, {"--threads", "100000", "t.cfg"}, "--threads needs a whole number"},
        UsageCase{"run_device_root_missing",
                  MLDW_RUN_TOOL,
                  {"--device-root", "no-such-dir", "t.cfg"},
                  "--device-root no-such-dir: not a directory"},
        UsageCase{"run_device_root_missing_with_newline",
                  MLDW_RUN_TOOL,
                  {"--device-root", "no\nsuch", "t.cfg"},
                  "--device-root \"no\\nsuch\": not a directory"},
        // An empty value is refused naming the option as the table names it: with "--opt V" the
        // argument before the message was the empty value itself ("option '' needs a value").
        UsageCase{"run_output_dir_empty",
                  MLDW_RUN_TOOL,
                  {"--output-dir", "", "t.cfg"},
                  "option '--output-dir' needs a value, not an empty one"},
        UsageCase{"run_input_empty_after_equals",
                  MLDW_RUN_TOOL,
                  {"t.cfg", "--input="},
                  "option '--input' needs a value, not an empty one"},
        UsageCase{"run_abbreviation_empty",
                  MLDW_RUN_TOOL,
                  {"--dev", "", "t.cfg"},
                  "option '--device-root' needs a value, not an empty one"},
        UsageCase{
            "run_frames_empty", MLDW_RUN_TOOL, {"--frames", "", "t.cfg"}, "'--frames' needs a value, not an empty one"},
        UsageCase{"check_time_limit_empty",
                  MLDW_DRIVER_CHECK_TOOL,
                  {"--time-limit", "", "t.cfg", "t.cfg"},
                  "option '--time-limit' needs a value, not an empty one"},
        UsageCase{"check_device_root_empty_after_equals",
                  MLDW_DRIVER_CHECK_TOOL,
                  {"--device-root=", "t.cfg", "t.cfg"},
                  "option '--device-root' needs a value, not an empty one"},
        // mldw-config's options are flags: a value given to one, empty or not, names the flag
        // instead of calling it unknown.
        UsageCase{"config_flag_empty_value", MLDW_CONFIG_TOOL, {"--json=", "t.cfg"}, "option '--json' takes no value"},
        UsageCase{"check_flag_value", MLDW_DRIVER_CHECK_TOOL, {"--list-r=1"}, "option '--list-rules' takes no value"},
        // An unset shell variable in place of a file's name.
        UsageCase{"config_empty_file", MLDW_CONFIG_TOOL, {""}, "the configuration file's name is empty"},
        UsageCase{"run_empty_file", MLDW_RUN_TOOL, {"--frames", "2", ""}, "the configuration file's name is empty"},
        UsageCase{"check_empty_driver", MLDW_DRIVER_CHECK_TOOL, {"", "t.cfg"}, "the driver file's name is empty"}),
    zuvtest::CaseName());

class Help : public ::testing::TestWithParam<const char*>
{
};

// Catches --help that exits nonzero or sends its text elsewhere than standard output.
TEST_P(Help, PrintsUsageAndExitsZero)
{
    ScratchDir       dir;
    const ToolResult result = RunTool(GetParam(), {"--help"}, dir);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("usage: ", 0), 0U) << result.out;
    EXPECT_NE(result.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, Help, ::testing::Values(MLDW_CONFIG_TOOL, MLDW_RUN_TOOL),
                         [](const ::testing::TestParamInfo<const char*>& paramInfo) {
                             return std::string(paramInfo.index == 0 ? "mldw_config" : "mldw_run");
                         });

} // namespace
