// Frame conversions of the engine driver: 8-bit interleaved frames to the network's planar
// float tensor (resized on the way) and the network's output back to 8-bit RGB.
#ifndef ENGINEDRIVER_FRAME_CONVERT_H
#define ENGINEDRIVER_FRAME_CONVERT_H

#include <cstdint>
#include <vector>

namespace enginedriver
{

// The input side in one pass: each 8-bit sample / 255, bilinear resize with pixel-centre
// alignment where the frame and the network differ in size, and the split into R, G, B planes.
// Prepare computes the tables and the two row buffers once per context; Convert then touches
// only memory it was given or owns, and allocates nothing.
class InputConverter
{
public:
    // Sizes in pixels, all at least 1; swapRedBlue when the frame's bytes are B, G, R.
    // Throws std::bad_alloc.
    void Prepare(int inWidth, int inHeight, int netWidth, int netHeight, bool swapRedBlue);

    // Reads inWidth x inHeight x 3 bytes at pIn and writes three planes of netWidth x
    // netHeight floats at pPlanes: red, green, blue.
    void Convert(const std::uint8_t* pIn, float* pPlanes);

private:
    void         Copy(const std::uint8_t* pIn, float* pPlanes) const;
    void         Resize(const std::uint8_t* pIn, float* pPlanes);
    void         HalveBoth(const std::uint8_t* pIn, float* pPlanes) const;
    const float* HorizontalRow(const std::uint8_t* pIn, int row, int slot);

    int  inWidth_     = 0;
    int  inHeight_    = 0;
    int  netWidth_    = 0;
    int  netHeight_   = 0;
    bool swapRedBlue_ = false;

    // Horizontal taps per output pixel: the offset of the left tap's first byte in the source
    // row and the two weights; from pixelEnd_ on only the left tap counts.
    std::vector<int>   xOffset_;
    std::vector<float> xWeight_; // two per pixel
    int                pixelEnd_ = 0;
    // Vertical taps per output row: the two source rows, clamped to the frame, and weights.
    std::vector<int>   yRow_; // two per row
    std::vector<float> yWeight_;
    // Two source rows after the horizontal pass, and which row each holds (-1: none yet).
    std::vector<float> rows_;
    int                rowHeld_[2] = {-1, -1};
};

// The network's output planes (red, green, blue, width x height floats each) to interleaved
// 8-bit RGB: value x 255, rounded to nearest (ties to even), clamped to 0..255; NaN gives 0.
void WriteRgb(const float* pPlanes, int width, int height, std::uint8_t* pOut);

} // namespace enginedriver

#endif // ENGINEDRIVER_FRAME_CONVERT_H
