// What the reference driver writes: bilinear resize and channel order, byte for byte.
#include <cstdint>
#include <string>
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
using zuvtest::operator<<;

struct HandCase
{
    const char*         name;
    BufferDims          in;
    BufferDims          out;
    MLInputChannelOrder order;
    Frame               input;
    Frame               expected;
};

// Frames worked out on paper from the documented definition: sample d of an axis sits at
// source position (d + 0.5) * in / out - 0.5, clamped to the edge samples; weights are
// rounded to 1/2048; the blend is rounded to nearest, halves up.
const HandCase kHandCases[] = {
    // Positions 0, 0.25, 0.75 and 1 (clamped) along both axes.
    {"Up2x2To4x4Rgb",
     {2, 2},
     {4, 4},
     MLInputChannelOrder::RGB,
     {0, 10, 255, 100, 50, 0, 200, 90, 128, 40, 250, 64},
     {0,   10, 255, 25,  20,  191, 75, 40,  64, 100, 50,  0,  50,  30, 223, 59,  48,  171, 76, 83,  68, 85, 100, 16,
      150, 70, 160, 126, 103, 132, 79, 168, 76, 55,  200, 48, 200, 90, 128, 160, 130, 112, 80, 210, 80, 40, 250, 64}},
    // The same frame read as BGR: first and third channel of every output pixel trade places.
    {"Up2x2To4x4Bgr",
     {2, 2},
     {4, 4},
     MLInputChannelOrder::BGR,
     {0, 10, 255, 100, 50, 0, 200, 90, 128, 40, 250, 64},
     {255, 10, 0,   191, 20,  25,  64, 40,  75, 0,  50,  100, 223, 30, 50,  171, 48,  59,  68, 83,  76, 16, 100, 85,
      160, 70, 150, 132, 103, 126, 76, 168, 79, 48, 200, 55,  128, 90, 200, 112, 130, 160, 80, 210, 80, 64, 250, 40}},
    // Position 0.5 on both axes: each output is the mean of a 2x2 block, (sum + 2) / 4; the
    // sums 46 and 14 end in a half and go up, 5 rounds down.
    {"Down4x4To2x2Rgb",
     {4, 4},
     {2, 2},
     MLInputChannelOrder::RGB,
     {10,  0, 255, 11,  1, 255, 20, 2,   0,  21, 3,   1,  12,  0, 255, 13,  0, 254, 22, 4,   2,  23, 5,   2,
      200, 7, 9,   201, 7, 9,   0,  100, 50, 1,  101, 51, 202, 7, 9,   203, 8, 9,   2,  102, 52, 4,  103, 53},
     {12, 0, 255, 22, 4, 1, 202, 7, 9, 2, 102, 52}},
    {"Down4x4To2x2Bgr",
     {4, 4},
     {2, 2},
     MLInputChannelOrder::BGR,
     {10,  0, 255, 11,  1, 255, 20, 2,   0,  21, 3,   1,  12,  0, 255, 13,  0, 254, 22, 4,   2,  23, 5,   2,
      200, 7, 9,   201, 7, 9,   0,  100, 50, 1,  101, 51, 202, 7, 9,   203, 8, 9,   2,  102, 52, 4,  103, 53},
     {255, 0, 12, 1, 4, 22, 9, 7, 202, 52, 102, 2}},
    // Same size: every output sample lands on its source sample, nothing is blended.
    {"IdentityRgbCopies",
     {2, 3},
     {2, 3},
     MLInputChannelOrder::RGB,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
    {"IdentityBgrSwaps",
     {2, 3},
     {2, 3},
     MLInputChannelOrder::BGR,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
     {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}},
    // One row: the vertical axis is clamped to that row, horizontally pairs are averaged.
    {"Down1x4To1x2",
     {1, 4},
     {1, 2},
     MLInputChannelOrder::RGB,
     {0, 255, 9, 255, 0, 10, 30, 60, 90, 31, 61, 92},
     {128, 128, 10, 31, 61, 91}},
    // 3 to 7: fractions of 1/14 rounded to the 2048 grid (293, 1170, 878, 1755).
    {"Up1x3To1x7",
     {1, 3},
     {1, 7},
     MLInputChannelOrder::RGB,
     {0, 255, 100, 255, 0, 200, 0, 255, 7},
     {0, 255, 100, 36, 219, 114, 146, 109, 157, 255, 0, 200, 146, 109, 117, 36, 219, 35, 0, 255, 7}},
    // The first output sits 1/6 of the way from 0 to 3: exactly 0.5, which would round up to
    // 1. Its weight is 341/2048, a little under 1/6, so the driver writes 0.
    {"QuantisedWeightRoundsDown",
     {1, 4},
     {1, 3},
     MLInputChannelOrder::RGB,
     {0, 100, 7, 3, 106, 8, 50, 60, 70, 59, 0, 255},
     {0, 101, 7, 27, 83, 39, 58, 10, 224}},
    // One input row stretched to three: every output row is the same.
    {"Up1x2To3x4",
     {1, 2},
     {3, 4},
     MLInputChannelOrder::RGB,
     {0, 100, 255, 200, 60, 1},
     {0,   100, 255, 50,  90, 192, 150, 70,  65,  200, 60, 1,   0,   100, 255, 50,  90, 192,
      150, 70,  65,  200, 60, 1,   0,   100, 255, 50,  90, 192, 150, 70,  65,  200, 60, 1}},
    // A single pixel fills any output.
    {"Up1x1To2x3Bgr",
     {1, 1},
     {2, 3},
     MLInputChannelOrder::BGR,
     {9, 128, 250},
     {250, 128, 9, 250, 128, 9, 250, 128, 9, 250, 128, 9, 250, 128, 9, 250, 128, 9}},
};

class HandComputedResize : public DriverTest, public ::testing::WithParamInterface<HandCase>
{
};

// Catches a wrong sample position (corner instead of centre alignment), missing edge clamps,
// rounding down instead of to nearest, weights of another precision, and a channel swap
// applied to the wrong order or to the green channel.
TEST_P(HandComputedResize, WritesTheWorkedOutFrame)
{
    const HandCase& c = GetParam();
    ASSERT_EQ(c.input.size(), FrameBytes(c.in));
    ASSERT_EQ(c.expected.size(), FrameBytes(c.out));

    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(c.in, c.out, c.order)), mldriver::kResultSuccess);
    ASSERT_NE(pContext, nullptr);

    Frame input = c.input;
    Frame output(c.expected.size(), 0xA5);
    EXPECT_EQ(driver_.Process(pContext, input.data(), output.data()), mldriver::kResultSuccess);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(input, c.input) << "the input frame was written to";
    EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);
}

