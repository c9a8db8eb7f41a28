// ReadConfiguration with its exceptions caught, and the comparison with the lint's model.
#include "wrapper_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "config_lint.h"
#include "tool_common.h"
#include "tyxmldwrapper.h"

namespace mldwtools
{

namespace
{

// Values arrive widened to 64 bits, so enumerations and dimensions share one comparison and print
// as numbers.
void CompareField(std::vector<std::string>& differences, std::size_t index, const char* field, std::int64_t lint,
                  std::int64_t library)
{
    if (lint != library)
    {
        differences.push_back("record " + std::to_string(index) + " " + field + ": lint " + std::to_string(lint) +
                              ", ReadConfiguration " + std::to_string(library));
    }
}

// The exception the model predicts. Throws() has to be tested first, because firstFailure is used
// as an index into entries only when a conversion fails. A failing status other than OutOfRange is
// expected as std::invalid_argument.
ReadOutcome::Kind ExpectedKind(const ConfigModel& model)
{
    if (!model.Throws())
    {
        return ReadOutcome::Kind::Records;
    }
    return model.entries[model.firstFailure].conversion.status == Conversion::Status::OutOfRange
               ? ReadOutcome::Kind::OutOfRange
               : ReadOutcome::Kind::InvalidArgument;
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
    ReadOutcome outcome;
    // The wrapper gets a local copy, so the caller's path stays as it was whatever the call does
    // with its argument.
    std::string config = path;
    // The std::exception handler must stay last, as the three types before it derive from it. When
    // the call throws, the assignment to records never happens, so an outcome with an exception
    // has no records.
    try
    {
        outcome.records = MLDWrapper::GetInstance()->ReadConfiguration(config);
    }
    catch (const std::invalid_argument& error)
    {
        outcome.kind = ReadOutcome::Kind::InvalidArgument;
        outcome.what = error.what();
    }
    catch (const std::out_of_range& error)
    {
        outcome.kind = ReadOutcome::Kind::OutOfRange;
        outcome.what = error.what();
    }
    catch (const std::bad_alloc& error)
    {
        outcome.kind = ReadOutcome::Kind::OutOfMemory;
        outcome.what = error.what();
    }
    catch (const std::exception& error)
    {
        outcome.kind = ReadOutcome::Kind::OtherException;
        outcome.what = error.what();
    }
    return outcome;
}

// Copies the bytes to an anonymous memory file and gives the wrapper its /proc path. The wrapper
// thus sees exactly the bytes the lint scans, even when they came from a pipe that can be read
// only once.
ReadOutcome ReadBytesThroughWrapper(const std::string& bytes)
{
    ReadOutcome outcome;
    const int   fd = memfd_create("mldw-config-input", MFD_CLOEXEC);
    if (fd < 0)
    {
        outcome.kind = ReadOutcome::Kind::OtherException;
        outcome.what = std::string("cannot create a memory file for the wrapper: ") + ErrnoText(errno);
        return outcome;
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop continues from the count so far. An
    // interrupted call is repeated, and a count of 0 ends the loop as a failure instead of
    // spinning. Empty input skips the loop and the wrapper reads an empty file.
    while (written < bytes.size())
    {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            outcome.kind = ReadOutcome::Kind::OtherException;
            // The text is built before close, which may change errno.
            outcome.what = std::string("cannot write the memory file for the wrapper: ") + ErrnoText(errno);
            close(fd);
            return outcome;
        }
        written += static_cast<std::size_t>(count);
    }
    // Opening the /proc path starts a new file position at 0, so the descriptor needs no rewinding
    // after the writes. It must stay open until the wrapper has finished, as the path is valid
    // only that long.
    outcome = ReadThroughWrapper("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return outcome;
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
    // The wrapper runs before the scan because ScanConfiguration takes the bytes by move, leaving
    // nothing dependable for a later call.
    config.outcome       = ReadBytesThroughWrapper(bytes);
    config.wrapperCalled = true;
    config.model         = ScanConfiguration(std::move(bytes));
    // These two kinds tell nothing about the file's content, and ExpectedKind never predicts them,
    // so a comparison would always report a false difference.
    if (config.outcome.kind != ReadOutcome::Kind::OutOfMemory &&
        config.outcome.kind != ReadOutcome::Kind::OtherException)
    {
        config.differences = CrossCheck(config.model, config.outcome);
    }
    return config;
}

// Compares from coarse to fine: kind of outcome, number of records, then fields. It stops at the
// first level that differs, since the finer ones would then compare unrelated things.
std::vector<std::string> CrossCheck(const ConfigModel& model, const ReadOutcome& outcome)
{
    std::vector<std::string> differences;
    const ReadOutcome::Kind  expected = ExpectedKind(model);
    if (expected != outcome.kind)
    {
        differences.push_back(std::string("the lint expects ") + ExceptionName(expected) + ", ReadConfiguration " +
                              (outcome.kind == ReadOutcome::Kind::Records
                                   ? "returned records"
                                   : std::string("threw ") + ExceptionName(outcome.kind)));
        return differences;
    }
    // Both sides agree on the exception, and there are no records to compare.
    if (expected != ReadOutcome::Kind::Records)
    {
        return differences;
    }
    // The loop below indexes the model's records with the wrapper's count, so the sizes must be
    // equal before it starts.
    if (model.records.size() != outcome.records.size())
    {
        differences.push_back("the lint counts " + std::to_string(model.records.size()) +
                              " records, ReadConfiguration returned " + std::to_string(outcome.records.size()));
        return differences;
    }
    for (std::size_t i = 0; i < outcome.records.size(); ++i)
    {
        const Kren::MLDConfigParams& lint    = model.records[i].params;
        const Kren::MLDConfigParams& library = outcome.records[i];
        if (lint.mlModelName != library.mlModelName)
        {
            differences.push_back("record " + std::to_string(i) + " mlModelName: lint " + Quote(lint.mlModelName) +
                                  ", ReadConfiguration " + Quote(library.mlModelName));
        }
        CompareField(differences, i, "mlInferenceRuntime", static_cast<std::int64_t>(lint.mlInferenceRuntime),
                     static_cast<std::int64_t>(library.mlInferenceRuntime));
        CompareField(differences, i, "inBufDims.height", lint.inBufDims.height, library.inBufDims.height);
        CompareField(differences, i, "inBufDims.width", lint.inBufDims.width, library.inBufDims.width);
        CompareField(differences, i, "outBufDims.height", lint.outBufDims.height, library.outBufDims.height);
        CompareField(differences, i, "outBufDims.width", lint.outBufDims.width, library.outBufDims.width);
        CompareField(differences, i, "mlInputChannelOrder", static_cast<std::int64_t>(lint.mlInputChannelOrder),
                     static_cast<std::int64_t>(library.mlInputChannelOrder));
    }
    return differences;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the bytes out, then the reason out
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error, bool* pOpened)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = ErrnoText(errno);
        return false;
    }
    // Zeroed, so that after a failed fstat the S_ISDIR test is false and the reason comes from
    // errno.
    struct stat status
    {
    };
    // open with O_RDONLY succeeds on a directory, so that case is caught here. It returns before
    // *pOpened is set, and LoadConfiguration then treats a directory like a path that does not
    // open.
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        error = S_ISDIR(status.st_mode) ? "is a directory" : ErrnoText(errno);
        close(fd);
        return false;
    }
    if (pOpened != nullptr)
    {
        *pOpened = true;
    }
    bytes.clear();
    char buffer[65536];
    // Reads until end of file instead of relying on st_size, which says nothing useful for a pipe.
    for (;;)
    {
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            error = ErrnoText(errno);
            close(fd);
            return false;
        }
        if (count == 0)
        {
            break;
        }
        // Tested before the append, so bytes never grows past the limit; input of exactly
        // kMaxInputBytes is still accepted.
        if (bytes.size() + static_cast<std::size_t>(count) > kMaxInputBytes)
        {
            error = "larger than " + std::to_string(kMaxInputBytes >> 20U) + " MiB: not a configuration file";
            // clear alone keeps the capacity; shrink_to_fit asks for the memory of the refused
            // input to be released.
            bytes.clear();
            bytes.shrink_to_fit();
            close(fd);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return true;
}

} // namespace mldwtools
