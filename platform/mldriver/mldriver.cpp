// Reference inference driver: bilinear resize of an interleaved 8-bit 3-channel frame to RGB.
#include "mldriver.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#define MLD_EXPORT __attribute__((visibility("default")))

namespace
{

using mldriver::kBytesPerPixel;
using mldriver::kMaxBufferBytes;
using mldriver::kWeightBits;

constexpr std::int64_t  kWeightOne     = std::int64_t{1} << kWeightBits;
constexpr std::uint32_t kWeightOneU    = std::uint32_t{1} << kWeightBits;
constexpr unsigned      kBlendShift    = 2 * kWeightBits;
constexpr std::uint32_t kBlendRounding = std::uint32_t{1} << (kBlendShift - 1);

// One output coordinate along one axis: the byte offsets of its two neighbouring source
// samples and the weight of the second one (the first gets kWeightOne - weight). Offsets fit
// 32 bits because Init caps every buffer at kMaxBufferBytes.
struct Tap
{
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t weight;
};

// Fixed after Init, so that Process only reads it and needs no lock.
struct Context
{
    std::vector<Tap> columns; // one per output column, offsets within a row
    std::vector<Tap> rows;    // one per output row, offsets within the frame
    bool             swapRedBlue;
};

// Pixel-centre alignment: output sample d sits at source position
// s = (d + 0.5) * in / out - 0.5. In integers, n = 2 * out * s = (2d + 1) * in - out, which
// keeps the whole computation exact; only the fraction is rounded, to the nearest 1/2048.
Tap MakeTap(std::int64_t d, std::int64_t in, std::int64_t out, std::int64_t stride)
{
    const std::int64_t n   = (2 * d + 1) * in - out;
    const std::int64_t den = 2 * out;
    std::int64_t       i0  = 0;
    std::int64_t       w   = 0;
    if (n > 0)
    {
        i0 = n / den;
        w  = ((n % den) * kWeightOne + out) / den;
        if (w == kWeightOne)
        {
            ++i0;
            w = 0;
        }
    }
    std::int64_t i1 = i0 + 1;
    if (i0 >= in - 1)
    {
        // Past the last sample centre: clamp to the edge.
        i0 = in - 1;
        i1 = in - 1;
        w  = 0;
    }
    return Tap{static_cast<std::uint32_t>(i0 * stride), static_cast<std::uint32_t>(i1 * stride),
               static_cast<std::uint32_t>(w)};
}

std::uint64_t BufferBytes(const Kren::BufferDims& dims)
{
    // Both factors are below 2^31, so the product cannot overflow 64 bits.
    return static_cast<std::uint64_t>(dims.height) * static_cast<std::uint64_t>(dims.width) * kBytesPerPixel;
}

int Check(const Kren::MLDConfigParams& params)
{
    if (params.mlInferenceRuntime != Kren::MLRuntime::RuntimeCPU)
    {
        return mldriver::kResultUnsupportedRuntime;
    }
    if ((params.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR) &&
        (params.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB))
    {
        return mldriver::kResultUnknownChannelOrder;
    }
    if ((params.inBufDims.height <= 0) || (params.inBufDims.width <= 0) || (params.outBufDims.height <= 0) ||
        (params.outBufDims.width <= 0))
    {
        return mldriver::kResultInvalidDimensions;
    }
    if ((BufferBytes(params.inBufDims) > kMaxBufferBytes) || (BufferBytes(params.outBufDims) > kMaxBufferBytes))
    {
        return mldriver::kResultBufferTooLarge;
    }
    return mldriver::kResultSuccess;
}

std::unique_ptr<Context> MakeContext(const Kren::MLDConfigParams& params)
{
    const std::int64_t inHeight  = params.inBufDims.height;
    const std::int64_t inWidth   = params.inBufDims.width;
    const std::int64_t outHeight = params.outBufDims.height;
    const std::int64_t outWidth  = params.outBufDims.width;
    const std::int64_t pixel     = static_cast<std::int64_t>(kBytesPerPixel);

    auto context         = std::make_unique<Context>();
    context->swapRedBlue = (params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR);
    context->columns.resize(static_cast<std::size_t>(outWidth));
    context->rows.resize(static_cast<std::size_t>(outHeight));
    for (std::int64_t x = 0; x < outWidth; ++x)
    {
        context->columns[static_cast<std::size_t>(x)] = MakeTap(x, inWidth, outWidth, pixel);
    }
    for (std::int64_t y = 0; y < outHeight; ++y)
    {
        context->rows[static_cast<std::size_t>(y)] = MakeTap(y, inHeight, outHeight, inWidth * pixel);
    }
    return context;
}

inline std::uint8_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t wx,
                          std::uint32_t wy)
{
    // At most 255 * 2^22 + 2^21, well inside 32 bits; the result never exceeds 255.
    const std::uint32_t top    = (kWeightOneU - wx) * a + wx * b;
    const std::uint32_t bottom = (kWeightOneU - wx) * c + wx * d;
    return static_cast<std::uint8_t>(((kWeightOneU - wy) * top + wy * bottom + kBlendRounding) >> kBlendShift);
}

