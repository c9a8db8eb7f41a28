// Frame conversions of the engine driver, fused into one pass each way and free of allocation.
//
// The arithmetic is that of OpenCV's convertTo and resize (INTER_LINEAR) on float samples,
// which the driver used to call one after the other: the same float products and sums in the
// same order, so that a frame gives the same tensor bit for bit. That is why a sample is
// scaled by the float nearest 1/255 rather than divided by 255, why the vertical weights are
// not reset at the first and last row while the horizontal ones are, and why an exact halving
// of both sides sums four samples: OpenCV's resize switches to its area path there. This file
// is compiled without the compiler's own contraction of products and sums into fused
// multiply-adds; where OpenCV fuses them (the resize on arm64) the code says so.
#include "frame_convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace enginedriver
{
namespace
{

constexpr int kChannels = 3;

constexpr std::array<float, 256> MakeUnitTable()
{
    std::array<float, 256> table{};
    const auto             scale = static_cast<float>(1.0 / 255.0);
    for (std::size_t v = 0; v < table.size(); ++v)
    {
        table[v] = static_cast<float>(v) * scale;
    }
    return table;
}

constexpr std::array<float, 256> kUnit = MakeUnitTable();

// Source position of output sample d on an axis of `source` samples resized to `target`.
float SourcePosition(int d, double scale)
{
    return static_cast<float>((d + 0.5) * scale - 0.5);
}

// x 255, rounded to nearest with ties to even, in 0..255. Adding and taking away 2^23 rounds a
// float in [0, 2^23) to an integer in the current (default: nearest-even) mode, as OpenCV's
// conversion does, without a call into libm.
std::uint8_t Quantise(float value)
{
    float scaled           = value * 255.0F;
    scaled                 = (scaled > 0.0F) ? scaled : 0.0F; // also NaN
    scaled                 = (scaled < 255.0F) ? scaled : 255.0F;
    constexpr float kRound = 8388608.0F;
    return static_cast<std::uint8_t>(static_cast<int>((scaled + kRound) - kRound));
}

// Quantise on four samples at once (GCC's and Clang's vector types), with the same result:
// the clamps as bit masks, so that NaN gives 0 as it does there.
using Vector4 = float __attribute__((vector_size(16)));
using Lanes4  = std::int32_t __attribute__((vector_size(16)));

Lanes4 Quantise4(Vector4 value)
{
    constexpr Vector4 kZero      = {0.0F, 0.0F, 0.0F, 0.0F};
    constexpr Vector4 kWhite     = {255.0F, 255.0F, 255.0F, 255.0F};
    constexpr Vector4 kRound     = {8388608.0F, 8388608.0F, 8388608.0F, 8388608.0F};
    constexpr Lanes4  kWhiteBits = {0x437F0000, 0x437F0000, 0x437F0000, 0x437F0000}; // 255.0F
    Vector4           scaled     = value * kWhite;
    const Lanes4      above      = scaled > kZero; // false for NaN
    scaled                       = reinterpret_cast<Vector4>(reinterpret_cast<Lanes4>(scaled) & above);
    const Lanes4 below           = scaled < kWhite;
    scaled = reinterpret_cast<Vector4>((reinterpret_cast<Lanes4>(scaled) & below) | (kWhiteBits & ~below));
    return __builtin_convertvector((scaled + kRound) - kRound, Lanes4);
}

// One tap pair of the resize, a * wa + b * wb, rounded as OpenCV's resize rounds it: its arm64
// build fuses the first product into the sum (one rounding less), its x86_64 build does not.
inline float Blend(float a, float wa, float b, float wb)
{
#if defined(__aarch64__)
    return std::fma(a, wa, b * wb);
#else
    return a * wa + b * wb;
#endif
}

} // namespace

void InputConverter::Prepare(int inWidth, int inHeight, int netWidth, int netHeight, bool swapRedBlue)
{
    inWidth_     = inWidth;
    inHeight_    = inHeight;
    netWidth_    = netWidth;
    netHeight_   = netHeight;
    swapRedBlue_ = swapRedBlue;
    xOffset_.clear();
    xWeight_.clear();
    yRow_.clear();
    yWeight_.clear();
    rows_.clear();
    rowHeld_[0] = -1;
    rowHeld_[1] = -1;
    if ((inWidth == netWidth) && (inHeight == netHeight))
    {
        return;
    }
    if ((inWidth == 2 * netWidth) && (inHeight == 2 * netHeight))
    {
        return;
    }

    const double scaleX  = 1.0 / (static_cast<double>(netWidth) / inWidth);
    const double scaleY  = 1.0 / (static_cast<double>(netHeight) / inHeight);
    const auto   samples = static_cast<std::size_t>(netWidth) * kChannels;
    xOffset_.resize(static_cast<std::size_t>(netWidth));
    xWeight_.resize(static_cast<std::size_t>(netWidth) * 2);
    pixelEnd_ = netWidth;
    for (int dx = 0; dx < netWidth; ++dx)
    {
        float fx = SourcePosition(dx, scaleX);
        int   sx = static_cast<int>(std::floor(fx));
        fx -= static_cast<float>(sx);
        if (sx < 0)
        {
            fx = 0.0F;
            sx = 0;
        }
        if (sx + 1 >= inWidth)
        {
            pixelEnd_ = std::min(pixelEnd_, dx);
            if (sx >= inWidth - 1)
            {
                fx = 0.0F;
                sx = inWidth - 1;
            }
        }
        const auto i        = static_cast<std::size_t>(dx);
        xOffset_[i]         = sx * kChannels;
        xWeight_[2 * i]     = 1.0F - fx;
        xWeight_[2 * i + 1] = fx;
    }
    yRow_.resize(static_cast<std::size_t>(netHeight) * 2);
    yWeight_.resize(static_cast<std::size_t>(netHeight) * 2);
    for (int dy = 0; dy < netHeight; ++dy)
    {
        float     fy = SourcePosition(dy, scaleY);
        const int sy = static_cast<int>(std::floor(fy));
        fy -= static_cast<float>(sy);
        const auto i    = static_cast<std::size_t>(dy) * 2;
        yRow_[i]        = std::clamp(sy, 0, inHeight - 1);
        yRow_[i + 1]    = std::clamp(sy + 1, 0, inHeight - 1);
        yWeight_[i]     = 1.0F - fy;
        yWeight_[i + 1] = fy;
    }
    rows_.resize(samples * 2);
}

void InputConverter::Convert(const std::uint8_t* pIn, float* pPlanes)
{
    if ((inWidth_ == netWidth_) && (inHeight_ == netHeight_))
    {
        Copy(pIn, pPlanes);
    }
    else if ((inWidth_ == 2 * netWidth_) && (inHeight_ == 2 * netHeight_))
    {
        HalveBoth(pIn, pPlanes);
    }
    else
    {
        Resize(pIn, pPlanes);
    }
}

void InputConverter::Copy(const std::uint8_t* pIn, float* pPlanes) const
{
    const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(netWidth_) * netHeight_;
    // Plane 0 of the tensor is red: for a BGR frame, the third byte of each pixel.
    float* pRed  = pPlanes + (swapRedBlue_ ? 2 * plane : 0);
    float* pGrn  = pPlanes + plane;
    float* pBlue = pPlanes + (swapRedBlue_ ? 0 : 2 * plane);
    for (std::ptrdiff_t i = 0; i < plane; ++i)
    {
        const std::uint8_t* pPixel = pIn + i * kChannels;
        pRed[i]                    = kUnit[pPixel[0]];
        pGrn[i]                    = kUnit[pPixel[1]];
        pBlue[i]                   = kUnit[pPixel[2]];
    }
}

void InputConverter::HalveBoth(const std::uint8_t* pIn, float* pPlanes) const
{
    const std::ptrdiff_t plane  = static_cast<std::ptrdiff_t>(netWidth_) * netHeight_;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(inWidth_) * kChannels;
    float*               pOut[kChannels];
    for (int k = 0; k < kChannels; ++k)
    {
        pOut[k] = pPlanes + plane * (swapRedBlue_ ? (kChannels - 1 - k) : k);
    }
    for (int dy = 0; dy < netHeight_; ++dy)
    {
        const std::uint8_t*  pTop    = pIn + stride * (2 * dy);
        const std::uint8_t*  pBottom = pTop + stride;
        const std::ptrdiff_t row     = static_cast<std::ptrdiff_t>(dy) * netWidth_;
        for (int dx = 0; dx < netWidth_; ++dx)
        {
            const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(dx) * 2 * kChannels;
            for (int k = 0; k < kChannels; ++k)
            {
                const float sum = ((kUnit[pTop[s + k]] + kUnit[pTop[s + kChannels + k]]) + kUnit[pBottom[s + k]]) +
                                  kUnit[pBottom[s + kChannels + k]];
                pOut[k][row + dx] = sum * 0.25F;
            }
        }
    }
}

// The horizontal pass of one source row into a row buffer; a row already there is reused.
const float* InputConverter::HorizontalRow(const std::uint8_t* pIn, int row, int slot)
{
    const auto samples = static_cast<std::ptrdiff_t>(netWidth_) * kChannels;
    float*     pDst    = rows_.data() + samples * slot;
    if (rowHeld_[slot] == row)
    {
        return pDst;
    }
    const std::uint8_t* pSrc = pIn + static_cast<std::ptrdiff_t>(row) * inWidth_ * kChannels;
    // Planar: the row's red, green and blue samples one run after the other, so that the
    // vertical pass reads and writes runs of one channel.
    float* __restrict p0 = pDst;
    float* __restrict p1 = pDst + netWidth_;
    float* __restrict p2 = pDst + 2 * static_cast<std::ptrdiff_t>(netWidth_);
    int dx               = 0;
    for (; dx < pixelEnd_; ++dx)
    {
        const std::uint8_t* pLeft = pSrc + xOffset_[static_cast<std::size_t>(dx)];
        const float         w0    = xWeight_[static_cast<std::size_t>(dx) * 2];
        const float         w1    = xWeight_[static_cast<std::size_t>(dx) * 2 + 1];
        p0[dx]                    = Blend(kUnit[pLeft[0]], w0, kUnit[pLeft[kChannels]], w1);
        p1[dx]                    = Blend(kUnit[pLeft[1]], w0, kUnit[pLeft[kChannels + 1]], w1);
        p2[dx]                    = Blend(kUnit[pLeft[2]], w0, kUnit[pLeft[kChannels + 2]], w1);
    }
    for (; dx < netWidth_; ++dx)
    {
        const std::uint8_t* pLeft = pSrc + xOffset_[static_cast<std::size_t>(dx)];
        p0[dx]                    = kUnit[pLeft[0]];
        p1[dx]                    = kUnit[pLeft[1]];
        p2[dx]                    = kUnit[pLeft[2]];
    }
    rowHeld_[slot] = row;
    return pDst;
}

void InputConverter::Resize(const std::uint8_t* pIn, float* pPlanes)
{
    const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(netWidth_) * netHeight_;
    float*               pOut[kChannels];
    for (int k = 0; k < kChannels; ++k)
    {
        pOut[k] = pPlanes + plane * (swapRedBlue_ ? (kChannels - 1 - k) : k);
    }
    // The row buffers hold rows of the previous frame.
    rowHeld_[0] = -1;
    rowHeld_[1] = -1;
    for (int dy = 0; dy < netHeight_; ++dy)
    {
        const int top    = yRow_[static_cast<std::size_t>(dy) * 2];
        const int bottom = yRow_[static_cast<std::size_t>(dy) * 2 + 1];
        // Keep a row that the previous output row also used, and fill the other slot.
        const int            topSlot = (rowHeld_[1] == top) ? 1 : 0;
        const float*         pTop    = HorizontalRow(pIn, top, topSlot);
        const float*         pBottom = (bottom == top) ? pTop : HorizontalRow(pIn, bottom, 1 - topSlot);
        const float          b0      = yWeight_[static_cast<std::size_t>(dy) * 2];
        const float          b1      = yWeight_[static_cast<std::size_t>(dy) * 2 + 1];
        const std::ptrdiff_t row     = static_cast<std::ptrdiff_t>(dy) * netWidth_;
        for (int k = 0; k < kChannels; ++k)
        {
            const float* __restrict pA = pTop + static_cast<std::ptrdiff_t>(k) * netWidth_;
            const float* __restrict pB = pBottom + static_cast<std::ptrdiff_t>(k) * netWidth_;
            float* __restrict pD       = pOut[k] + row;
            for (int dx = 0; dx < netWidth_; ++dx)
            {
                pD[dx] = Blend(pA[dx], b0, pB[dx], b1);
            }
        }
    }
}

void WriteRgb(const float* pPlanes, int width, int height, std::uint8_t* pOut)
{
    const std::ptrdiff_t plane  = static_cast<std::ptrdiff_t>(width) * height;
    const float*         pRed   = pPlanes;
    const float*         pGreen = pPlanes + plane;
    const float*         pBlue  = pPlanes + 2 * plane;
    std::ptrdiff_t       i      = 0;
    // Four pixels at a time: the three planes are read in runs, so the arithmetic is done on
    // vectors; only the interleaving is done sample by sample.
    for (; i + 4 <= plane; i += 4)
    {
        Vector4 red;
        Vector4 green;
        Vector4 blue;
        std::memcpy(&red, pRed + i, sizeof(red));
        std::memcpy(&green, pGreen + i, sizeof(green));
        std::memcpy(&blue, pBlue + i, sizeof(blue));
        const Lanes4       r       = Quantise4(red);
        const Lanes4       g       = Quantise4(green);
        const Lanes4       b       = Quantise4(blue);
        const std::uint8_t bytes[] = {
            static_cast<std::uint8_t>(r[0]), static_cast<std::uint8_t>(g[0]), static_cast<std::uint8_t>(b[0]),
            static_cast<std::uint8_t>(r[1]), static_cast<std::uint8_t>(g[1]), static_cast<std::uint8_t>(b[1]),
            static_cast<std::uint8_t>(r[2]), static_cast<std::uint8_t>(g[2]), static_cast<std::uint8_t>(b[2]),
            static_cast<std::uint8_t>(r[3]), static_cast<std::uint8_t>(g[3]), static_cast<std::uint8_t>(b[3])};
        std::memcpy(pOut + i * kChannels, bytes, sizeof(bytes));
    }
    for (; i < plane; ++i)
    {
        pOut[i * kChannels]     = Quantise(pRed[i]);
        pOut[i * kChannels + 1] = Quantise(pGreen[i]);
        pOut[i * kChannels + 2] = Quantise(pBlue[i]);
    }
}

} // namespace enginedriver