INSTANTIATE_TEST_SUITE_P(Frames, HandComputedResize, ::testing::ValuesIn(kHandCases), zuvtest::CaseName());

// A plain, slow transcription of the documented definition, one output sample at a time.
struct AxisSample
{
    std::int64_t i0;
    std::int64_t i1;
    std::int64_t weight;
};

AxisSample SampleOf(std::int64_t d, std::int64_t in, std::int64_t out)
{
    const std::int64_t one = std::int64_t{1} << mldriver::kWeightBits;
    // 2 * out * ((d + 0.5) * in / out - 0.5)
    const std::int64_t twiceOutPosition = (2 * d + 1) * in - out;
    std::int64_t       i0               = 0;
    std::int64_t       w                = 0;
    if (twiceOutPosition > 0)
    {
        i0 = twiceOutPosition / (2 * out);
        w  = ((twiceOutPosition % (2 * out)) * one + out) / (2 * out);
        if (w == one)
        {
            ++i0;
            w = 0;
        }
    }
    if (i0 >= in - 1)
    {
        return {in - 1, in - 1, 0};
    }
    return {i0, i0 + 1, w};
}

Frame ReferenceResize(const Frame& input, BufferDims in, BufferDims out, MLInputChannelOrder order)
{
    const std::int64_t one = std::int64_t{1} << mldriver::kWeightBits;
    Frame              output;
    output.reserve(FrameBytes(out));
    for (std::int64_t y = 0; y < out.height; ++y)
    {
        const AxisSample sy = SampleOf(y, in.height, out.height);
        for (std::int64_t x = 0; x < out.width; ++x)
        {
            const AxisSample sx = SampleOf(x, in.width, out.width);
            for (std::int64_t c = 0; c < 3; ++c)
            {
                const std::int64_t source = (order == MLInputChannelOrder::BGR) ? 2 - c : c;
                auto               at     = [&](std::int64_t row, std::int64_t column) {
                    return static_cast<std::int64_t>(
                        input[static_cast<std::size_t>((row * in.width + column) * 3 + source)]);
                };
                const std::int64_t top    = (one - sx.weight) * at(sy.i0, sx.i0) + sx.weight * at(sy.i0, sx.i1);
                const std::int64_t bottom = (one - sx.weight) * at(sy.i1, sx.i0) + sx.weight * at(sy.i1, sx.i1);
                const std::int64_t value = ((one - sy.weight) * top + sy.weight * bottom + one * one / 2) / (one * one);
                output.push_back(static_cast<std::uint8_t>(value));
            }
        }
    }
    return output;
}

