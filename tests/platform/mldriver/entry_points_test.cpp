// The reference driver's entry points: what Init refuses, null pointers, and threads.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_library.h"
#include "test_cases.h"

namespace
{

using mldtest::DriverTest;
using mldtest::Frame;
using mldtest::FrameBytes;
using mldtest::MakeParams;
using mldtest::PatternFrame;
using Kren::BufferDims;
using Kren::MLInputChannelOrder;
using Kren::MLRuntime;
using zuvtest::operator<<;

Kren::MLDConfigParams ValidParams()
{
    return MakeParams({4, 6}, {2, 3}, MLInputChannelOrder::BGR);
}

struct RejectCase
{
    const char*           name;
    Kren::MLDConfigParams params;
    int                   expected;
};

template <typename Edit>
Kren::MLDConfigParams Edited(Edit edit)
{
    Kren::MLDConfigParams params = ValidParams();
    edit(params);
    return params;
}

const std::vector<RejectCase>& RejectCases()
{
    using P                                    = Kren::MLDConfigParams;
    static const std::vector<RejectCase> cases = {
        {"RuntimeDsp", Edited([](P& p) { p.mlInferenceRuntime = MLRuntime::RuntimeDSP; }),
         mldriver::kResultUnsupportedRuntime},
        {"RuntimeGpu", Edited([](P& p) { p.mlInferenceRuntime = MLRuntime::RuntimeGPU; }),
         mldriver::kResultUnsupportedRuntime},
        {"RuntimeUnknown", Edited([](P& p) { p.mlInferenceRuntime = static_cast<MLRuntime>(7); }),
         mldriver::kResultUnsupportedRuntime},
        {"ChannelOrderUnknown", Edited([](P& p) { p.mlInputChannelOrder = static_cast<MLInputChannelOrder>(7); }),
         mldriver::kResultUnknownChannelOrder},
        {"ChannelOrderNegative", Edited([](P& p) { p.mlInputChannelOrder = static_cast<MLInputChannelOrder>(-1); }),
         mldriver::kResultUnknownChannelOrder},
        {"InputHeightZero", Edited([](P& p) { p.inBufDims.height = 0; }), mldriver::kResultInvalidDimensions},
        {"InputWidthNegative", Edited([](P& p) { p.inBufDims.width = -1; }), mldriver::kResultInvalidDimensions},
        {"OutputHeightNegative", Edited([](P& p) { p.outBufDims.height = INT32_MIN; }),
         mldriver::kResultInvalidDimensions},
        {"OutputWidthZero", Edited([](P& p) { p.outBufDims.width = 0; }), mldriver::kResultInvalidDimensions},
        // A value-initialised record: the all-zero record a configuration without sizes yields.
        {"ValueInitialisedRecord", Kren::MLDConfigParams{}, mldriver::kResultInvalidDimensions},
        // 3 * 32768 * 32768 bytes is 3 GiB.
        {"InputOver2GiB", Edited([](P& p) {
             p.inBufDims = {32768, 32768};
         }),
         mldriver::kResultBufferTooLarge},
        {"InputOneByteOver2GiB", Edited([](P& p) {
             p.inBufDims = {1, 715827883};
         }),
         mldriver::kResultBufferTooLarge},
        // Its byte count overflows 32 and would wrap a 32-bit size_t several times over.
        {"OutputLargestDims", Edited([](P& p) {
             p.outBufDims = {INT32_MAX, INT32_MAX};
         }),
         mldriver::kResultBufferTooLarge},
        // The runtime is looked at before anything else, the sizes last.
        {"RuntimeBeforeOrder", Edited([](P& p) {
             p.mlInferenceRuntime  = MLRuntime::RuntimeGPU;
             p.mlInputChannelOrder = static_cast<MLInputChannelOrder>(9);
             p.inBufDims           = {0, 0};
         }),
         mldriver::kResultUnsupportedRuntime},
        {"OrderBeforeDimensions", Edited([](P& p) {
             p.mlInputChannelOrder = static_cast<MLInputChannelOrder>(9);
             p.inBufDims           = {0, 0};
         }),
         mldriver::kResultUnknownChannelOrder},
        {"SignBeforeSize", Edited([](P& p) {
             p.inBufDims  = {INT32_MAX, INT32_MAX};
             p.outBufDims = {-2, 5};
         }),
         mldriver::kResultInvalidDimensions},
    };
    return cases;
}

class InitRejects : public DriverTest, public ::testing::WithParamInterface<RejectCase>
{
};

// Catches a record the driver cannot run being accepted (and later misread), a refusal
// reported under the wrong code, and a failed Init writing something to the context slot.
TEST_P(InitRejects, WithItsCodeAndLeavesTheSlotAlone)
{
    int   marker   = 0;
    void* pContext = &marker;
    EXPECT_EQ(driver_.Init(&pContext, GetParam().params), GetParam().expected);
    EXPECT_EQ(pContext, &marker);
}

INSTANTIATE_TEST_SUITE_P(Records, InitRejects, ::testing::ValuesIn(RejectCases()), zuvtest::CaseName());

// Catches a limit that is off by one or too tight: up to 2 GiB of input is accepted. The
// input size costs the context nothing, so this runs without touching 2 GiB of memory.
TEST_F(DriverTest, InitAcceptsTheLargestInputWithinTheLimit)
{
    // 3 * 715827882 = 2^31 - 2, the largest pixel count of one row within the limit.
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams({1, 715827882}, {1, 1}, MLInputChannelOrder::RGB)),
              mldriver::kResultSuccess);
    EXPECT_NE(pContext, nullptr);
    EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);
}

