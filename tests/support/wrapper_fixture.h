// Shared set-up of wrapper tests: a fresh process, a device root, the fake driver, log capture.
#ifndef ZUVTEST_WRAPPER_FIXTURE_H
#define ZUVTEST_WRAPPER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_root.h"
#include "fake_driver_control.h"
#include "krenmldriverinterface.h"
#include "log_capture.h"
#include "log_expectations.h"
#include "params_printing.h"
#include "test_cases.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"

namespace zuvtest
{

inline Kren::MLDConfigParams Record(const std::string& name, Kren::BufferDims in = {480, 640},
                                    Kren::BufferDims          out     = {240, 320},
                                    Kren::MLRuntime           runtime = Kren::MLRuntime::RuntimeCPU,
                                    Kren::MLInputChannelOrder order   = Kren::MLInputChannelOrder::BGR)
{
    return Kren::MLDConfigParams{name, runtime, in, out, order};
}

inline std::vector<Kren::MLDConfigParams> NumberedRecords(std::size_t count)
{
    std::vector<Kren::MLDConfigParams> records;
    for (std::size_t i = 0; i < count; ++i)
    {
        records.push_back(Record("model-" + std::to_string(i)));
    }
    return records;
}

// The wrapper is one object per process and cannot be reset, so every test that uses it
// needs a process of its own. CTest runs each test case separately; running a whole test
// binary at once is refused here rather than letting later tests see earlier state.
class WrapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int testsInThisProcess = 0;
        ASSERT_EQ(++testsInThisProcess, 1)
            << "each wrapper test needs a fresh process: run it through ctest or with --gtest_filter";
        zuvtest::fakemld::Reset();
        SetLogSwitches(TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 1);
        ClearLogs();
    }

    static MLDWrapper& Wrapper()
    {
        return *MLDWrapper::GetInstance();
    }

    // Installs the full fake driver and initialises the given records.
    RokResult InitializeWithFakeDriver(std::vector<Kren::MLDConfigParams> records)
    {
        root_.InstallDriver(FAKEMLD_FULL);
        return Wrapper().Initialize(records);
    }

    // The starting point of most Process and Deinit tests: one model initialised on the full
    // fake driver, its context, and the logs of getting there cleared. Null if that failed.
    VOID* InitializeOneModel(const std::string& name = "m")
    {
        EXPECT_EQ(InitializeWithFakeDriver({Record(name)}), RokResultSuccess);
        VOID* pContext = ContextOf(name);
        EXPECT_NE(pContext, nullptr) << name;
        ClearLogs();
        return pContext;
    }

    static VOID* ContextOf(std::string name)
    {
        return Wrapper().GetContext(name);
    }

    DeviceRoot root_;
};

inline std::string Hex(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

} // namespace zuvtest

#endif // ZUVTEST_WRAPPER_FIXTURE_H
