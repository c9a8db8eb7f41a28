// Initialize: storing the list, loading and binding the driver, and the per-model Init loop.
#include <dlfcn.h>

#include <new>
#include <stdexcept>

#include <ostream>

#include "log_expectations.h"
#include "wrapper_fixture.h"

namespace
{

using zuvtest::fakemld::InitStep;
using zuvtest::Hex;
using zuvtest::LoggedMessages;
using zuvtest::Record;
using zuvtest::WrapperTest;
using zuvtest::operator<<;

class InitializeTest : public WrapperTest
{
protected:
    // The loader's own text for this device root's driver file, as the wrapper should report it.
    static std::string LoadErrorText()
    {
        void* pHandle = dlopen(zuvtest::kDriverDevicePath, RTLD_NOW);
        EXPECT_EQ(pHandle, nullptr);
        return dlerror();
    }

    static std::string LookupErrorText(const char* pSymbol)
    {
        void* pHandle = dlopen(zuvtest::kDriverDevicePath, RTLD_NOW);
        EXPECT_NE(pHandle, nullptr);
        (void)dlsym(pHandle, pSymbol);
        std::string text = dlerror();
        dlclose(pHandle);
        return text;
    }

    static std::string Adding(void* pContext, const std::string& name)
    {
        return "Adding context " + Hex(pContext) + " associated with model " + name;
    }
};

// A missing driver stores the list all the same and reports the loader's own text in both outputs.
TEST_F(InitializeTest, MissingLibraryStoresListAndReportsLoaderText)
{
    auto records = std::vector<Kren::MLDConfigParams>{Record("a"), Record("b")};
    EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);

    const std::string loaderText = LoadErrorText();
    ASSERT_NE(loaderText.find("No such file"), std::string::npos) << loaderText;
    const std::string expected = "dlopen failed /usr/lib/camera/components/libmldriver.so.0, error " + loaderText;
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{expected});
    const auto sys = zuvtest::SyslogCalls();
    ASSERT_EQ(sys.size(), 1U);
    EXPECT_NE(sys[0].line.find(" Initialize() " + expected + "\n"), std::string::npos) << sys[0].line;

    EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
    EXPECT_EQ(Wrapper().init_func, nullptr);
    Kren::MLDConfigParams got{};
    Wrapper().GetParams(1, got);
    EXPECT_EQ(got.mlModelName, "b");
}

// With error logging off, the loader's error state is the caller's to read.
TEST_F(InitializeTest, LoaderTextIsNotConsumedWhileErrorsAreOff)
{
    zuvtest::SetLogSwitches(0, 1);
    std::vector<Kren::MLDConfigParams> records;
    EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);
    EXPECT_TRUE(zuvtest::LogSystemCalls().empty());
    EXPECT_TRUE(zuvtest::SyslogCalls().empty());
    const char* pText = dlerror();
    ASSERT_NE(pText, nullptr);
    EXPECT_NE(std::string(pText).find("libmldriver.so.0"), std::string::npos);
}

struct MissingSymbolCase
{
    const char* name;
    const char* driverFile;
    const char* missingSymbol;
    bool        initBound;
    bool        processBound;
    bool        deinitBound;
};

class MissingSymbolTest : public InitializeTest, public ::testing::WithParamInterface<MissingSymbolCase>
{
};

// All three lookups are made; the log shows which ones failed and the loader's text for the
// missing symbol, also where a later lookup succeeded and cleared the loader's error state.
TEST_P(MissingSymbolTest, ReportsEachLookupAndInitialisesNothing)
{
    const MissingSymbolCase& c = GetParam();
    root_.InstallDriver(c.driverFile);
    auto records = std::vector<Kren::MLDConfigParams>{Record("a")};
    EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);

    EXPECT_EQ(Wrapper().init_func != nullptr, c.initBound);
    EXPECT_EQ(Wrapper().process_func != nullptr, c.processBound);
    EXPECT_EQ(Wrapper().deinit_func != nullptr, c.deinitBound);
    const std::string expected = "dlsym failed: " + Hex(reinterpret_cast<void*>(Wrapper().init_func)) + ", " +
                                 Hex(reinterpret_cast<void*>(Wrapper().process_func)) + ", " +
                                 Hex(reinterpret_cast<void*>(Wrapper().deinit_func)) +
                                 " error: " + LookupErrorText(c.missingSymbol);
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{expected});
    ASSERT_EQ(zuvtest::SyslogCalls().size(), 1U);
    EXPECT_NE(zuvtest::SyslogCalls()[0].line.find(expected), std::string::npos);
    EXPECT_NE(expected.find(std::string("undefined symbol: ") + c.missingSymbol), std::string::npos) << expected;

    EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
    Kren::MLDConfigParams got{};
    Wrapper().GetParams(0, got);
    EXPECT_EQ(got.mlModelName, "a") << "the list is stored before the load";
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, MissingSymbolTest,
    ::testing::Values(MissingSymbolCase{"NoInit", FAKEMLD_WITHOUT_INIT, "Init", false, true, true},
                      MissingSymbolCase{"NoProcess", FAKEMLD_WITHOUT_PROCESS, "Process", true, false, true},
                      MissingSymbolCase{"NoDeinit", FAKEMLD_WITHOUT_DEINIT, "Deinit", true, true, false}),
    zuvtest::CaseName());

