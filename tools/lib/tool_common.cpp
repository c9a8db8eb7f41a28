// The tools' command line and their last line of defence.
#include "tool_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace mldwtools
{

namespace
{

// Exact, case-sensitive match: an abbreviated option such as "--js" is not found, so Parse rejects
// it as unknown.
bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the tool's name, then its usage text
CommandLine::CommandLine(const char* tool, const char* usage, std::vector<std::string> flags,
                         std::vector<std::string> valueOptions)
    : tool_(tool)
    , usage_(usage)
    , flags_(std::move(flags))
    , valueOptions_(std::move(valueOptions))
{
}

std::string CommandLine::Value(const std::string& option) const
{
    // Looked up with find, since operator[] would insert an entry and cannot be used in a const
    // method. A flag is stored with an empty value, so the result here is the same for a flag that
    // was given and an option that was not.
    const auto found = values_.find(option);
    return found == values_.end() ? std::string() : found->second;
}

int CommandLine::UsageError(const std::string& message) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool_, message.c_str(), tool_);
    return kExitUsage;
}

// Returns -1 when the caller should go on, otherwise the exit status to end with; --help prints
// the usage and ends at once, before the operand is checked.
int CommandLine::Parse(int argc, char** argv)
{
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // A lone "-" is too short to be an option and counts as the operand, as does whatever
        // follows "--".
        if (optionsDone || arg.size() < 2 || arg[0] != '-')
        {
            if (!operand_.empty())
            {
                return UsageError("one configuration file at a time ('" + operand_ + "' and '" + arg + "')");
            }
            operand_ = arg;
            continue;
        }
        if (arg == "--")
        {
            optionsDone = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usage_, stdout);
            return kExitClean;
        }
        if (Contains(flags_, arg))
        {
            values_[arg] = "";
            continue;
        }
        // Without an "=", find gives npos and substr keeps the whole argument as the name. A flag
        // written "--flag=x" also gets here and is refused, because its name is not a value
        // option.
        const std::size_t equals = arg.find('=');
        const std::string name   = arg.substr(0, equals);
        if (!Contains(valueOptions_, name))
        {
            return UsageError("unknown option '" + arg + "'");
        }
        std::string value;
        if (equals != std::string::npos)
        {
            value = arg.substr(equals + 1);
        }
        else if (i + 1 < argc)
        {
            value = argv[++i];
        }
        // One test covers "--name=", an empty next argument and an option that ends the command
        // line.
        if (value.empty())
        {
            return UsageError("option '" + name + "' needs a value");
        }
        values_[name] = value;
    }
    if (operand_.empty())
    {
        return UsageError("no configuration file given");
    }
    return -1;
}

std::string ErrnoText(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r returns the text, in buffer or in a static string of its own.
    return strerror_r(error, buffer, sizeof(buffer));
}

int RunGuarded(const char* tool, const std::function<int()>& body)
{
    // std::bad_alloc derives from std::exception, so its handler has to stay first to keep its own
    // exit status.
    try
    {
        const int status = body();
        // What the tool printed is its result: a write that failed (a full disk, a closed
        // pipe) must not end with the status of a clean run.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        {
            (void)std::fprintf(stderr, "%s: cannot write standard output\n", tool);
            // Only a clean status is replaced; a status that already reports a problem is kept.
            return status == kExitClean ? kExitFindings : status;
        }
        return status;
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
