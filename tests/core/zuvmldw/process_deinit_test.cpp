// Process and Deinit: pointer tests, driver results, and removal from the registry.
#include <atomic>
#include <stdexcept>
#include <thread>

#include <ostream>

#include "wrapper_fixture.h"

namespace
{

using zuvtest::fakemld::InitStep;
using zuvtest::Hex;
using zuvtest::LoggedMessages;
using zuvtest::Record;
using zuvtest::WrapperTest;
using zuvtest::operator<<;

char g_in[16];
char g_out[16];

class ProcessTest : public WrapperTest
{
};

// Before any Initialize nothing is bound: the call fails with a null first pointer logged.
TEST_F(ProcessTest, BeforeInitializeFailsWithoutCallingAnything)
{
    char context = 0;
    EXPECT_EQ(Wrapper().Process(&context, g_in, g_out), RokResultEInvalidPointer);
    const auto calls = zuvtest::LogSystemCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(zuvtest::LogCallIs(calls[0], {zuvtest::LogLevel::Error, "Process",
                                              "Error: process func %p, context %p, inBufPtr %p, outBufPtr %p",
                                              "Error: process func " + Hex(nullptr) + ", context " + Hex(&context) +
                                                  ", inBufPtr " + Hex(g_in) + ", outBufPtr " + Hex(g_out)}));
}

struct NullCase
{
    const char* name;
    bool        nullContext;
    bool        nullIn;
    bool        nullOut;
};

class ProcessNullTest : public WrapperTest, public ::testing::WithParamInterface<NullCase>
{
};

// Any null pointer stops the call before the driver; the log shows all four pointers.
TEST_P(ProcessNullTest, NullPointerNeverReachesTheDriver)
{
    void* const model   = InitializeOneModel();
    void*       context = GetParam().nullContext ? nullptr : model;
    void*       in      = GetParam().nullIn ? nullptr : g_in;
    void*       out     = GetParam().nullOut ? nullptr : g_out;

    EXPECT_EQ(Wrapper().Process(context, in, out), RokResultEInvalidPointer);
    EXPECT_EQ(zuvtest::fakemld::ProcessCallCount(), 0U);
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{
                                    "Error: process func " + Hex(reinterpret_cast<void*>(Wrapper().process_func)) +
                                    ", context " + Hex(context) + ", inBufPtr " + Hex(in) + ", outBufPtr " + Hex(out)});
}

INSTANTIATE_TEST_SUITE_P(Pointers, ProcessNullTest,
                         ::testing::Values(NullCase{"Context", true, false, false},
                                           NullCase{"Input", false, true, false},
                                           NullCase{"Output", false, false, true}, NullCase{"All", true, true, true}),
                         zuvtest::CaseName());

struct ResultCase
{
    const char* name;
    int         driverResult;
    bool        logged;
};

class ProcessResultTest : public WrapperTest, public ::testing::WithParamInterface<ResultCase>
{
};

// The driver's result comes back unchanged; a failure is logged with its value.
TEST_P(ProcessResultTest, DriverResultPassesThrough)
{
    void* context = InitializeOneModel();
    zuvtest::fakemld::SetProcessResult(GetParam().driverResult);

    EXPECT_EQ(Wrapper().Process(context, g_in, g_out), GetParam().driverResult);
    const auto calls = zuvtest::fakemld::ProcessCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].context, context);
    EXPECT_EQ(calls[0].inBuf, static_cast<void*>(g_in));
    EXPECT_EQ(calls[0].outBuf, static_cast<void*>(g_out));
    EXPECT_EQ(LoggedMessages(),
              GetParam().logged ? std::vector<std::string>{"Process failed: " + std::to_string(GetParam().driverResult)}
                                : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Results, ProcessResultTest,
                         ::testing::Values(ResultCase{"Success", 0, false}, ResultCase{"Three", 3, true},
                                           ResultCase{"Seven", 7, true}, ResultCase{"Negative", -1, true}),
                         zuvtest::CaseName());

