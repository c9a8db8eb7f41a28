// The log calls: level switches, evaluation of arguments, and the exact lines of both outputs.
#include <gtest/gtest.h>

#include <ostream>

#include <thread>
#include <string>

#include "log_capture.h"
#include "log_expectations.h"
#include "test_cases.h"
#include "tyxdebugprint.h"

namespace
{

using zuvtest::LogSystemCalls;
using zuvtest::SetLogSwitches;
using zuvtest::SyslogCalls;
using zuvtest::operator<<;

int g_evaluations = 0;

int Counted(int value)
{
    ++g_evaluations;
    return value;
}

void LogBothLevels()
{
    TYX_LOG_ERROR("error %d", Counted(1));
    TYX_LOG_INFO("info %d", Counted(2));
}

class LogCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zuvtest::ClearLogs();
        g_evaluations = 0;
    }
};

struct MaskCase
{
    const char* name;
    UINT32      mask;
    bool        errorOn;
    bool        infoOn;
};

class LogMaskTest : public LogCallTest, public ::testing::WithParamInterface<MaskCase>
{
};

// A level must follow exactly its own bit: other category bits enable nothing, and a disabled
// level must not evaluate its arguments (they may have side effects such as dlerror()).
TEST_P(LogMaskTest, LevelFollowsItsBitAndDisabledArgumentsAreNotEvaluated)
{
    SetLogSwitches(GetParam().mask, 1);
    LogBothLevels();

    std::vector<std::string> expected;
    if (GetParam().errorOn)
    {
        expected.push_back("error 1");
    }
    if (GetParam().infoOn)
    {
        expected.push_back("info 2");
    }
    EXPECT_EQ(zuvtest::LoggedMessages(), expected);
    EXPECT_EQ(SyslogCalls().size(), expected.size());
    EXPECT_EQ(g_evaluations, static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Masks, LogMaskTest,
                         ::testing::Values(MaskCase{"None", 0, false, false}, MaskCase{"ErrorOnly", 1, true, false},
                                           MaskCase{"InfoOnly", 8, false, true},
                                           MaskCase{"ErrorAndInfo", 9, true, true}, MaskCase{"Warn", 2, false, false},
                                           MaskCase{"Config", 4, false, false}, MaskCase{"Dump", 16, false, false},
                                           MaskCase{"Verbose", 32, false, false}, MaskCase{"Generic", 64, false, false},
                                           MaskCase{"CoreCfg", 128, false, false},
                                           MaskCase{"AllOtherBits", 0xFFFFFFF6U, false, false},
                                           MaskCase{"AllBits", 0xFFFFFFFFU, true, true}),
                         zuvtest::CaseName());

struct SwitchCase
{
    const char* name;
    BOOL        value;
    bool        syslogWritten;
};

class SystemLogSwitchTest : public LogCallTest, public ::testing::WithParamInterface<SwitchCase>
{
};

// Only the exact value 1 turns the system log on; LogSystem is called whatever the switch holds.
TEST_P(SystemLogSwitchTest, OnlyOneWritesTheSystemLog)
{
    SetLogSwitches(TYX_LOG_ERROR_MASK, GetParam().value);
    TYX_LOG_ERROR("switch %d", Counted(5));

    EXPECT_EQ(SyslogCalls().size(), GetParam().syslogWritten ? 1U : 0U);
    ASSERT_EQ(LogSystemCalls().size(), 1U);
    EXPECT_EQ(g_evaluations, 1);
}

INSTANTIATE_TEST_SUITE_P(Switches, SystemLogSwitchTest,
                         ::testing::Values(SwitchCase{"Zero", 0, false}, SwitchCase{"One", 1, true},
                                           SwitchCase{"Two", 2, false}, SwitchCase{"MinusOne", -1, false}),
                         zuvtest::CaseName());

struct LevelCase
{
    const char* name;
    bool        error;
    int         priority;
    const char* tag;
};

class LogLineTest : public LogCallTest, public ::testing::WithParamInterface<LevelCase>
{
};

// Both outputs of one call, field by field: the system-log line is formatted from one literal
// with pid, tid, tag, bare file name, line and "function()"; LogSystem gets the same fields
// unformatted, the function without "()", and the message format as written.
TEST_P(LogLineTest, BothOutputsCarryTheSameFields)
{
    SetLogSwitches(TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 1);
    const std::string text         = "text with spaces";
    int               expectedLine = 0;
    if (GetParam().error)
    {
        expectedLine = __LINE__ + 1;
        TYX_LOG_ERROR("value %d name %s", Counted(42), text.c_str());
    }
    else
    {
        expectedLine = __LINE__ + 1;
        TYX_LOG_INFO("value %d name %s", Counted(42), text.c_str());
    }

    const auto sys = SyslogCalls();
    const auto lib = LogSystemCalls();
    ASSERT_EQ(sys.size(), 1U);
    ASSERT_EQ(lib.size(), 1U);
    EXPECT_EQ(g_evaluations, 1);

    EXPECT_EQ(sys[0].priority, GetParam().priority);
    EXPECT_EQ(sys[0].line, "ZUVUSECASE " + std::to_string(getpid()) + " " + std::to_string(gettid()) + " " +
                               GetParam().tag + " log_calls_test.cpp:" + std::to_string(expectedLine) +
                               " TestBody() value 42 name text with spaces\n");

    EXPECT_TRUE(
        zuvtest::LogCallIs(lib[0], {GetParam().error ? zuvtest::LogLevel::Error : zuvtest::LogLevel::Info, "TestBody",
                                    "value %d name %s", "value 42 name text with spaces", "log_calls_test.cpp"}));
    EXPECT_EQ(lib[0].line, expectedLine);

    // The system-log line is written first.
    EXPECT_LT(sys[0].sequence, lib[0].sequence);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLineTest,
                         ::testing::Values(LevelCase{"Error", true, 3, "[ERROR  ]"},
                                           LevelCase{"Info", false, 6, "[INFO   ]"}),
                         zuvtest::CaseName());

// The thread id is the calling thread's, not the process's.
TEST_F(LogCallTest, SystemLogCarriesTheCallingThreadsId)
{
    SetLogSwitches(TYX_LOG_ERROR_MASK, 1);
    pid_t worker = 0;
    std::thread([&worker] {
        worker = gettid();
        TYX_LOG_ERROR("from a thread");
    }).join();

    const auto sys = SyslogCalls();
    ASSERT_EQ(sys.size(), 1U);
    ASSERT_NE(worker, getpid());
    EXPECT_NE(sys[0].line.find(" " + std::to_string(worker) + " [ERROR  ]"), std::string::npos) << sys[0].line;
}

// The file field never shows directories, whatever the build passes as __FILE__.
TEST(GetFileName, KeepsTheFinalComponentOnly)
{
    EXPECT_STREQ(ZuvLog::GetFileName("/a/b/c/tyxmldwrapper.cpp"), "tyxmldwrapper.cpp");
    EXPECT_STREQ(ZuvLog::GetFileName("relative/dir/x.cpp"), "x.cpp");
    EXPECT_STREQ(ZuvLog::GetFileName("plain.cpp"), "plain.cpp");
    EXPECT_STREQ(ZuvLog::GetFileName("dir/"), "");
    const char* pPath = "/x/y.cpp";
    EXPECT_EQ(ZuvLog::GetFileName(pPath), pPath + 3) << "points into the same string";
}

} // namespace