struct SizeCase
{
    const char* name;
    BufferDims  in;
    BufferDims  out;
};

const SizeCase kSizeCases[] = {
    {"FullHdToVga", {1080, 1920}, {480, 640}},
    {"VgaToFullHd", {480, 640}, {1080, 1920}},
    {"OddPrimeSizes", {37, 53}, {20, 91}},
    {"SmallToLargeOdd", {3, 3}, {17, 11}},
    {"Identity", {5, 7}, {5, 7}},
    {"OneColumn", {7, 1}, {2, 1}},
    {"OneRowToTall", {1, 9}, {13, 4}},
    {"TallToWide", {64, 2}, {2, 64}},
};

struct ReferenceCase
{
    std::string         name;
    SizeCase            size;
    MLInputChannelOrder order;
};

std::vector<ReferenceCase> ReferenceCases()
{
    std::vector<ReferenceCase> cases;
    for (const SizeCase& size : kSizeCases)
    {
        cases.push_back({std::string(size.name) + "Rgb", size, MLInputChannelOrder::RGB});
        cases.push_back({std::string(size.name) + "Bgr", size, MLInputChannelOrder::BGR});
    }
    return cases;
}

class ResizeMatchesDefinition : public DriverTest, public ::testing::WithParamInterface<ReferenceCase>
{
};

// Catches faults of the fast path that small frames hide: row stride taken from the output
// width, column and row tables swapped for non-square frames, offsets wrapping on large
// frames, and the last row or column read past the edge.
TEST_P(ResizeMatchesDefinition, EverySampleMatches)
{
    const ReferenceCase& c     = GetParam();
    const Frame          input = PatternFrame(c.size.in, 7);

    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(c.size.in, c.size.out, c.order)), mldriver::kResultSuccess);
    Frame scratch = input;
    Frame output(FrameBytes(c.size.out), 0xA5);
    ASSERT_EQ(driver_.Process(pContext, scratch.data(), output.data()), mldriver::kResultSuccess);
    EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);

    const Frame expected = ReferenceResize(input, c.size.in, c.size.out, c.order);
    ASSERT_EQ(output.size(), expected.size());
    std::size_t mismatches = 0;
    std::size_t first      = 0;
    for (std::size_t i = 0; i < output.size(); ++i)
    {
        if (output[i] != expected[i])
        {
            first = (mismatches == 0) ? i : first;
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " (pixel " << first / 3 << ", channel " << first % 3
                              << "): " << int{output[first]} << " instead of " << int{expected[first]};
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeMatchesDefinition, ::testing::ValuesIn(ReferenceCases()), zuvtest::CaseName());

} // namespace