// Process takes no lock: many threads run it at once, each on its own context.
TEST_F(ProcessTest, RunsOnManyThreadsAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kCalls   = 2000;
    ASSERT_EQ(InitializeWithFakeDriver(zuvtest::NumberedRecords(kThreads)), RokResultSuccess);
    zuvtest::ClearLogs();

    std::atomic<int>         failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        std::string name    = "model-" + std::to_string(t);
        void*       context = Wrapper().GetContext(name);
        threads.emplace_back([context, &failures] {
            for (int i = 0; i < kCalls; ++i)
            {
                if (MLDWrapper::GetInstance()->Process(context, g_in, g_out) != RokResultSuccess)
                {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(zuvtest::fakemld::ProcessCallCount(), static_cast<size_t>(kThreads * kCalls));
}

class DeinitTest : public WrapperTest
{
};

// Without a bound driver, or with a null context, the driver is not called.
TEST_F(DeinitTest, NullContextOrUnboundDriverFails)
{
    char context = 0;
    EXPECT_EQ(Wrapper().Deinit(&context), RokResultEInvalidPointer);
    (void)InitializeOneModel();
    EXPECT_EQ(Wrapper().Deinit(nullptr), RokResultEInvalidPointer);

    EXPECT_TRUE(zuvtest::fakemld::DeinitCalls().empty());
    const auto calls = zuvtest::LogSystemCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(zuvtest::LogCallIs(
        calls[0],
        {zuvtest::LogLevel::Error, "Deinit", "Error: deinit func %p, context %p",
         "Error: deinit func " + Hex(reinterpret_cast<void*>(Wrapper().deinit_func)) + ", context " + Hex(nullptr)}));
    EXPECT_NE(ContextOf("m"), nullptr);
}

// A released context leaves the registry; a failed release keeps it.
TEST_F(DeinitTest, SuccessRemovesTheEntryFailureKeepsIt)
{
    ASSERT_EQ(InitializeWithFakeDriver({Record("keep"), Record("drop")}), RokResultSuccess);
    void* keep = ContextOf("keep");
    void* drop = ContextOf("drop");
    zuvtest::ClearLogs();

    zuvtest::fakemld::SetDeinitResult(4);
    EXPECT_EQ(Wrapper().Deinit(keep), 4);
    zuvtest::fakemld::SetDeinitResult(0);
    EXPECT_EQ(Wrapper().Deinit(drop), RokResultSuccess);

    EXPECT_EQ(zuvtest::fakemld::DeinitCalls(), (std::vector<void*>{keep, drop}));
    EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{"Deinit failed: 4", "Removing context " + Hex(drop) +
                                                                                  " associated with model drop"}));
    zuvtest::ClearLogs();
    EXPECT_EQ(ContextOf("keep"), keep);
    EXPECT_EQ(ContextOf("drop"), nullptr);
    EXPECT_EQ(LoggedMessages()[1], "Failed to get context associated with model drop");
}

// A context the registry does not hold (the second one of a duplicate name) is still released.
TEST_F(DeinitTest, UnregisteredContextIsReleasedQuietly)
{
    ASSERT_EQ(InitializeWithFakeDriver({Record("dup"), Record("dup")}), RokResultSuccess);
    void* second = zuvtest::fakemld::InitCalls()[1].contextWritten;
    void* first  = ContextOf("dup");
    ASSERT_NE(first, second);
    zuvtest::ClearLogs();

    EXPECT_EQ(Wrapper().Deinit(second), RokResultSuccess);
    EXPECT_EQ(zuvtest::fakemld::DeinitCalls(), std::vector<void*>{second});
    EXPECT_TRUE(LoggedMessages().empty());
    EXPECT_EQ(ContextOf("dup"), first);
}

struct SharedContextCase
{
    const char*              name;
    std::vector<std::string> models; // all registered with one context, in this list order
    std::string              removedFirst;
};

class SharedContextTest : public DeinitTest, public ::testing::WithParamInterface<SharedContextCase>
{
};

// Names sharing one context: each successful Deinit removes only the first entry in ascending
// unsigned byte order, where a prefix sorts before the longer name.
TEST_P(SharedContextTest, RemovesOnlyTheFirstEntryInByteOrder)
{
    const SharedContextCase&           c      = GetParam();
    void*                              shared = zuvtest::fakemld::NewContext();
    std::vector<InitStep>              script;
    std::vector<Kren::MLDConfigParams> records;
    for (const std::string& model : c.models)
    {
        InitStep step;
        step.context = shared;
        script.push_back(step);
        records.push_back(Record(model));
    }
    zuvtest::fakemld::ScriptInit(script);
    ASSERT_EQ(InitializeWithFakeDriver(records), RokResultSuccess);
    zuvtest::ClearLogs();

    EXPECT_EQ(Wrapper().Deinit(shared), RokResultSuccess);
    EXPECT_EQ(LoggedMessages(),
              std::vector<std::string>{"Removing context " + Hex(shared) + " associated with model " + c.removedFirst});
    for (const std::string& model : c.models)
    {
        EXPECT_EQ(ContextOf(model), model == c.removedFirst ? nullptr : shared) << model;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedContextTest,
                         ::testing::Values(
                             // 0xC3 sorts after 'z' unsigned, but before it as a signed char.
                             SharedContextCase{"HighByteSortsLast", {"\xC3\xA9t\xC3\xA9", "zebra"}, "zebra"},
                             SharedContextCase{"PrefixSortsFirst", {"cam_long", "cam"}, "cam"},
                             SharedContextCase{"UpperCaseBeforeLower", {"b", "B", "a"}, "B"}),
                         zuvtest::CaseName());

// An exception out of the driver's Deinit reaches the caller with the lock released and the
// registry unchanged.
TEST_F(DeinitTest, ThrowingDeinitReleasesTheLock)
{
    void* context = InitializeOneModel();
    zuvtest::fakemld::SetDeinitThrows(true);
    EXPECT_THROW(Wrapper().Deinit(context), std::runtime_error);
    EXPECT_EQ(ContextOf("m"), context);
}

} // namespace
