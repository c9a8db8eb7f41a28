// Each hand-set network's output against an independent computation of the same operation.
//
// The reference works in double on planes of R, G, B in [0, 1]. The driver's float32
// arithmetic may round a sample that lies within a hair of a half either way, so a sample is
// right when it is within 0.5 + 1e-3 of the exact value x 255 (clamped to 0..255): exact to
// the nearest integer wherever the exact value is not a half.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_library.h"
#include "test_cases.h"

namespace
{

using enginetest::EngineTest;
using enginetest::Frame;
using enginetest::MakeParams;
using enginetest::ModelFile;
using enginetest::PatternFrame;
using Kren::BufferDims;
using Kren::MLInputChannelOrder;

// Recomputes each network's result in double precision and compares it with the driver's bytes. A
// frame becomes planes in FromFrame, is resized by Bilinear if the network expects another size,
// and then passes through the case's reference function, built from Depthwise, Mix and Bilinear.
// The same frame goes through Init and Process, and each sample must agree within the rounding
// tolerance. The planes are R, G, B whatever the order of the input bytes, so one reference serves
// both channel orders.
struct Planes
{
    int                                height = 0;
    int                                width  = 0;
    std::array<std::vector<double>, 3> c;

    Planes(int h, int w)
        : height(h)
        , width(w)
    {
        for (auto& plane : c)
        {
            plane.assign(static_cast<std::size_t>(h * w), 0.0);
        }
    }
    double& At(int channel, int y, int x)
    {
        // Rows lie one after another: with a width of 24, the sample at y = 2, x = 5 has index 53.
        // Coordinates are not checked, so callers must stay inside the plane.
        return c[static_cast<std::size_t>(channel)][static_cast<std::size_t>(y * width + x)];
    }
    double At(int channel, int y, int x) const
    {
        return c[static_cast<std::size_t>(channel)][static_cast<std::size_t>(y * width + x)];
    }
};

Planes FromFrame(const Frame& frame, BufferDims dims, MLInputChannelOrder order)
{
    Planes planes(dims.height, dims.width);
    for (int y = 0; y < dims.height; ++y)
    {
        for (int x = 0; x < dims.width; ++x)
        {
            for (int c = 0; c < 3; ++c)
            {
                // For BGR input the red plane (c = 0) reads byte 2 of the pixel and the blue plane
                // reads byte 0; green stays in the middle.
                const int source   = (order == MLInputChannelOrder::BGR) ? 2 - c : c;
                planes.At(c, y, x) = frame[static_cast<std::size_t>((y * dims.width + x) * 3 + source)] / 255.0;
            }
        }
    }
    return planes;
}

// Each channel convolved with the same 3x3 kernel, zero outside the frame, plus a bias.
Planes Depthwise(const Planes& in, const std::array<double, 9>& k, double bias)
{
    Planes out(in.height, in.width);
    for (int c = 0; c < 3; ++c)
    {
        for (int y = 0; y < in.height; ++y)
        {
            for (int x = 0; x < in.width; ++x)
            {
                double sum = bias;
                for (int dy = -1; dy <= 1; ++dy)
                {
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int sy = y + dy;
                        const int sx = x + dx;
                        // Skipping a neighbour outside the frame equals adding zero for it. At a
                        // corner only four of the nine weights count, so the blur of an all-white
                        // frame gives (4 + 2 + 2 + 1) / 16 = 9/16 there.
                        if (sy >= 0 && sy < in.height && sx >= 0 && sx < in.width)
                        {
                            // Maps the offsets to the flat kernel without flipping it: (-1, -1) is
                            // entry 0, the centre is entry 4 and (1, 1) is entry 8.
                            sum += k[static_cast<std::size_t>((dy + 1) * 3 + dx + 1)] * in.At(c, sy, sx);
                        }
                    }
                }
                out.At(c, y, x) = sum;
            }
        }
    }
    return out;
}

// out[c] = sum over k of m[c][k] * in[k]
Planes Mix(const Planes& in, const std::array<std::array<double, 3>, 3>& m)
{
    Planes out(in.height, in.width);
    for (int c = 0; c < 3; ++c)
    {
        for (int y = 0; y < in.height; ++y)
        {
            for (int x = 0; x < in.width; ++x)
            {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    // The row selects the output channel and the column the input channel.
                    sum += m[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] * in.At(k, y, x);
                }
                out.At(c, y, x) = sum;
            }
        }
    }
    return out;
}