// An empty list binds the driver, calls nothing, logs nothing and empties the stored list.
TEST_F(InitializeTest, EmptyListBindsAndStoresNothing)
{
    ASSERT_EQ(InitializeWithFakeDriver({Record("earlier")}), RokResultSuccess);
    zuvtest::ClearLogs();
    zuvtest::fakemld::Reset();

    std::vector<Kren::MLDConfigParams> empty;
    EXPECT_EQ(Wrapper().Initialize(empty), RokResultSuccess);
    EXPECT_NE(Wrapper().init_func, nullptr);
    EXPECT_NE(Wrapper().process_func, nullptr);
    EXPECT_NE(Wrapper().deinit_func, nullptr);
    EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
    EXPECT_TRUE(LoggedMessages().empty());

    Kren::MLDConfigParams got{};
    Wrapper().GetParams(0, got);
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{"Invalid index 0"});
}

struct InitResultsCase
{
    const char*      name;
    std::vector<int> results;
    int              returned;
};

class InitResultsTest : public InitializeTest, public ::testing::WithParamInterface<InitResultsCase>
{
};

// A failed Init is logged and skipped; the call returns the last record's result.
TEST_P(InitResultsTest, RegistersSuccessesAndReturnsTheLastResult)
{
    const InitResultsCase&             c = GetParam();
    std::vector<InitStep>              script;
    std::vector<Kren::MLDConfigParams> records;
    for (size_t i = 0; i < c.results.size(); ++i)
    {
        script.push_back(InitStep{c.results[i]});
        records.push_back(Record("m" + std::to_string(i)));
    }
    zuvtest::fakemld::ScriptInit(script);
    EXPECT_EQ(InitializeWithFakeDriver(records), c.returned);

    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), c.results.size());
    std::vector<std::string> expectedLog;
    for (size_t i = 0; i < c.results.size(); ++i)
    {
        if (c.results[i] == 0)
        {
            expectedLog.push_back(Adding(calls[i].contextWritten, "m" + std::to_string(i)));
        }
        else
        {
            expectedLog.push_back("Init failed: " + std::to_string(c.results[i]));
        }
    }
    EXPECT_EQ(LoggedMessages(), expectedLog);
    for (size_t i = 0; i < c.results.size(); ++i)
    {
        EXPECT_EQ(ContextOf("m" + std::to_string(i)), c.results[i] == 0 ? calls[i].contextWritten : nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, InitResultsTest,
                         ::testing::Values(InitResultsCase{"MiddleFails", {0, 7, 0}, 0},
                                           InitResultsCase{"LastFails", {0, 0, 7}, 7},
                                           InitResultsCase{"AllFail", {1, -2, 3}, 3},
                                           InitResultsCase{"Single", {0}, 0}),
                         zuvtest::CaseName());

// Init may succeed without a context: nothing is registered and nothing is logged.
TEST_F(InitializeTest, SuccessWithoutContextRegistersNothing)
{
    zuvtest::fakemld::ScriptInit({InitStep{0, false}});
    EXPECT_EQ(InitializeWithFakeDriver({Record("quiet")}), RokResultSuccess);
    EXPECT_TRUE(LoggedMessages().empty());
    EXPECT_EQ(ContextOf("quiet"), nullptr);
    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].contextOnEntry, nullptr) << "the context slot is cleared before each Init";
}

// The first context under a name stays; a later one for the same name is logged but not kept.
TEST_F(InitializeTest, DuplicateNamesKeepTheFirstContext)
{
    EXPECT_EQ(InitializeWithFakeDriver({Record("same"), Record("same")}), RokResultSuccess);
    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), 2U);
    ASSERT_NE(calls[0].contextWritten, calls[1].contextWritten);
    EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{Adding(calls[0].contextWritten, "same"),
                                                          Adding(calls[1].contextWritten, "same")}));
    EXPECT_EQ(calls[1].contextOnEntry, nullptr);
    EXPECT_EQ(ContextOf("same"), calls[0].contextWritten);
}

// A second Initialize calls every Init again but leaves the earlier contexts registered.
TEST_F(InitializeTest, SecondCallKeepsEarlierContexts)
{
    const std::vector<Kren::MLDConfigParams> records{Record("a"), Record("b")};
    ASSERT_EQ(InitializeWithFakeDriver(records), RokResultSuccess);
    auto first = zuvtest::fakemld::InitCalls();
    zuvtest::ClearLogs();
    zuvtest::fakemld::ScriptInit({InitStep{}, InitStep{}, InitStep{}, InitStep{9}});

    auto again = records;
    EXPECT_EQ(Wrapper().Initialize(again), 9);
    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{Adding(calls[2].contextWritten, "a"), "Init failed: 9"}));
    EXPECT_EQ(ContextOf("a"), first[0].contextWritten);
    EXPECT_EQ(ContextOf("b"), first[1].contextWritten);
}

