// P6 reading (header with comments, maxval 255 only) and writing.
#include "ppm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "tool_common.h"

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

// A frame is as large as its header says, not as large as a configuration file may be: the
// header is read first, and then exactly the samples it announces, up to this bound.
constexpr std::uint64_t kMaxFrameBytes  = std::uint64_t{1} << 30U; // an 8K frame (7680x4320) is 95 MiB
constexpr std::size_t   kMaxHeaderBytes = std::size_t{64} << 10U;  // comments and all

// Appends up to count bytes read from fd; false with the reason in error. *pEnd at end of file.
bool ReadSome(int fd, std::string& bytes, std::size_t count, bool* pEnd, std::string& error)
{
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    for (;;)
    {
        const ssize_t got = read(fd, bytes.data() + had, count);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            bytes.resize(had);
            error = ErrnoText(errno);
            return false;
        }
        bytes.resize(had + static_cast<std::size_t>(got));
        *pEnd = got == 0;
        return true;
    }
}

struct Header
{
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> maxval;
    std::size_t                 end = 0; // the offset of the one white-space byte that ends it

    bool Whole(const std::string& bytes) const
    {
        return width && height && maxval && end < bytes.size() &&
               kWhiteSpace.find(bytes[end]) != std::string_view::npos;
    }
};

Header ParseHeader(const std::string& bytes)
{
    Header      header;
    std::size_t pos = 2;
    // Read on after a failure too: the header is refused all the same.
    header.width  = HeaderNumber(bytes, pos);
    header.height = HeaderNumber(bytes, pos);
    header.maxval = HeaderNumber(bytes, pos);
    header.end    = pos;
    return header;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the image out, then the reason out
bool ReadFrame(int fd, RgbImage& image, std::string& error)
{
    std::string bytes;
    bool        end = false;
    Header      header;
    // The header as far as it goes: more is read while it may be cut at the end of what is read.
    while (!end && bytes.size() < kMaxHeaderBytes)
    {
        if (!ReadSome(fd, bytes, 4096, &end, error))
        {
            return false;
        }
        header = ParseHeader(bytes);
        if (bytes.size() >= 2 && (bytes.compare(0, 2, "P6") != 0 || header.Whole(bytes)))
        {
            break;
        }
    }
    if (bytes.compare(0, 2, "P6") != 0)
    {
        error = "not a binary PPM: it does not start with \"P6\"";
        return false;
    }
    if (!header.Whole(bytes))
    {
        error = "malformed P6 header";
        return false;
    }
    const std::int64_t width  = *header.width;
    const std::int64_t height = *header.height;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max())
    {
        error = "width and height must be positive";
        return false;
    }
    if (*header.maxval != 255)
    {
        error = "maximum sample value " + std::to_string(*header.maxval) + ": only 8-bit PPM (255) is supported";
        return false;
    }
    const std::size_t pos     = header.end + 1;
    const auto        samples = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3U;
    const std::string size    = std::to_string(width) + "x" + std::to_string(height);
    if (samples > kMaxFrameBytes)
    {
        error = "the header says " + size + ", that is " + std::to_string(samples) +
                " bytes of samples, more than the " + std::to_string(kMaxFrameBytes >> 20U) +
                " MiB an input frame may have";
        return false;
    }
    bytes.reserve(pos + static_cast<std::size_t>(samples));
    while (!end && bytes.size() - pos < samples)
    {
        const std::uint64_t missing = samples - (bytes.size() - pos);
        if (!ReadSome(fd, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(missing, 1U << 20U)), &end, error))
        {
            return false;
        }
    }
    if (bytes.size() - pos < samples)
    {
        error = "truncated: the header says " + size + ", that is " + std::to_string(samples) +
                " bytes of samples, the file holds " + std::to_string(bytes.size() - pos);
        return false;
    }
    image.width  = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + samples));
    return true;
}

} // namespace

bool ReadPpm(const std::string& path, RgbImage& image, std::string& error)
{
    const int   fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd < 0 || fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        error = fd >= 0 && S_ISDIR(status.st_mode) ? "is a directory" : ErrnoText(errno);
        if (fd >= 0)
        {
            close(fd);
        }
        return false;
    }
    const bool read = ReadFrame(fd, image, error);
    close(fd);
    return read;
}

std::string PortableFileName(std::string name)
{
    std::replace_if(
        name.begin(), name.end(),
        [](char byte) {
            return !((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     byte == '.' || byte == '_' || byte == '-');
        },
        '_');
    return name;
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