// Source position (d + 0.5) * in / out - 0.5, clamped to the first and last sample.
void Taps(int d, int in, int out, int& i0, int& i1, double& w)
{
    // Enlarging 16 to 32, d = 1 gives 1.5 * 16 / 32 - 0.5 = 0.25, a quarter of the way from sample
    // 0 to sample 1. Halving 32 to 16, d = 0 gives 0.5, the mean of samples 0 and 1. The 0.5 also
    // keeps the division in floating point.
    double s = (d + 0.5) * in / out - 0.5;
    // Enlarging 16 to 32, d = 0 gives -0.25, which becomes 0 and so uses the first sample alone.
    s        = std::max(s, 0.0);
    i0       = std::min(static_cast<int>(std::floor(s)), in - 1);
    // At the far edge both taps are the last sample. For d = 31 of 32 the position is 15.25 and i0
    // = i1 = 15, so the weight of 0.25 changes nothing.
    i1       = std::min(i0 + 1, in - 1);
    w        = s - i0;
}

Planes Bilinear(const Planes& in, int height, int width)
{
    Planes out(height, width);
    for (int y = 0; y < height; ++y)
    {
        int    y0 = 0, y1 = 0;
        double wy = 0;
        // The vertical taps depend on the row only, so they are found once per row.
        Taps(y, in.height, height, y0, y1, wy);
        for (int x = 0; x < width; ++x)
        {
            int    x0 = 0, x1 = 0;
            double wx = 0;
            Taps(x, in.width, width, x0, x1, wx);
            for (int c = 0; c < 3; ++c)
            {
                // Interpolates along x in the two source rows first; the line for out then blends
                // those rows along y.
                const double top    = (1 - wx) * in.At(c, y0, x0) + wx * in.At(c, y0, x1);
                const double bottom = (1 - wx) * in.At(c, y1, x0) + wx * in.At(c, y1, x1);
                out.At(c, y, x)     = (1 - wy) * top + wy * bottom;
            }
        }
    }
    return out;
}

// The weights add up to 1, so a flat area away from the border keeps its value.
constexpr std::array<double, 9>                kBlur  = {1 / 16.0, 2 / 16.0, 1 / 16.0, 2 / 16.0, 4 / 16.0,
                                                         2 / 16.0, 1 / 16.0, 2 / 16.0, 1 / 16.0};
