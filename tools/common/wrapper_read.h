// Reading a configuration file through the wrapper itself, and checking the lint's model of it.
#ifndef MLDWTOOLS_WRAPPER_READ_H
#define MLDWTOOLS_WRAPPER_READ_H

#include <cstddef>
#include <string>
#include <vector>

#include "config_model.h"
#include "krenmldriverinterface.h"

namespace mldwtools
{

// What MLDWrapper::ReadConfiguration gave: its records, or the exception it let through.
struct ReadOutcome
{
    enum class Kind
    {
        Records,
        InvalidArgument, // std::invalid_argument, "stoi"
        OutOfRange,      // std::out_of_range, "stoi"
        OutOfMemory,     // std::bad_alloc
        OtherException,  // anything else
    };

    Kind                               kind = Kind::Records;
    std::vector<Kren::MLDConfigParams> records;
    std::string                        what; // the exception's text
};

const char* ExceptionName(ReadOutcome::Kind kind); // "std::invalid_argument", ...

// Calls ReadConfiguration of the process's wrapper on path and catches what it throws.
ReadOutcome ReadThroughWrapper(const std::string& path);

// Bytes as a file that ReadConfiguration, which takes a path, can open: the tools read their
// input once, so that a pipe, a FIFO or /dev/stdin reads as a file does and the wrapper sees
// exactly the bytes that the scan sees. An anonymous memory file of this process, named by its
// /proc/self/fd path; where /proc is not there (a chroot, a minimal container), a private copy
// in a new folder of mode 0700 below $TMPDIR (or /tmp). Both go when the object does.
class HandedFile
{
public:
    HandedFile()                             = default;
    HandedFile(const HandedFile&)            = delete;
    HandedFile& operator=(const HandedFile&) = delete;
    ~HandedFile();

    // False, with the reason in error, when neither way works.
    bool               Create(const std::string& bytes, std::string& error);
    const std::string& Path() const
    {
        return path_;
    }

private:
    bool CreatePrivateCopy(const std::string& bytes, std::string& error);

    int         memoryFile_ = -1;
    std::string path_;
    std::string directory_; // of the private copy; empty for the memory file
};

// ReadThroughWrapper on a HandedFile of bytes; one that cannot be made reads as OtherException.
ReadOutcome ReadBytesThroughWrapper(const std::string& bytes);

// Where the lint's model of the file and the wrapper's reading of it differ: one line per
// difference, none when they agree. A difference is a bug in the tools, never in the file.
std::vector<std::string> CrossCheck(const ConfigModel& model, const ReadOutcome& outcome);

// A configuration file is small; anything larger is refused before it can exhaust memory
// (/dev/zero, a disk image given by mistake).
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20U;

// Reads a whole file, pipe or FIFO as bytes, at most kMaxInputBytes. On failure returns false
// with the reason in error; *pOpened tells whether it got as far as reading.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error, bool* pOpened = nullptr);

// A configuration file as both tools take it in: read once, read by the wrapper, scanned.
struct LoadedConfig
{
    std::string path;
    bool        readable = false;
    std::string readError;
    // Not for a file that opens but does not read whole, nor when the bytes cannot be handed
    // to the wrapper (readable is then false too, with the reason in readError).
    bool                     wrapperCalled = false;
    ReadOutcome              outcome;
    ConfigModel              model;       // scanned only when readable
    std::vector<std::string> differences; // CrossCheck, unless the wrapper ran out of memory or threw another exception
};

LoadedConfig LoadConfiguration(const std::string& path);

} // namespace mldwtools

#endif // MLDWTOOLS_WRAPPER_READ_H
