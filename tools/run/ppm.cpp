// P6 reading (header with comments, maxval 255 only) and writing.
#include "ppm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "tool_common.h"
#include "wrapper_read.h"

namespace mldwtools
{

namespace
{

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// Skips white space and '#' comments, then reads one decimal number of the header: at most ten
// digits, more than any width, height or maximum value needs. Nothing where there is none.
std::optional<std::int64_t> HeaderNumber(const std::string& bytes, std::size_t& pos)
{
    pos = std::min(bytes.find_first_not_of(kWhiteSpace, pos), bytes.size());
    while (pos < bytes.size() && bytes[pos] == '#')
    {
        pos = std::min(bytes.find_first_not_of(kWhiteSpace, bytes.find('\n', pos)), bytes.size());
    }
    if (pos == bytes.size() || bytes[pos] < '0' || bytes[pos] > '9')
    {
        return std::nullopt; // from_chars would take a sign
    }
    std::int64_t      value = 0;
    const char* const begin = bytes.data() + pos;
    const auto [end, error] = std::from_chars(begin, bytes.data() + bytes.size(), value);
    pos                     = static_cast<std::size_t>(end - bytes.data());
    return error == std::errc() && end - begin <= 10 ? std::optional(value) : std::nullopt;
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
    std::size_t pos = 2;
    // Read on after a failure too: the header is refused all the same.
    const std::optional<std::int64_t> width  = HeaderNumber(bytes, pos);
    const std::optional<std::int64_t> height = HeaderNumber(bytes, pos);
    const std::optional<std::int64_t> maxval = HeaderNumber(bytes, pos);
    if (!width || !height || !maxval || pos >= bytes.size() || kWhiteSpace.find(bytes[pos]) == std::string_view::npos)
    {
        error = "malformed P6 header";
        return false;
    }
    if (*width <= 0 || *height <= 0 || *width > std::numeric_limits<std::int32_t>::max() ||
        *height > std::numeric_limits<std::int32_t>::max())
    {
        error = "width and height must be positive";
        return false;
    }
    if (*maxval != 255)
    {
        error = "maximum sample value " + std::to_string(*maxval) + ": only 8-bit PPM (255) is supported";
        return false;
    }
    ++pos; // the one white-space byte that ends the header
    const auto samples = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 3U;
    if (bytes.size() - pos < samples)
    {
        error = "truncated: the header says " + std::to_string(*width) + "x" + std::to_string(*height) + ", that is " +
                std::to_string(samples) + " bytes of samples, the file holds " + std::to_string(bytes.size() - pos);
        return false;
    }
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    image            = {static_cast<std::int32_t>(*width),
                        static_cast<std::int32_t>(*height),
                        {begin, begin + static_cast<std::ptrdiff_t>(samples)}};
    return true;
}

// The bytes go to a new file beside the target, made with mkstemp (O_EXCL, so nothing
// planted in the folder is followed), and are renamed into place: rename replaces a symbolic
// link by the file instead of writing through it, and a reader never sees half a file.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the file, then its bytes, then the reason out
bool WriteFileReplacing(const std::string& path, const std::string& data, std::string& error)
{
    std::string temporary = path + ".XXXXXX";
    const int   fd        = mkstemp(temporary.data());
    if (fd < 0)
    {
        error = ErrnoText(errno);
        return false;
    }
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

bool WritePpm(const std::string& path, std::int32_t width, std::int32_t height, const std::uint8_t* pRgb,
              std::string& error)
{
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    data.append(reinterpret_cast<const char*>(pRgb),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3U);
    return WriteFileReplacing(path, data, error);
}

} // namespace mldwtools
