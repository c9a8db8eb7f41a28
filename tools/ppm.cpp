// P6 reading (header with comments, maxval 255 only) and writing.
#include "ppm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "tool_common.h"
#include "wrapper_read.h"

namespace mldwtools
{

namespace
{

bool IsSpace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
}

// Skips white space and '#' comments, then reads one decimal number of the header.
bool HeaderNumber(const std::string& bytes, std::size_t& pos, std::int64_t& value)
{
    for (;;)
    {
        while (pos < bytes.size() && IsSpace(bytes[pos]))
        {
            ++pos;
        }
        if (pos < bytes.size() && bytes[pos] == '#')
        {
            while (pos < bytes.size() && bytes[pos] != '\n')
            {
                ++pos;
            }
            continue;
        }
        break;
    }
    const std::size_t begin = pos;
    value                   = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && pos - begin < 10)
    {
        value = value * 10 + (bytes[pos] - '0');
        ++pos;
    }
    return pos > begin && (pos == bytes.size() || !(bytes[pos] >= '0' && bytes[pos] <= '9'));
}

} // namespace

bool ReadPpm(const std::string& path, RgbImage& image, std::string& error)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes, error))
    {
        return false;
    }
    if (bytes.compare(0, 2, "P6") != 0)
    {
        error = "not a binary PPM: it does not start with \"P6\"";
        return false;
    }
    std::size_t  pos    = 2;
    std::int64_t width  = 0;
    std::int64_t height = 0;
    std::int64_t maxval = 0;
    if (!HeaderNumber(bytes, pos, width) || !HeaderNumber(bytes, pos, height) || !HeaderNumber(bytes, pos, maxval) ||
        pos >= bytes.size() || !IsSpace(bytes[pos]))
    {
        error = "malformed P6 header";
        return false;
    }
    ++pos; // the one white-space byte that ends the header
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max())
    {
        error = "width and height must be positive";
        return false;
    }
    if (maxval != 255)
    {
        error = "maximum sample value " + std::to_string(maxval) + ": only 8-bit PPM (255) is supported";
        return false;
    }
    const auto samples = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3U;
    if (bytes.size() - pos < samples)
    {
        error = "truncated: the header says " + std::to_string(width) + "x" + std::to_string(height) + ", that is " +
                std::to_string(samples) + " bytes of samples, the file holds " + std::to_string(bytes.size() - pos);
        return false;
    }
    image.width  = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + samples));
    return true;
}

// The image goes to a new file beside the target, made with mkstemp (O_EXCL, so nothing
// planted in the folder is followed), and is renamed into place: rename replaces a symbolic
// link by the file instead of writing through it, and a reader never sees half an image.
bool WritePpm(const std::string& path, std::int32_t width, std::int32_t height, const std::uint8_t* pRgb,
              std::string& error)
{
    std::string temporary = path + ".XXXXXX";
    const int   fd        = mkstemp(temporary.data());
    if (fd < 0)
    {
        error = ErrnoText(errno);
        return false;
    }
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    data.append(reinterpret_cast<const char*>(pRgb),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3U);
    std::size_t written = 0;
    while (written < data.size())
    {
        const ssize_t count = write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // The mode a plain create would give: mkstemp's 0600 under the process's umask.
    const mode_t mask = umask(0);
    umask(mask);
    const bool complete = written == data.size() && fchmod(fd, 0666U & ~mask) == 0;
    error               = complete ? "" : ErrnoText(errno);
    if (close(fd) != 0 || !complete || rename(temporary.c_str(), path.c_str()) != 0)
    {
        error = error.empty() ? ErrnoText(errno) : error;
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace mldwtools
