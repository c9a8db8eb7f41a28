// Binary PPM (P6) images with 8-bit samples: mldw-run's input and output frames.
#ifndef MLDWTOOLS_PPM_H
#define MLDWTOOLS_PPM_H

#include <cstdint>
#include <string>
#include <vector>

namespace mldwtools
{

struct RgbImage
{
    std::int32_t              width  = 0;
    std::int32_t              height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes, rows packed, R G B per pixel
};

// Reads a P6 file with a maximum sample value of 255: its header, then the samples it announces,
// at most 1 GiB of them (an 8K frame is 95 MiB). On failure returns false with the reason in
// error.
bool ReadPpm(const std::string& path, RgbImage& image, std::string& error);

// name with every byte that could surprise a shell or a file system (all but letters, digits,
// '.', '_' and '-') replaced by '_': for the names of the files a run writes.
std::string PortableFileName(std::string name);

// Writes data to path whole or not at all, replacing what is there (a symbolic link too,
// never the file it points to). On failure returns false with the reason in error.
bool WriteFileReplacing(const std::string& path, const std::string& data, std::string& error);

// Writes width * height * 3 bytes of RGB samples as P6, as WriteFileReplacing does.
bool WritePpm(const std::string& path, std::int32_t width, std::int32_t height, const std::uint8_t* pRgb,
              std::string& error);

} // namespace mldwtools

#endif // MLDWTOOLS_PPM_H
