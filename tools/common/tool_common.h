// What the tools share at their edges: exit codes, the command line and the way out on failure.
#ifndef MLDWTOOLS_TOOL_COMMON_H
#define MLDWTOOLS_TOOL_COMMON_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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

// What an option takes. The parser refuses an empty value of every kind but a flag, a value out
// of an option's range, and a directory that does not exist, each with a message naming the
// option, before the tool sees any of them.
enum class OptionKind
{
    Flag,      // no value
    Text,      // any value but an empty one: a file to read, a folder to create
    Directory, // a directory that exists
    Whole,     // a whole decimal number in [low, high], without a sign
    Number,    // a decimal number in [low, high], as strtod reads it
};

// The kind of an option's value, the value's name in the usage ("N", "DIR"), and for numbers
// their range and what a refusal calls them ("a whole number", "seconds").
struct OptionSyntax
{
    OptionKind  kind      = OptionKind::Flag;
    const char* valueName = "";
    double      low       = 0.0;
    double      high      = 0.0;
    const char* quantity  = "";
};

inline OptionSyntax Flag()
{
    return {};
}
inline OptionSyntax Text(const char* valueName)
{
    return {OptionKind::Text, valueName};
}
inline OptionSyntax Directory(const char* valueName)
{
    return {OptionKind::Directory, valueName};
}
inline OptionSyntax Whole(const char* valueName, std::int64_t low, std::int64_t high)
{
    return {OptionKind::Whole, valueName, static_cast<double>(low), static_cast<double>(high), "a whole number"};
}
inline OptionSyntax Number(const char* valueName, double low, double high, const char* quantity)
{
    return {OptionKind::Number, valueName, low, high, quantity};
}

// An option's value as the parser checked it: the text as given, and read as a number where the
// kind is one.
struct OptionValue
{
    std::string  text;
    std::int64_t whole  = 0;
    double       number = 0.0;
};

// An option as the parser and the usage need it: "--frames", what it takes, and its help, whose
// lines after the first the usage indents under the first.
struct OptionSpec
{
    std::string  name;
    OptionSyntax syntax;
    std::string  help;
};

// An option of a tool whose options are an Options struct, declared once: its name, what it
// takes, its help, and the member of Options it sets (a pointer to a bool, std::string, integer or
// floating-point member), or a setter void(Options&, const OptionValue&) where one member does not
// say it all.
template <typename Options>
struct Option
{
    template <typename Target>
    Option(const char* name, const OptionSyntax& syntax, Target target, const char* help)
        : declared{name, syntax, help}
        , set(Setter(target))
    {
        if constexpr (std::is_member_object_pointer_v<Target>)
        {
            // A kind the member cannot hold would set it from a value the parser did not read.
            if (!Fits<std::remove_reference_t<decltype(std::declval<Options&>().*target)>>(syntax.kind))
            {
                throw std::logic_error("option " + declared.name + ": its kind does not fit the member it sets");
            }
        }
    }

    OptionSpec                                        declared;
    std::function<void(Options&, const OptionValue&)> set;

private:
    template <typename Field>
    static bool Fits(OptionKind kind)
    {
        if constexpr (std::is_same_v<Field, bool>)
        {
            return kind == OptionKind::Flag;
        }
        else if constexpr (std::is_same_v<Field, std::string>)
        {
            return kind == OptionKind::Text || kind == OptionKind::Directory;
        }
        else if constexpr (std::is_integral_v<Field>)
        {
            return kind == OptionKind::Whole;
        }
        else
        {
            return kind == OptionKind::Number;
        }
    }

    template <typename Target>
    static std::function<void(Options&, const OptionValue&)> Setter(Target target)
    {
        if constexpr (std::is_member_object_pointer_v<Target>)
        {
            return [target](Options& options, const OptionValue& value) {
                auto& field = options.*target;
                using Field = std::remove_reference_t<decltype(field)>;
                if constexpr (std::is_same_v<Field, bool>)
                {
                    field = true;
                }
                else if constexpr (std::is_same_v<Field, std::string>)
                {
                    field = value.text;
                }
                else if constexpr (std::is_integral_v<Field>)
                {
                    field = static_cast<Field>(value.whole);
                }
                else
                {
                    static_assert(std::is_floating_point_v<Field>, "an option sets a bool, text or a number");
                    field = static_cast<Field>(value.number);
                }
            };
        }
        else
        {
            return target;
        }
    }
};

template <typename Options>
using OptionTable = std::vector<Option<Options>>;

// The option lines of a usage text: each option with its value's name, its help beside it in one
// column, and --help last.
std::string OptionLines(const std::vector<OptionSpec>& options);

template <typename Options>
std::vector<OptionSpec> Specs(const OptionTable<Options>& table)
{
    std::vector<OptionSpec> specs(table.size());
    std::transform(table.begin(), table.end(), specs.begin(),
                   [](const Option<Options>& option) { return option.declared; });
    return specs;
}

// The command line of a tool, read with getopt_long: its options ("--json", "--frames N" or
// "--frames=N", or an abbreviation that fits one option only), "--" to end the options, and a
// fixed list of operands, each a file ({"driver file", "configuration file"}), anywhere.
class CommandLine
{
public:
    // The usage is before, the option lines, then after.
    CommandLine(const char* tool, const std::string& before, std::vector<OptionSpec> options, const std::string& after,
                std::vector<std::string> operands = {"configuration file"});

    // Returns -1 when the tool goes on; otherwise the exit status (0 after --help).
    int Parse(int argc, char** argv);

    // The value of options[index] when it was given (the last one, given more than once).
    const std::optional<OptionValue>& Given(std::size_t index) const
    {
        return values_.at(index);
    }
    const std::string& Operand(std::size_t index = 0) const
    {
        return given_.at(index);
    }
    const std::string& Usage() const
    {
        return usage_;
    }

    // Prints "TOOL: message" and the hint to --help on standard error; returns kExitUsage.
    int UsageError(const std::string& message) const;

private:
    int CheckOperands() const;
    int CheckValues(const std::vector<std::optional<std::string>>& texts);

    const char*                             tool_;
    std::vector<OptionSpec>                 options_;
    std::string                             usage_;
    std::vector<std::string>                operands_;
    std::vector<std::optional<OptionValue>> values_;
    std::vector<std::string>                given_;
};

// A CommandLine that sets a tool's Options from its table.
template <typename Options>
class ToolCommandLine : public CommandLine
{
public:
    ToolCommandLine(const char* tool, const std::string& before, const OptionTable<Options>& table,
                    const std::string& after, std::vector<std::string> operands = {"configuration file"})
        : CommandLine(tool, before, Specs(table), after, std::move(operands))
        , table_(table)
    {
    }

    // As CommandLine::Parse; when the tool goes on, every option given is set in options.
    int Parse(int argc, char** argv, Options& options)
    {
        const int status = CommandLine::Parse(argc, argv);
        if (status >= 0)
        {
            return status;
        }
        for (std::size_t i = 0; i < table_.size(); ++i)
        {
            if (const std::optional<OptionValue>& value = Given(i))
            {
                table_[i].set(options, *value);
            }
        }
        return -1;
    }

private:
    OptionTable<Options> table_;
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
