// What both tools share at their edges: exit codes, the command line and the way out on failure.
#ifndef MLDWTOOLS_TOOL_COMMON_H
#define MLDWTOOLS_TOOL_COMMON_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mldwtools
{

constexpr int kExitClean       = 0; // all is well
constexpr int kExitFindings    = 1; // findings, failures, a file that cannot be read
constexpr int kExitUsage       = 2; // bad usage: a message on standard error, nothing on standard output
constexpr int kExitOutOfMemory = 3; // memory ran out (std::bad_alloc), in the tool or in the wrapper
// Standard output could not be written whole (a full disk, a pipe its reader closed early, as
// "| head -1" does): the result the tool printed is incomplete, so the status is never clean; a
// status that already says more (findings, bad usage, no memory) stays.
constexpr int kExitWriteFailed = kExitFindings;

// A write to a pipe whose reader has gone then fails with EPIPE instead of killing the tool
// with SIGPIPE, so that the tool ends with kExitWriteFailed, as after any other failed write.
// Processes forked to run a driver set SIGPIPE back to its default.
void IgnoreBrokenPipe();

// kExitWriteFailed, with one line on standard error, when standard output has failed or fails
// to flush; status otherwise.
int CheckStandardOutput(const char* tool, int status);

// The command line of a tool, read with getopt_long: flags ("--json"), options with a value
// ("--frames N" or "--frames=N"), "--" to end the options, and a fixed list of operands, each a
// file ({"driver file", "configuration file"}).
class CommandLine
{
public:
    CommandLine(const char* tool, const char* usage, std::vector<std::string> flags,
                std::vector<std::string> valueOptions, std::vector<std::string> operands = {"configuration file"});

    // Returns -1 when the tool goes on; otherwise the exit status (0 after --help).
    int Parse(int argc, char** argv);

    bool Has(const std::string& flag) const
    {
        return values_.count(flag) != 0;
    }
    std::string        Value(const std::string& option) const;
    const std::string& Operand(std::size_t index = 0) const
    {
        return given_.at(index);
    }

    // Prints "TOOL: message" and the hint to --help on standard error; returns kExitUsage.
    int UsageError(const std::string& message) const;

private:
    int CheckOperands() const;

    const char*                        tool_;
    const char*                        usage_;
    std::vector<std::string>           flags_;
    std::vector<std::string>           valueOptions_;
    std::vector<std::string>           operands_;
    std::map<std::string, std::string> values_;
    std::vector<std::string>           given_;
};

// Parses a whole decimal number in [min, max]; false for anything else.
bool ParseCount(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& value);

// The text of an errno value; strerror_r, since mldw-run has threads of its own.
std::string ErrnoText(int error);

// Runs body with SIGPIPE ignored; memory exhaustion anywhere ends with one line on standard
// error and kExitOutOfMemory, any other exception with its text and kExitFindings, never with an
// abort; a failed write of standard output as CheckStandardOutput says.
int RunGuarded(const char* tool, const std::function<int()>& body);

} // namespace mldwtools

#endif // MLDWTOOLS_TOOL_COMMON_H