// Every field reaches the driver as the record holds it, out-of-range values included, and
// whatever the driver does to its copy stays out of the stored list.
TEST_F(InitializeTest, DriverGetsAnExactCopyItMayChange)
{
    const auto odd = Record("odd name = \"x\"", {-5, 0}, {2147483647, -2147483647 - 1}, static_cast<Kren::MLRuntime>(7),
                            static_cast<Kren::MLInputChannelOrder>(7));
    const auto plain =
        Record("plain", {1080, 1920}, {480, 640}, Kren::MLRuntime::RuntimeDSP, Kren::MLInputChannelOrder::RGB);
    InitStep scribble;
    scribble.mutateCopy = true;
    zuvtest::fakemld::ScriptInit({scribble, scribble});
    std::vector<Kren::MLDConfigParams> records{odd, plain};
    root_.InstallDriver(FAKEMLD_FULL);
    ASSERT_EQ(Wrapper().Initialize(records), RokResultSuccess);

    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].params, odd);
    EXPECT_EQ(calls[1].params, plain);
    EXPECT_EQ(records[0], odd) << "the caller's list is only read";

    Kren::MLDConfigParams stored{};
    Wrapper().GetParams(0, stored);
    EXPECT_EQ(stored, odd);
    EXPECT_NE(ContextOf("odd name = \"x\""), nullptr) << "registered under the stored name, not the scribbled one";
    EXPECT_EQ(ContextOf("scribbled by the driver"), nullptr);
}

struct ListLengthCase
{
    const char* name;
    std::size_t records;
    RokResult   returned;
};

class ListLengthTest : public InitializeTest, public ::testing::WithParamInterface<ListLengthCase>
{
};

// Up to the 255 records that the 8-bit model index can count, every record is initialised once
// in list order. Beyond that the call still returns, initialises no record twice, and says which
// records got no context instead of leaving them out silently; the whole list is stored.
TEST_P(ListLengthTest, InitialisesAtMostTheFirst255InOrder)
{
    const ListLengthCase& c = GetParam();
    EXPECT_EQ(InitializeWithFakeDriver(zuvtest::NumberedRecords(c.records)), c.returned);
    const auto calls = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(calls.size(), 255U);
    for (size_t i = 0; i < calls.size(); ++i)
    {
        ASSERT_EQ(calls[i].params.mlModelName, "model-" + std::to_string(i));
    }

    const auto messages = LoggedMessages();
    EXPECT_NE(ContextOf("model-254"), nullptr);
    if (c.records > 255)
    {
        ASSERT_EQ(messages.size(), 256U);
        EXPECT_EQ(messages[0], "Too many models: " + std::to_string(c.records) +
                                   " records, only the first 255 are initialised, from model-255 on none");
        EXPECT_TRUE(zuvtest::LogCallIs(
            zuvtest::LogSystemCalls()[0],
            {zuvtest::LogLevel::Error, "Initialize",
             "Too many models: %zu records, only the first %zu are initialised, from %s on none", messages[0]}));
        EXPECT_EQ(ContextOf("model-255"), nullptr);

        Kren::MLDConfigParams got{};
        Wrapper().GetParams(255, got);
        EXPECT_EQ(got.mlModelName, "model-255") << "the whole list is stored";
    }
    else
    {
        EXPECT_EQ(messages.size(), 255U) << "one registry notice per context";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ListLengthTest,
                         ::testing::Values(ListLengthCase{"Largest", 255, RokResultSuccess},
                                           ListLengthCase{"TooLong", 300, RokResultEInvalidPointer}),
                         zuvtest::CaseName());

// An exception out of the driver's Init reaches the caller with the lock released and the
// contexts created before it registered.
TEST_F(InitializeTest, ThrowingInitReleasesTheLock)
{
    InitStep throwing;
    throwing.throwError = true;
    zuvtest::fakemld::ScriptInit({InitStep{}, throwing, InitStep{}});
    EXPECT_THROW(InitializeWithFakeDriver({Record("a"), Record("b"), Record("c")}), std::runtime_error);

    EXPECT_EQ(zuvtest::fakemld::InitCalls().size(), 2U);
    EXPECT_EQ(ContextOf("a"), zuvtest::fakemld::InitCalls()[0].contextWritten) << "GetContext takes the lock again";
    EXPECT_EQ(ContextOf("c"), nullptr);
    Kren::MLDConfigParams got{};
    Wrapper().GetParams(2, got);
    EXPECT_EQ(got.mlModelName, "c");
}

} // namespace