// The weights add up to 0, so a flat area away from the border yields only the bias that Edges
// adds. With 0.5 that is 127.5, where both 127 and 128 are accepted.
constexpr std::array<double, 9>                kEdges = {0, -1, 0, -1, 4, -1, 0, -1, 0};
// The first row picks blue for the red output, the last picks red for the blue output.
constexpr std::array<std::array<double, 3>, 3> kSwap  = {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
constexpr std::array<std::array<double, 3>, 3> kGrey  = {
     {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {1 / 3.0, 1 / 3.0, 1 / 3.0}, {1 / 3.0, 1 / 3.0, 1 / 3.0}}};

struct NetworkCase
{
    const char*                          name;
    const char*                          model;
    BufferDims                           in;
    BufferDims                           out;
    MLInputChannelOrder                  order;
    // Receives planes already resized to the network's input size, so it never deals with the
    // frame's own size.
    std::function<Planes(const Planes&)> reference; // from the network's input planes
    BufferDims                           net;       // the network's input size
};

using zuvtest::operator<<; // a case prints as its name

class NetworkOutput : public EngineTest, public ::testing::WithParamInterface<NetworkCase>
{
};

// Catches a wrong kernel orientation, channel order, tensor layout, scaling, rounding or
// clamping anywhere between the 8-bit frames and the network.
TEST_P(NetworkOutput, MatchesIndependentComputation)
{
    const NetworkCase& c        = GetParam();
    void*              pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile(c.model), c.in, c.out, c.order)), 0);
    ASSERT_NE(pContext, nullptr);

    // Both frames run on one context, so anything left over from the first run would spoil the
    // second.
    for (std::uint32_t seed : {1u, 2u})
    {
        const Frame in = PatternFrame(c.in, seed);
        // Filled with a non-zero value, so that samples the driver fails to write are not mistaken
        // for black.
        Frame       out(enginetest::FrameBytes(c.out), 0xa5);
        ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);

        Planes source = FromFrame(in, c.in, c.order);
        if (c.net.height != c.in.height || c.net.width != c.in.width)
        {
            source = Bilinear(source, c.net.height, c.net.width);
        }
        const Planes expected = c.reference(source);
        // These two checks come before the loops, which index the reference planes by the case's
        // output size.
        ASSERT_EQ(expected.height, c.out.height);
        ASSERT_EQ(expected.width, c.out.width);
        int wrong = 0;
        for (int y = 0; y < c.out.height; ++y)
        {
            for (int x = 0; x < c.out.width; ++x)
            {
                for (int ch = 0; ch < 3; ++ch)
                {
                    // Edges can range from -3.5 to 4.5 before scaling, so the exact value is
                    // limited to what a byte can hold.
                    const double exact = std::clamp(expected.At(ch, y, x) * 255.0, 0.0, 255.0);
                    // The channel is read without regard to c.order: the order applies to the
                    // input, and the output is R, G, B in each case.
                    const int    got   = out[static_cast<std::size_t>((y * c.out.width + x) * 3 + ch)];
                    // Each wrong sample is counted, but only the first five per seed are printed,
                    // so a wholly wrong frame does not flood the log.
                    if (std::fabs(got - exact) > 0.5 + 1e-3 && ++wrong <= 5)
                    {
                        ADD_FAILURE() << "seed " << seed << " pixel (" << y << ", " << x << ") channel " << ch
                                      << ": got " << got << ", exact " << exact;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

// This and the functions below fix the kernel, matrix or scale, giving the one-argument form that
// NetworkCase stores.
Planes Blur(const Planes& p)
{
    return Depthwise(p, kBlur, 0.0);
}
Planes Edges(const Planes& p)
{
    return Depthwise(p, kEdges, 0.5);
}
Planes Swap(const Planes& p)
{
    return Mix(p, kSwap);
}
Planes Grey(const Planes& p)
{
    return Mix(p, kGrey);
}
Planes Twice(const Planes& p)
{
    return Bilinear(p, p.height * 2, p.width * 2);
}
Planes Chain(const Planes& p)
{
    // Read from the inside out: blur, then channel swap, then doubling, so a 16x24 input becomes
    // 32x48.
    return Twice(Swap(Blur(p)));
}

const auto kRgb = MLInputChannelOrder::RGB;
const auto kBgr = MLInputChannelOrder::BGR;

// The resizing cases use unequal ratios where they can: 8x12 to 16x16 scales by 2 and 4/3, and
// 48x48 to 16x24 shrinks by 3 and 2. A mix-up of height and width would therefore show.
INSTANTIATE_TEST_SUITE_P(
    HandSet, NetworkOutput,
    ::testing::Values(NetworkCase{"Blur", "blur", {16, 16}, {16, 16}, kRgb, Blur, {16, 16}},
                      NetworkCase{"BlurBgrInput", "blur", {16, 16}, {16, 16}, kBgr, Blur, {16, 16}},
                      // Values below 0 and above 1: the clamping of the output.
                      NetworkCase{"EdgesClamped", "edges", {16, 16}, {16, 16}, kRgb, Edges, {16, 16}},
                      NetworkCase{"SwapRedBlue", "swap", {16, 16}, {16, 16}, kRgb, Swap, {16, 16}},
                      NetworkCase{"SwapBgrInput", "swap", {16, 16}, {16, 16}, kBgr, Swap, {16, 16}},
                      NetworkCase{"GreyMix", "grey", {16, 16}, {16, 16}, kRgb, Grey, {16, 16}},
                      NetworkCase{"UpscaleBilinear", "upscale", {16, 16}, {32, 32}, kRgb, Twice, {16, 16}},
                      NetworkCase{"ChainBlurSwapUpscale", "chain", {16, 24}, {32, 48}, kBgr, Chain, {16, 24}},
                      // The frame is resized to the network's input first when the sizes differ.
                      NetworkCase{"InputHalvedToNetwork", "swap", {32, 32}, {16, 16}, kRgb, Swap, {16, 16}},
                      NetworkCase{"InputEnlargedToNetwork", "grey", {8, 12}, {16, 16}, kBgr, Grey, {16, 16}},
                      NetworkCase{"ChainFromLargerFrame", "chain", {48, 48}, {32, 48}, kRgb, Chain, {16, 24}}),
    zuvtest::CaseName());

// The realistic network: it loads, runs, and gives the same bytes for the same frame.
TEST_F(EngineTest, MobileNetLikeRunsDeterministically)
{
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("mobilenet_like"), {240, 320}, {224, 224}, kBgr)), 0);
    const Frame in = PatternFrame({240, 320}, 7);
    Frame       first(enginetest::FrameBytes({224, 224}));
    Frame       second(first.size());
    ASSERT_EQ(driver_.Process(pContext, in.data(), first.data()), 0);
    ASSERT_EQ(driver_.Process(pContext, in.data(), second.data()), 0);
    EXPECT_EQ(first, second);
    // Two equal runs would also result from an output that was never written, so the bytes must
    // not all match the first one.
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), static_cast<std::ptrdiff_t>(first.size()))
        << "the output is one flat value";
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

} // namespace
