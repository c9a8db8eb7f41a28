// ReadConfiguration with its exceptions caught, and the comparison with the lint's model.
#include "wrapper_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "tool_common.h"
#include "tyxmldwrapper.h"

namespace mldwtools
{

namespace
{

// Writes all of bytes to fd; false, with errno set, when it cannot.
bool WriteAll(int fd, const std::string& bytes)
{
    for (std::size_t written = 0; written < bytes.size();)
    {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads the rest of fd into bytes, at most kMaxInputBytes; false with the reason in error.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the bytes out, then the reason out
bool ReadAll(int fd, std::string& bytes, std::string& error)
{
    std::string read;
    char        buffer[65536];
    for (;;)
    {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            error = ErrnoText(errno);
            return false;
        }
        if (count == 0)
        {
            bytes = std::move(read);
            return true;
        }
        if (read.size() + static_cast<std::size_t>(count) > kMaxInputBytes)
        {
            error = "larger than " + std::to_string(kMaxInputBytes >> 20U) + " MiB: not a configuration file";
            return false;
        }
        read.append(buffer, static_cast<std::size_t>(count));
    }
}

ReadOutcome Thrown(ReadOutcome::Kind kind, const std::string& what)
{
    ReadOutcome outcome;
    outcome.kind = kind;
    outcome.what = what;
    return outcome;
}

// The seven fields of a record as the differences show them, in the order they are listed.
std::array<std::pair<const char*, std::string>, 7> Fields(const Kren::MLDConfigParams& p)
{
    return {{{"mlModelName", Quote(p.mlModelName)},
             {"mlInferenceRuntime", std::to_string(static_cast<std::int32_t>(p.mlInferenceRuntime))},
             {"inBufDims.height", std::to_string(p.inBufDims.height)},
             {"inBufDims.width", std::to_string(p.inBufDims.width)},
             {"outBufDims.height", std::to_string(p.outBufDims.height)},
             {"outBufDims.width", std::to_string(p.outBufDims.width)},
             {"mlInputChannelOrder", std::to_string(static_cast<std::int32_t>(p.mlInputChannelOrder))}}};
}

} // namespace

const char* ExceptionName(ReadOutcome::Kind kind)
{
    switch (kind)
    {
    case ReadOutcome::Kind::Records:
        return "no exception";
    case ReadOutcome::Kind::InvalidArgument:
        return "std::invalid_argument";
    case ReadOutcome::Kind::OutOfRange:
        return "std::out_of_range";
    case ReadOutcome::Kind::OutOfMemory:
        return "std::bad_alloc";
    case ReadOutcome::Kind::OtherException:
        return "an exception";
    }
    return "";
}

ReadOutcome ReadThroughWrapper(const std::string& path)
{
    std::string config = path;
    try
    {
        ReadOutcome outcome;
        outcome.records = MLDWrapper::GetInstance()->ReadConfiguration(config);
        return outcome;
    }
    catch (const std::invalid_argument& error)
    {
        return Thrown(ReadOutcome::Kind::InvalidArgument, error.what());
    }
    catch (const std::out_of_range& error)
    {
        return Thrown(ReadOutcome::Kind::OutOfRange, error.what());
    }
    catch (const std::bad_alloc& error)
    {
        return Thrown(ReadOutcome::Kind::OutOfMemory, error.what());
    }
    catch (const std::exception& error)
    {
        return Thrown(ReadOutcome::Kind::OtherException, error.what());
    }
}

HandedFile::~HandedFile()
{
    if (memoryFile_ >= 0)
    {
        close(memoryFile_);
    }
    if (!directory_.empty())
    {
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
}

bool HandedFile::Create(const std::string& bytes, std::string& error)
{
    // An anonymous memory file needs no folder and leaves nothing behind, but its only name is
    // under /proc, which a chroot or a minimal container may lack: the name must lead back to
    // this very file.
    memoryFile_ = memfd_create("mldw-config-input", MFD_CLOEXEC);
    if (memoryFile_ >= 0)
    {
        const std::string path = "/proc/self/fd/" + std::to_string(memoryFile_);
        struct stat       own
        {
        };
        struct stat named
        {
        };
        if (WriteAll(memoryFile_, bytes) && fstat(memoryFile_, &own) == 0 && stat(path.c_str(), &named) == 0 &&
            own.st_dev == named.st_dev && own.st_ino == named.st_ino)
        {
            path_ = path;
            return true;
        }
        close(memoryFile_);
        memoryFile_ = -1;
    }
    return CreatePrivateCopy(bytes, error);
}

bool HandedFile::CreatePrivateCopy(const std::string& bytes, std::string& error)
{
    // Not the user's own file, which anyone who may write it can change between the scan and the
    // wrapper's read; a copy in a folder of this process's own (mkdtemp: mode 0700, a fresh
    // name), below a parent in which nobody else can move that folder away and put another in
    // its place.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the tool starts
    const char*       pTmpDir = std::getenv("TMPDIR");
    const std::string parent  = pTmpDir != nullptr && pTmpDir[0] != '\0' ? pTmpDir : "/tmp";
    const std::string refusal = "/proc/self/fd is not available to hand the file to the wrapper, and ";
    struct stat       status
    {
    };
    const bool found = stat(parent.c_str(), &status) == 0;
    if (!found || !S_ISDIR(status.st_mode))
    {
        error = refusal + "the folder for a private copy, " + parent + ", " +
                (found ? std::string("is not a directory") : "cannot be used: " + ErrnoText(errno)) +
                "; set TMPDIR to a folder of your own";
        return false;
    }
    const unsigned mode           = status.st_mode;
    const bool     othersMayWrite = (mode & (static_cast<unsigned>(S_IWGRP) | static_cast<unsigned>(S_IWOTH))) != 0;
    const bool     sticky         = (mode & static_cast<unsigned>(S_ISVTX)) != 0;
    if ((status.st_uid != geteuid() && status.st_uid != 0) || (othersMayWrite && !sticky))
    {
        error = refusal + "the folder for a private copy, " + parent +
                ", belongs to another user or may be changed by others (it is not sticky), who could put another "
                "copy in the place of this one; set TMPDIR to a folder of your own";
        return false;
    }
    std::string pattern = parent + "/mldw-input.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
    {
        error = refusal + "no private copy can be made in " + parent + ": " + ErrnoText(errno) +
                "; set TMPDIR to a folder of your own";
        return false;
    }
    directory_        = pattern;
    path_             = directory_ + "/configuration";
    const int fd      = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool      written = fd >= 0 && WriteAll(fd, bytes);
    int       failure = errno;
    if (fd >= 0 && close(fd) != 0 && written)
    {
        written = false;
        failure = errno;
    }
    if (!written)
    {
        error = refusal + "the private copy " + path_ + " cannot be written: " + ErrnoText(failure);
        return false;
    }
    return true;
}

ReadOutcome ReadBytesThroughWrapper(const std::string& bytes)
{
    HandedFile  file;
    std::string error;
    return file.Create(bytes, error) ? ReadThroughWrapper(file.Path())
                                     : Thrown(ReadOutcome::Kind::OtherException, error);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the bytes out, then the reason out
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error, bool* pOpened)
{
    const int   fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd < 0 || fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        error = S_ISDIR(status.st_mode) ? "is a directory" : ErrnoText(errno);
        if (fd >= 0)
        {
            close(fd);
        }
        return false;
    }
    if (pOpened != nullptr)
    {
        *pOpened = true;
    }
    const bool whole = ReadAll(fd, bytes, error);
    close(fd);
    return whole;
}

LoadedConfig LoadConfiguration(const std::string& path)
{
    LoadedConfig config;
    config.path = path;
    std::string bytes;
    bool        opened = false;
    config.readable    = ReadFileBytes(path, bytes, config.readError, &opened);
    if (!config.readable)
    {
        // What the wrapper does with a path it cannot open either: its own log line, no
        // records. A file that opens but does not read whole is not handed to it at all.
        if (!opened)
        {
            config.outcome       = ReadThroughWrapper(path);
            config.wrapperCalled = true;
        }
        return config;
    }
    HandedFile handed;
    if (!handed.Create(bytes, config.readError))
    {
        config.readable = false; // and the wrapper not called: it could not be given the bytes read
        return config;
    }
    config.outcome       = ReadThroughWrapper(handed.Path());
    config.wrapperCalled = true;
    config.model         = ScanConfiguration(std::move(bytes));
    if (config.outcome.kind != ReadOutcome::Kind::OutOfMemory &&
        config.outcome.kind != ReadOutcome::Kind::OtherException)
    {
        config.differences = CrossCheck(config.model, config.outcome);
    }
    return config;
}

std::vector<std::string> CrossCheck(const ConfigModel& model, const ReadOutcome& outcome)
{
    ReadOutcome::Kind expected = ReadOutcome::Kind::Records;
    if (model.Throws())
    {
        expected = model.entries[model.firstFailure].conversion.status == Conversion::Status::OutOfRange
                       ? ReadOutcome::Kind::OutOfRange
                       : ReadOutcome::Kind::InvalidArgument;
    }
    if (expected != outcome.kind)
    {
        return {std::string("the lint expects ") + ExceptionName(expected) + ", ReadConfiguration " +
                (outcome.kind == ReadOutcome::Kind::Records ? "returned records"
                                                            : std::string("threw ") + ExceptionName(outcome.kind))};
    }
    if (expected != ReadOutcome::Kind::Records)
    {
        return {};
    }
    if (model.records.size() != outcome.records.size())
    {
        return {"the lint counts " + std::to_string(model.records.size()) + " records, ReadConfiguration returned " +
                std::to_string(outcome.records.size())};
    }
    std::vector<std::string> differences;
    for (std::size_t i = 0; i < outcome.records.size(); ++i)
    {
        const auto lint    = Fields(model.records[i].params);
        const auto library = Fields(outcome.records[i]);
        for (std::size_t f = 0; f < lint.size(); ++f)
        {
            if (lint[f].second != library[f].second)
            {
                differences.push_back("record " + std::to_string(i) + " " + lint[f].first + ": lint " + lint[f].second +
                                      ", ReadConfiguration " + library[f].second);
            }
        }
    }
    return differences;
}

} // namespace mldwtools
