// mldw-run's test pattern: gradients that show a resize and a channel swap, marks that show shapes.
#include "test_pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mldwtools
{

namespace
{

// Smaller frames get the gradients alone: a mark of a few pixels would read as noise.
constexpr std::int64_t kMarkMinimum = 32;

} // namespace

RgbImage TestPattern(const Kren::BufferDims& dims)
{
    RgbImage   image{dims.width, dims.height, {}};
    const auto width  = static_cast<std::size_t>(dims.width);
    const auto height = static_cast<std::size_t>(dims.height);
    image.rgb.resize(width * height * 3U);
    const std::int64_t shorter = std::min<std::int64_t>(dims.width, dims.height);
    const bool         marks   = shorter >= kMarkMinimum;
    // In half pixels, so that the disc is centred on odd and even sizes alike.
    const std::int64_t centreX2 = dims.width;
    const std::int64_t centreY2 = dims.height;
    const std::int64_t radius2  = shorter / 2; // twice a quarter of the shorter side
    const std::int64_t squareX  = dims.width / 8;
    const std::int64_t squareY  = dims.height / 8;
    const std::int64_t square   = shorter / 6;
    for (std::size_t y = 0; y < height; ++y)
    {
        for (std::size_t x = 0; x < width; ++x)
        {
            std::uint8_t* pixel = &image.rgb[(y * width + x) * 3U];
            pixel[0]            = static_cast<std::uint8_t>(width > 1 ? (x * 255U) / (width - 1) : 0U);
            pixel[1]            = static_cast<std::uint8_t>(height > 1 ? (y * 255U) / (height - 1) : 0U);
            pixel[2]            = 96;
            if (!marks)
            {
                continue;
            }
            const auto         px = static_cast<std::int64_t>(x);
            const auto         py = static_cast<std::int64_t>(y);
            const std::int64_t dx = 2 * px + 1 - centreX2;
            const std::int64_t dy = 2 * py + 1 - centreY2;
            if (dx * dx + dy * dy <= radius2 * radius2)
            {
                std::fill(pixel, pixel + 3, std::uint8_t{255});
            }
            else if (px >= squareX && px < squareX + square && py >= squareY && py < squareY + square)
            {
                std::fill(pixel, pixel + 3, std::uint8_t{0});
            }
        }
    }
    return image;
}

} // namespace mldwtools