// The output is written as R, G, B; for a BGR input that means reading channels 2, 1, 0.
template <bool kSwapRedBlue>
void Resize(const Context& context, const std::uint8_t* pIn, std::uint8_t* pOut)
{
    constexpr std::size_t kRed  = kSwapRedBlue ? 2 : 0;
    constexpr std::size_t kBlue = kSwapRedBlue ? 0 : 2;

    // Copied to locals: stores through pOut may alias anything, and would otherwise force the
    // compiler to reload the table pointers for every pixel.
    const Tap* const  pColumns    = context.columns.data();
    const std::size_t columnCount = context.columns.size();
    for (const Tap& row : context.rows)
    {
        const std::uint8_t* const pTop    = pIn + row.first;
        const std::uint8_t* const pBottom = pIn + row.second;
        const std::uint32_t       wy      = row.weight;
        for (std::size_t x = 0; x < columnCount; ++x)
        {
            const Tap                 column = pColumns[x];
            const std::uint8_t* const a      = pTop + column.first;
            const std::uint8_t* const b      = pTop + column.second;
            const std::uint8_t* const c      = pBottom + column.first;
            const std::uint8_t* const d      = pBottom + column.second;
            const std::uint32_t       wx     = column.weight;
            pOut[0]                          = Blend(a[kRed], b[kRed], c[kRed], d[kRed], wx, wy);
            pOut[1]                          = Blend(a[1], b[1], c[1], d[1], wx, wy);
            pOut[2]                          = Blend(a[kBlue], b[kBlue], c[kBlue], d[kBlue], wx, wy);
            pOut += kBytesPerPixel;
        }
    }
}

} // namespace

extern "C" MLD_EXPORT int Init(void** ppContext, Kren::MLDConfigParams params) noexcept
{
    if (ppContext == nullptr)
    {
        return mldriver::kResultNullPointer;
    }
    const int result = Check(params);
    if (result != mldriver::kResultSuccess)
    {
        return result;
    }
    try
    {
        *ppContext = MakeContext(params).release();
    }
    catch (const std::bad_alloc&)
    {
        return mldriver::kResultOutOfMemory;
    }
    return mldriver::kResultSuccess;
}

extern "C" MLD_EXPORT int Process(void* pContext, void* pInBuf, void* pOutBuf) noexcept
{
    if ((pContext == nullptr) || (pInBuf == nullptr) || (pOutBuf == nullptr))
    {
        return mldriver::kResultNullPointer;
    }
    const Context&            context = *static_cast<const Context*>(pContext);
    const std::uint8_t* const pIn     = static_cast<const std::uint8_t*>(pInBuf);
    std::uint8_t* const       pOut    = static_cast<std::uint8_t*>(pOutBuf);
    if (context.swapRedBlue)
    {
        Resize<true>(context, pIn, pOut);
    }
    else
    {
        Resize<false>(context, pIn, pOut);
    }
    return mldriver::kResultSuccess;
}

extern "C" MLD_EXPORT int Deinit(void* pContext) noexcept
{
    if (pContext == nullptr)
    {
        return mldriver::kResultNullPointer;
    }
    delete static_cast<Context*>(pContext);
    return mldriver::kResultSuccess;
}
