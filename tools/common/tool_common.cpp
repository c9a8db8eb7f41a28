// The tools' command line and their last line of defence.
#include "tool_common.h"

#include <getopt.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace mldwtools
{

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the tool's name, then its usage text
CommandLine::CommandLine(const char* tool, const char* usage, std::vector<std::string> flags,
                         std::vector<std::string> valueOptions, std::vector<std::string> operands)
    : tool_(tool)
    , usage_(usage)
    , flags_(std::move(flags))
    , valueOptions_(std::move(valueOptions))
    , operands_(std::move(operands))
{
}

std::string CommandLine::Value(const std::string& option) const
{
    const auto found = values_.find(option);
    return found == values_.end() ? std::string() : found->second;
}

int CommandLine::UsageError(const std::string& message) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool_, message.c_str(), tool_);
    return kExitUsage;
}

namespace
{

// Above every character getopt_long returns for short options.
constexpr int kFirstOptionValue = 0x100;

// An abbreviation that fits more than one option is named with them, so that the user sees
// which to spell out.
std::string Unknown(const std::string& arg, const std::vector<std::string>& names)
{
    const std::string given = arg.substr(0, arg.find('='));
    std::string       fits;
    int               count = 0;
    for (const std::string& name : names)
    {
        if (given.size() > 2 && name.compare(0, given.size(), given) == 0)
        {
            fits += (count++ == 0 ? "" : " or ") + name;
        }
    }
    return count > 1 ? "ambiguous option '" + given + "': " + fits : "unknown option '" + arg + "'";
}

} // namespace

int CommandLine::Parse(int argc, char** argv)
{
    // Every option's index in longOptions is its index in names; "help" comes last.
    std::vector<std::string> names = flags_;
    names.insert(names.end(), valueOptions_.begin(), valueOptions_.end());
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        // A value of its own per option: getopt_long calls an abbreviation ambiguous only when the
        // options it could stand for differ in it.
        longOptions.push_back({names[i].c_str() + 2, i < flags_.size() ? no_argument : required_argument, nullptr,
                               kFirstOptionValue + static_cast<int>(i)});
    }
    longOptions.push_back({"help", no_argument, nullptr, 'h'});
    longOptions.push_back({});
    opterr = 0; // the messages are the tool's own, with the hint to --help
    optind = 0; // a fresh scan, also when a process parses more than one command line
    for (;;)
    {
        int index = -1;
        // "-": operands come back in order as option 1, whatever POSIXLY_CORRECT says, so that
        // options after the file work everywhere.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the command line is read before any thread starts
        const int option = getopt_long(argc, argv, "-:h", longOptions.data(), &index);
        if (option == -1)
        {
            break;
        }
        if (option == 1)
        {
            given_.emplace_back(optarg);
            continue;
        }
        const std::string arg = argv[optind - 1];
        if (option == 'h')
        {
            std::fputs(usage_, stdout);
            return kExitClean;
        }
        if (option == '?')
        {
            return UsageError(Unknown(arg, names));
        }
        const std::string value = optarg != nullptr ? optarg : "";
        if (option == ':' || (index >= static_cast<int>(flags_.size()) && value.empty()))
        {
            return UsageError("option '" + arg.substr(0, arg.find('=')) + "' needs a value");
        }
        values_[names[static_cast<std::size_t>(index)]] = value;
    }
    given_.insert(given_.end(), argv + optind, argv + argc); // after "--"
    return CheckOperands();
}

int CommandLine::CheckOperands() const
{
    if (given_.size() < operands_.size())
    {
        std::string missing;
        for (std::size_t i = given_.size(); i < operands_.size(); ++i)
        {
            missing += (missing.empty() ? "no " : " and no ") + operands_[i];
        }
        return UsageError(missing + " given");
    }
    if (given_.size() > operands_.size())
    {
        if (operands_.size() == 1)
        {
            return UsageError("one " + operands_[0] + " at a time ('" + given_[0] + "' and '" + given_[1] + "')");
        }
        std::string expected;
        for (const std::string& operand : operands_)
        {
            expected += (expected.empty() ? "one " : " and one ") + operand;
        }
        return UsageError(expected + ", not " + std::to_string(given_.size()) + " files");
    }
    return -1;
}

bool ParseCount(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& value)
{
    std::int64_t parsed     = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size() || parsed < min ||
        parsed > max)
    {
        return false;
    }
    value = parsed;
    return true;
}

std::string ErrnoText(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r returns the text, in buffer or in a static string of its own.
    return strerror_r(error, buffer, sizeof(buffer));
}

void IgnoreBrokenPipe()
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int CheckStandardOutput(const char* tool, int status)
{
    // What the tool printed is its result: a write that failed (a full disk, a closed
    // pipe) must not end with the status of a clean run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    {
        (void)std::fprintf(stderr, "%s: cannot write standard output\n", tool);
        return status == kExitClean ? kExitWriteFailed : status;
    }
    return status;
}

int RunGuarded(const char* tool, const std::function<int()>& body)
{
    IgnoreBrokenPipe();
    try
    {
        return CheckStandardOutput(tool, body());
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "%s: out of memory (std::bad_alloc)\n", tool);
        return kExitOutOfMemory;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s: %s\n", tool, error.what());
        return kExitFindings;
    }
}

} // namespace mldwtools
