// The tools' shared edges in-process: the command line and the way out on failure.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool_common.h"

namespace
{

using mldwtools::CommandLine;

int Parse(CommandLine& commandLine, std::vector<std::string> args)
{
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& arg : args)
    {
        argv.push_back(arg.data());
    }
    return commandLine.Parse(static_cast<int>(argv.size()), argv.data());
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
    CommandLine commandLine("tool", "usage\n", {"--json"}, {"--frames"});
    ASSERT_EQ(Parse(commandLine, {"--json", "--frames=5", "--", "-odd.cfg"}), -1);
    EXPECT_TRUE(commandLine.Has("--json"));
    EXPECT_EQ(commandLine.Value("--frames"), "5");
    EXPECT_EQ(commandLine.Operand(), "-odd.cfg");

    CommandLine spaced("tool", "usage\n", {}, {"--frames"});
    ASSERT_EQ(Parse(spaced, {"--frames", "7", "a.cfg"}), -1);
    EXPECT_EQ(spaced.Value("--frames"), "7");

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--nope", "a.cfg"}, {"a.cfg", "b.cfg"}, {"--frames"}, {"--frames="}, {}, {"--json=1", "a.cfg"}})
    {
        CommandLine failing("tool", "usage\n", {"--json"}, {"--frames"});
        EXPECT_EQ(Parse(failing, bad), mldwtools::kExitUsage) << ::testing::PrintToString(bad);
    }
}

// With POSIXLY_CORRECT set, getopt stops at the first operand unless asked to keep the
// operands in order: "mldw-run models.cfg --frames 5" then ran 10 frames, or refused the
// option as a second file. Also a second command line read in one process starts afresh.
TEST(CommandLine, OptionsAfterTheFileWhateverPosixlyCorrectSays)
{
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    for (int round = 0; round < 2; ++round)
    {
        CommandLine commandLine("tool", "usage\n", {"--json"}, {"--frames"});
        ASSERT_EQ(Parse(commandLine, {"a.cfg", "--frames", "5", "--json"}), -1) << round;
        EXPECT_EQ(commandLine.Operand(), "a.cfg");
        EXPECT_EQ(commandLine.Value("--frames"), "5");
        EXPECT_TRUE(commandLine.Has("--json"));
    }
    unsetenv("POSIXLY_CORRECT");
}

} // namespace
