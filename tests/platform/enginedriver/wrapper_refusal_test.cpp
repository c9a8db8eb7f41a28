// The engine driver's refusals through the wrapper: the driver's reason in the camera stack's
// log, just before the wrapper's own "Init failed" line for the same model.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_models.h"
#include "wrapper_fixture.h"

namespace
{

using enginetest::HostileCase;
using zuvtest::operator<<; // a case prints as its name

class WrapperRefusal : public zuvtest::WrapperTest, public ::testing::WithParamInterface<HostileCase>
{
};

// A user who sees "Init failed: 10" finds the reason on the line before it, where the
// wrapper's log goes: a reason logged elsewhere, or not at all, fails here.
TEST_P(WrapperRefusal, DriverReasonBeforeWrapperLine)
{
    const HostileCase& testCase = GetParam();
    root_.InstallDriver(ENGINEDRIVER_FILE);
    std::string                        model   = enginetest::HostileModelPath(testCase);
    std::vector<Kren::MLDConfigParams> records = {
        zuvtest::Record(model, testCase.in, testCase.out, Kren::MLRuntime::RuntimeCPU, Kren::MLInputChannelOrder::RGB)};
    EXPECT_EQ(Wrapper().Initialize(records), testCase.result);
    EXPECT_EQ(Wrapper().GetContext(model), nullptr);
    const std::vector<std::string> messages = zuvtest::LoggedMessages();
    const auto reason = std::find_if(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.rfind(enginetest::RefusalPrefix(testCase), 0) == 0 &&
               message.find(testCase.reason) != std::string::npos;
    });
    const auto wrapperLine =
        std::find(messages.begin(), messages.end(), "Init failed: " + std::to_string(testCase.result));
    ASSERT_NE(reason, messages.end()) << ::testing::PrintToString(messages);
    ASSERT_NE(wrapperLine, messages.end()) << ::testing::PrintToString(messages);
    EXPECT_EQ(wrapperLine - reason, 1) << ::testing::PrintToString(messages);
}

INSTANTIATE_TEST_SUITE_P(Families, WrapperRefusal, ::testing::ValuesIn(enginetest::HostileCases()),
                         zuvtest::CaseName());

} // namespace
