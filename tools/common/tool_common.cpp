// The tools' command line and their last line of defence.
#include "tool_common.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "records_output.h"

namespace mldwtools
{

namespace
{

// "--device-root DIR", as the usage shows an option.
std::string Synopsis(const OptionSpec& option)
{
    const std::string valueName = option.syntax.valueName;
    return valueName.empty() ? option.name : option.name + " " + valueName;
}

// A bound of a range as a user writes it: 1000000000, 0.1.
std::string BoundText(double bound)
{
    char text[32] = {};
    (void)std::snprintf(text, sizeof(text), "%.15g", bound);
    return text;
}

bool ParseDecimal(const std::string& text, double low, double high, double& value)
{
    char*        pEnd   = nullptr;
    const double parsed = std::strtod(text.c_str(), &pEnd);
    if (pEnd == text.c_str() || *pEnd != '\0' || !(parsed >= low && parsed <= high))
    {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

std::string OptionLines(const std::vector<OptionSpec>& options)
{
    std::vector<OptionSpec> lines = options;
    lines.push_back({"--help", Flag(), "this text"});
    std::size_t width = 0;
    for (const OptionSpec& option : lines)
    {
        width = std::max(width, Synopsis(option).size());
    }
    const std::string indent(2 + width + 2, ' ');
    std::string       text;
    for (const OptionSpec& option : lines)
    {
        const std::string synopsis = Synopsis(option);
        text += "  " + synopsis + std::string(width + 2 - synopsis.size(), ' ');
        // The help's own line breaks, each following line under the first.
        std::size_t start = 0;
        for (std::size_t end = option.help.find('\n'); end != std::string::npos; end = option.help.find('\n', start))
        {
            text += option.help.substr(start, end - start) + "\n" + indent;
            start = end + 1;
        }
        text += option.help.substr(start) + "\n";
    }
    return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the usage before and after the options
CommandLine::CommandLine(const char* tool, const std::string& before, std::vector<OptionSpec> options,
                         const std::string& after, std::vector<std::string> operands)
    : tool_(tool)
    , options_(std::move(options))
    , usage_(before + OptionLines(options_) + after)
    , operands_(std::move(operands))
    , values_(options_.size())
{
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
std::string Unknown(const std::string& arg, const std::vector<OptionSpec>& options)
{
    const std::string given = arg.substr(0, arg.find('='));
    std::string       fits;
    int               count = 0;
    for (const OptionSpec& option : options)
    {
        if (given.size() > 2 && option.name.compare(0, given.size(), given) == 0)
        {
            fits += (count++ == 0 ? "" : " or ") + option.name;
        }
    }
    return count > 1 ? "ambiguous option '" + given + "': " + fits : "unknown option '" + arg + "'";
}

} // namespace

int CommandLine::Parse(int argc, char** argv)
{
    // Every option's value for getopt_long is kFirstOptionValue plus its index in options_.
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < options_.size(); ++i)
    {
        // A value of its own per option: getopt_long calls an abbreviation ambiguous only when the
        // options it could stand for differ in it.
        longOptions.push_back({options_[i].name.c_str() + 2,
                               options_[i].syntax.kind == OptionKind::Flag ? no_argument : required_argument, nullptr,
                               kFirstOptionValue + static_cast<int>(i)});
    }
    longOptions.push_back({"help", no_argument, nullptr, 'h'});
    longOptions.push_back({});
    std::vector<std::optional<std::string>> texts(options_.size());
    opterr = 0; // the messages are the tool's own, with the hint to --help
    optind = 0; // a fresh scan, also when a process parses more than one command line
    for (;;)
    {
        // "-": operands come back in order as option 1, whatever POSIXLY_CORRECT says, so that
        // options after the file work everywhere.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the command line is read before any thread starts
        const int option = getopt_long(argc, argv, "-:h", longOptions.data(), nullptr);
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
            std::fputs(usage_.c_str(), stdout);
            return kExitClean;
        }
        // On an error getopt_long leaves the value of the option it recognised in optopt.
        const bool known = optopt >= kFirstOptionValue;
        if (option == '?')
        {
            return known ? UsageError("option '" + options_[static_cast<std::size_t>(optopt - kFirstOptionValue)].name +
                                      "' takes no value ('" + arg + "')")
                         : UsageError(Unknown(arg, options_));
        }
        if (option == ':')
        {
            return UsageError("option '" + arg.substr(0, arg.find('=')) + "' needs a value");
        }
        const auto index = static_cast<std::size_t>(option - kFirstOptionValue);
        // Named as the table names it: with "--opt V" the last argument is the value, which may
        // be empty, and an abbreviation is not the name a user looks up.
        if (options_[index].syntax.kind != OptionKind::Flag && (optarg == nullptr || *optarg == '\0'))
        {
            return UsageError("option '" + options_[index].name + "' needs a value, not an empty one");
        }
        texts[index] = optarg != nullptr ? optarg : "";
    }
    given_.insert(given_.end(), argv + optind, argv + argc); // after "--"
    const int status = CheckOperands();
    return status >= 0 ? status : CheckValues(texts);
}

// After the operands, so that a missing file is named before a value that does not fit; the last
// value of each option, in the order of the table.
int CommandLine::CheckValues(const std::vector<std::optional<std::string>>& texts)
{
    for (std::size_t i = 0; i < options_.size(); ++i)
    {
        if (!texts[i])
        {
            continue;
        }
        const OptionSpec&   option = options_[i];
        const OptionSyntax& syntax = option.syntax;
        OptionValue         value{*texts[i]};
        bool                good = true;
        switch (syntax.kind)
        {
        case OptionKind::Flag:
        case OptionKind::Text:
            break;
        case OptionKind::Directory:
        {
            std::error_code failure;
            if (!std::filesystem::is_directory(value.text, failure))
            {
                // Quoted as the reports quote paths: a newline in it must not split the message.
                return UsageError(option.name + " " + NameText(value.text) + ": not a directory");
            }
            break;
        }
        case OptionKind::Whole:
            good = ParseCount(value.text, static_cast<std::int64_t>(syntax.low), static_cast<std::int64_t>(syntax.high),
                              value.whole);
            value.number = static_cast<double>(value.whole);
            break;
        case OptionKind::Number:
            good = ParseDecimal(value.text, syntax.low, syntax.high, value.number);
            break;
        }
        if (!good)
        {
            return UsageError(option.name + " needs " + syntax.quantity + " from " + BoundText(syntax.low) + " to " +
                              BoundText(syntax.high) + ", not '" + value.text + "'");
        }
        values_[i] = std::move(value);
    }
    return -1;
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
    // An empty name (a shell variable left unset) opens nothing, and every line of the report
    // would start with an empty file name.
    for (std::size_t i = 0; i < given_.size(); ++i)
    {
        if (given_[i].empty())
        {
            return UsageError("the " + operands_[i] + "'s name is empty");
        }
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
