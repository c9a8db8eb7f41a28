// The log calls: switches, evaluation of arguments, and the exact lines of both outputs.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "tyxdebugprint.h"

TEST(LogCalls, Placeholder)
{
    zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK, 1);
    TYX_LOG_ERROR("value %d", 3);
    ASSERT_EQ(zuvtest::LogSystemCalls().size(), 1U);
}
