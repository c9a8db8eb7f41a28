// Runs the command-line tools as a user does: as processes, in a folder of files the test wrote.
#ifndef ZUVTEST_TOOL_RUNNER_H
#define ZUVTEST_TOOL_RUNNER_H

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch_dir.h"

namespace zuvtest
{

struct ToolResult
{
    int         exitCode = -1; // 128 + signal number when the tool was killed by a signal
    std::string out;
    std::string err;
    long        maxRssKb   = 0; // the tool's peak resident set (of the emulator in a cross build)
    bool        signalSent = false;
};

// What a test does to the tool besides its arguments.
struct ToolInput
{
    // Given on standard input through a pipe (at most a pipe's buffer, 64 KiB), not a file.
    std::string pipedStdin;
    // Sent once standard error holds signalAfter (polled), signalCount times in a row.
    int         signal = 0;
    std::string signalAfter;
    int         signalCount = 1;
    // Standard output goes to a pipe whose reader reads this many lines and closes it, as
    // "| head -1" does (0: closed before the tool starts); out holds the lines read. Negative:
    // a file, read whole.
    int linesReadBeforeClose = -1;
    // A command the tool runs under, its words before the emulator's and the tool's (e.g. one
    // that unmounts /proc and then runs "$@").
    std::vector<std::string> under;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs tool (a path) with args in dir (its working directory). The tool sees this process's environment without the
// switches of the loader shim and of the logging stand-in (ZUV_DEVICE_ROOT, ZUVLOG_MASK,
// ZUVLOG_SYSLOG), plus the given variables. In a cross build the tool runs under the
// emulator that CTest runs the tests under.
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args, const ScratchDir& dir,
                   const Environment& environment = {}, const ToolInput& input = {});

// The tool's standard output read as one JSON document. Output that is not well-formed JSON
// throws, and the message holds both streams, so that the failing test shows what the tool
// wrote instead of a byte offset alone.
// Tests compare a number as a JSON value (EXPECT_EQ(value, 3)) rather than through get<int>(),
// which would take true as 1 and truncate 3.5 to 3.
nlohmann::json ParseJsonOutput(const ToolResult& result);

} // namespace zuvtest

#endif // ZUVTEST_TOOL_RUNNER_H
