/*
 * Checks only that MLDWrapper::GetInstance() returns a non-null pointer.
 */
#include <gtest/gtest.h>
#include "tyxmldwrapper.h"
TEST(Registry, Placeholder) { EXPECT_NE(MLDWrapper::GetInstance(), nullptr); }
