// The safety net of mldw-config: its model of the reader against what ReadConfiguration returned.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_model.h"
#include "tool_runner.h"
#include "wrapper_read.h"
#include "test_cases.h"

namespace
{

using mldwtools::ReadOutcome;

const char kFile[] = "model_path=/m/a.bin\nruntime=1\nin_width=640\nin_height=480\nout_width=320\n"
                     "out_height=240\nchannel_order=1\nmodel_path=/m/b.bin\nin_width=8\n";

struct Skew
{
    const char*                                 name;
    std::function<void(Kren::MLDConfigParams&)> change;
    const char*                                 difference;
};

using zuvtest::operator<<; // a case prints as its name

class CrossCheck : public ::testing::TestWithParam<Skew>
{
};

// Each field the wrapper returns is compared: catches a cross-check that would stay silent
// while the lint's model and the wrapper disagree about that field.
TEST_P(CrossCheck, NamesTheFieldThatDiffers)
{
    zuvtest::ScratchDir dir;
    dir.Write("t.cfg", kFile);
    const mldwtools::ConfigModel model   = mldwtools::ScanConfiguration(kFile);
    ReadOutcome                  outcome = mldwtools::ReadThroughWrapper(dir.PathOf("t.cfg"));
    ASSERT_TRUE(mldwtools::CrossCheck(model, outcome).empty()) << "the real reading agrees";

    GetParam().change(outcome.records[1]);
    const std::vector<std::string> differences = mldwtools::CrossCheck(model, outcome);
    ASSERT_EQ(differences.size(), 1U);
    EXPECT_EQ(differences[0].rfind(GetParam().difference, 0), 0U) << differences[0];
}

INSTANTIATE_TEST_SUITE_P(
    Tools, CrossCheck,
    ::testing::Values(
        Skew{"name", [](Kren::MLDConfigParams& p) { p.mlModelName += " "; }, "record 1 mlModelName"},
        Skew{"runtime", [](Kren::MLDConfigParams& p) { p.mlInferenceRuntime = Kren::MLRuntime::RuntimeGPU; },
             "record 1 mlInferenceRuntime"},
        Skew{"in_height", [](Kren::MLDConfigParams& p) { p.inBufDims.height = 1; }, "record 1 inBufDims.height"},
        Skew{"in_width", [](Kren::MLDConfigParams& p) { p.inBufDims.width = 1; }, "record 1 inBufDims.width"},
        Skew{"out_height", [](Kren::MLDConfigParams& p) { p.outBufDims.height = 1; }, "record 1 outBufDims.height"},
        Skew{"out_width", [](Kren::MLDConfigParams& p) { p.outBufDims.width = 1; }, "record 1 outBufDims.width"},
        Skew{"channel_order", [](Kren::MLDConfigParams& p) { p.mlInputChannelOrder = Kren::MLInputChannelOrder::RGB; },
             "record 1 mlInputChannelOrder"}),
    zuvtest::CaseName());

// Catches a cross-check that misses a record too many or too few, or an exception the lint
// did not foresee.
TEST(CrossCheckOutcome, CountAndExceptionAreCompared)
{
    const mldwtools::ConfigModel model = mldwtools::ScanConfiguration(kFile);
    ReadOutcome                  fewer;
    fewer.records.resize(1);
    EXPECT_EQ(mldwtools::CrossCheck(model, fewer).size(), 1U);

    ReadOutcome thrown;
    thrown.kind = ReadOutcome::Kind::InvalidArgument;
    ASSERT_EQ(mldwtools::CrossCheck(model, thrown).size(), 1U);
    EXPECT_NE(mldwtools::CrossCheck(model, thrown)[0].find("threw std::invalid_argument"), std::string::npos);

    const mldwtools::ConfigModel failing = mldwtools::ScanConfiguration("model_path=a\nin_width=99999999999\n");
    thrown.kind                          = ReadOutcome::Kind::OutOfRange;
    EXPECT_TRUE(mldwtools::CrossCheck(failing, thrown).empty());
    thrown.kind = ReadOutcome::Kind::InvalidArgument;
    EXPECT_EQ(mldwtools::CrossCheck(failing, thrown).size(), 1U);
}

} // namespace