// Catches Init dereferencing a null slot instead of refusing, whatever the record holds.
TEST_F(DriverTest, InitWithNullSlotIsRefused)
{
    EXPECT_EQ(driver_.Init(nullptr, ValidParams()), mldriver::kResultNullPointer);
    EXPECT_EQ(driver_.Init(nullptr, Kren::MLDConfigParams{}), mldriver::kResultNullPointer);
}

// Catches contexts that share storage: two contexts of different sizes must each keep their
// own tables, whichever is released first.
TEST_F(DriverTest, ContextsAreIndependent)
{
    void* pSmall = nullptr;
    void* pLarge = nullptr;
    ASSERT_EQ(driver_.Init(&pSmall, MakeParams({2, 2}, {1, 1}, MLInputChannelOrder::RGB)), mldriver::kResultSuccess);
    ASSERT_EQ(driver_.Init(&pLarge, MakeParams({2, 2}, {2, 2}, MLInputChannelOrder::BGR)), mldriver::kResultSuccess);
    ASSERT_NE(pSmall, pLarge);

    Frame input{0, 10, 20, 4, 14, 24, 8, 18, 28, 12, 22, 32};
    ASSERT_EQ(driver_.Deinit(pSmall), mldriver::kResultSuccess);
    Frame output(12);
    ASSERT_EQ(driver_.Process(pLarge, input.data(), output.data()), mldriver::kResultSuccess);
    EXPECT_EQ(output, (Frame{20, 10, 0, 24, 14, 4, 28, 18, 8, 32, 22, 12}));
    EXPECT_EQ(driver_.Deinit(pLarge), mldriver::kResultSuccess);
}

struct NullCase
{
    const char* name;
    bool        context;
    bool        in;
    bool        out;
};

class ProcessWithNull : public DriverTest, public ::testing::WithParamInterface<NullCase>
{
};

// Catches Process dereferencing a null pointer, or writing a partial frame before noticing.
TEST_P(ProcessWithNull, IsRefusedAndWritesNothing)
{
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, ValidParams()), mldriver::kResultSuccess);
    Frame input = PatternFrame({4, 6}, 3);
    Frame output(FrameBytes({2, 3}), 0xA5);

    const NullCase& c = GetParam();
    EXPECT_EQ(
        driver_.Process(c.context ? pContext : nullptr, c.in ? input.data() : nullptr, c.out ? output.data() : nullptr),
        mldriver::kResultNullPointer);
    EXPECT_EQ(output, Frame(FrameBytes({2, 3}), 0xA5));
    EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);
}

INSTANTIATE_TEST_SUITE_P(Pointers, ProcessWithNull,
                         ::testing::Values(NullCase{"NullContext", false, true, true},
                                           NullCase{"NullInput", true, false, true},
                                           NullCase{"NullOutput", true, true, false},
                                           NullCase{"AllNull", false, false, false}),
                         zuvtest::CaseName());

// Catches Deinit freeing a null pointer's "context" or crashing on it.
TEST_F(DriverTest, DeinitWithNullIsRefused)
{
    EXPECT_EQ(driver_.Deinit(nullptr), mldriver::kResultNullPointer);
}

// Catches per-call scratch space kept in the context or in the library: threads that
// process at the same time would then mix their frames. Run each way the wrapper allows:
// one context per thread, and one context shared by all threads.
class ConcurrentProcess : public DriverTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ConcurrentProcess, EveryThreadGetsTheSingleThreadedFrame)
{
    const bool       shareContext = GetParam();
    const BufferDims in{270, 480};
    const BufferDims out{120, 160};
    constexpr int    kThreads = 8;
    constexpr int    kRounds  = 25;

    const Kren::MLDConfigParams params   = MakeParams(in, out, MLInputChannelOrder::BGR);
    void*                       pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, params), mldriver::kResultSuccess);

    // Every thread works on a frame of its own, so the outputs differ between threads.
    std::vector<Frame> inputs;
    std::vector<Frame> expected;
    for (int t = 0; t < kThreads; ++t)
    {
        inputs.push_back(PatternFrame(in, static_cast<std::uint32_t>(100 + t)));
        expected.emplace_back(FrameBytes(out));
        ASSERT_EQ(driver_.Process(pContext, inputs.back().data(), expected.back().data()), mldriver::kResultSuccess);
    }

    std::vector<void*> contexts(kThreads, pContext);
    if (!shareContext)
    {
        for (void*& pOwn : contexts)
        {
            pOwn = nullptr;
            ASSERT_EQ(driver_.Init(&pOwn, params), mldriver::kResultSuccess);
        }
    }

    std::vector<int>         failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            const std::size_t i = static_cast<std::size_t>(t);
            Frame             output(FrameBytes(out));
            for (int round = 0; round < kRounds; ++round)
            {
                std::fill(output.begin(), output.end(), std::uint8_t{0});
                if ((driver_.Process(contexts[i], inputs[i].data(), output.data()) != mldriver::kResultSuccess) ||
                    (output != expected[i]))
                {
                    ++failures[i];
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

    if (!shareContext)
    {
        for (void* pOwn : contexts)
        {
            EXPECT_EQ(driver_.Deinit(pOwn), mldriver::kResultSuccess);
        }
    }
    EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);
}

INSTANTIATE_TEST_SUITE_P(Contexts, ConcurrentProcess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "SharedContext" : "ContextPerThread");
                         });

} // namespace
