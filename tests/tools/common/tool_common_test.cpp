// The tools' shared edges in-process: the command line, the way out on failure, JSON text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json_output.h"
#include "tool_common.h"

namespace
{

using mldwtools::ToolCommandLine;

struct TestOptions
{
    bool         json   = false;
    std::int64_t frames = 0;
};

const mldwtools::OptionTable<TestOptions>& TestTable()
{
    static const mldwtools::OptionTable<TestOptions> table = {
        {"--json", mldwtools::Flag(), &TestOptions::json, "JSON"},
        {"--frames", mldwtools::Whole("N", 1, 10), &TestOptions::frames, "frames"},
    };
    return table;
}

int Parse(ToolCommandLine<TestOptions>& commandLine, TestOptions& options, std::vector<std::string> args)
{
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& arg : args)
    {
        argv.push_back(arg.data());
    }
    return commandLine.Parse(static_cast<int>(argv.size()), argv.data(), options);
}

// Memory exhaustion anywhere in a tool ended in an uncaught std::bad_alloc and an abort.
TEST(RunGuarded, OutOfMemoryHasItsOwnExitStatus)
{
    EXPECT_EQ(mldwtools::RunGuarded("tool", [] { return 0; }), mldwtools::kExitClean);
    EXPECT_EQ(mldwtools::RunGuarded("tool", []() -> int { throw std::bad_alloc(); }), mldwtools::kExitOutOfMemory);
    EXPECT_EQ(mldwtools::RunGuarded("tool", []() -> int { throw std::runtime_error("x"); }), mldwtools::kExitFindings);
}

// Both spellings of an option with a value, "--" before an operand that looks like an option,
// and the usage errors.
TEST(CommandLine, TakesValuesFlagsAndOneOperand)
{
    ToolCommandLine<TestOptions> commandLine("tool", "usage\n", TestTable(), "");
    TestOptions                  options;
    ASSERT_EQ(Parse(commandLine, options, {"--json", "--frames=5", "--", "-odd.cfg"}), -1);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.frames, 5);
    EXPECT_EQ(commandLine.Operand(), "-odd.cfg");

    ToolCommandLine<TestOptions> spaced("tool", "usage\n", TestTable(), "");
    TestOptions                  spacedOptions;
    ASSERT_EQ(Parse(spaced, spacedOptions, {"--frames", "7", "a.cfg"}), -1);
    EXPECT_EQ(spacedOptions.frames, 7);
    EXPECT_FALSE(spacedOptions.json);

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--nope", "a.cfg"}, {"a.cfg", "b.cfg"}, {"--frames"}, {"--frames="}, {}, {"--json=1", "a.cfg"}})
    {
        ToolCommandLine<TestOptions> failing("tool", "usage\n", TestTable(), "");
        TestOptions                  failingOptions;
        EXPECT_EQ(Parse(failing, failingOptions, bad), mldwtools::kExitUsage) << ::testing::PrintToString(bad);
    }
}

// A table row whose kind its member cannot hold (a count read as text) is refused when the
// table is built, which every tool's table test does, not left to set the member from nothing.
TEST(CommandLine, RefusesAKindTheMemberCannotHold)
{
    using mldwtools::Option;
    EXPECT_THROW(Option<TestOptions>("--frames", mldwtools::Text("N"), &TestOptions::frames, ""), std::logic_error);
    EXPECT_THROW(Option<TestOptions>("--json", mldwtools::Whole("N", 1, 2), &TestOptions::json, ""), std::logic_error);
    EXPECT_NO_THROW(Option<TestOptions>("--frames", mldwtools::Whole("N", 1, 2), &TestOptions::frames, ""));
}

// With POSIXLY_CORRECT set, getopt stops at the first operand unless asked to keep the
// operands in order: "mldw-run models.cfg --frames 5" then ran 10 frames, or refused the
// option as a second file. Also a second command line read in one process starts afresh.
TEST(CommandLine, OptionsAfterTheFileWhateverPosixlyCorrectSays)
{
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    for (int round = 0; round < 2; ++round)
    {
        ToolCommandLine<TestOptions> commandLine("tool", "usage\n", TestTable(), "");
        TestOptions                  options;
        ASSERT_EQ(Parse(commandLine, options, {"a.cfg", "--frames", "5", "--json"}), -1) << round;
        EXPECT_EQ(commandLine.Operand(), "a.cfg");
        EXPECT_EQ(options.frames, 5);
        EXPECT_TRUE(options.json);
    }
    unsetenv("POSIXLY_CORRECT");
}

// Names and file contents are bytes: nlohmann/json refuses invalid UTF-8 outright, and a
// wrong validity check either aborts the output or lets through what a JSON parser rejects
// (overlong forms, surrogates, code points past U+10FFFF). Every invalid byte is kept as
// the character U+00XX.
TEST(JsonText, KeepsValidUtf8AndMapsEveryOtherByte)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"}, // 2, 3, 4 bytes
        {"\xFF", "\xC3\xBF"},                                                                       // never a lead byte
        {"\xC3", "\xC3\x83"},                                     // cut short at the end
        {"\xC3x", "\xC3\x83x"},                                   // not followed by 10xxxxxx
        {"\xC0\x80", "\xC3\x80\xC2\x80"},                         // overlong NUL
        {"\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},             // overlong '/'
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},             // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // past U+10FFFF
    };
    for (const auto& [bytes, expected] : cases)
    {
        const std::string text = mldwtools::JsonText(mldwtools::Json{{"name", bytes}});
        EXPECT_EQ(nlohmann::json::parse(text).at("name").get<std::string>(), expected) << text;
    }
    EXPECT_EQ(mldwtools::JsonText(mldwtools::Json{{"tab", "\t\x01"}}), "{\n  \"tab\": \"\\t\\u0001\"\n}\n");
}

} // namespace
