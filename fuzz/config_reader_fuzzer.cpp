// Fuzz target of MLDWrapper::ReadConfiguration in zuvmldw.so.0: any bytes as a configuration file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_model.h"
#include "krenmldriverinterface.h"
#include "log_capture.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"
#include "wrapper_read.h"

namespace
{

[[noreturn]] void Fail(const char* pWhat, const std::string& detail = "")
{
    std::fprintf(stderr, "config_reader_fuzzer: %s%s%s\n", pWhat, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// The input lives in an anonymous in-memory file of this process, opened by the reader through
// its /proc path like any other file. Nothing is left behind however the process ends, and
// processes that libFuzzer runs side by side (-fork, -jobs) never share one.
int InputFile()
{
    static const int fd = memfd_create("zuv_config_reader_fuzz", MFD_CLOEXEC);
    if (fd < 0)
    {
        Fail("cannot create the input file");
    }
    return fd;
}

std::string& InputPath()
{
    static std::string path = "/proc/self/fd/" + std::to_string(InputFile());
    return path;
}

void WriteInputFile(const uint8_t* pData, std::size_t size)
{
    const int fd = InputFile();
    if (ftruncate(fd, 0) != 0)
    {
        Fail("cannot rewrite the input file");
    }
    std::size_t written = 0;
    while (written < size)
    {
        const ssize_t n = pwrite(fd, pData + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
        {
            Fail("cannot rewrite the input file");
        }
        written += static_cast<std::size_t>(n);
    }
}

// The lowest free descriptor moves if the reader leaves its file open.
int LowestFreeDescriptor()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        (void)close(fd);
    }
    return fd;
}

struct Outcome
{
    std::vector<Kren::MLDConfigParams> records;
    std::string                        exception; // "" when the call returned
};

Outcome ReadOnce()
{
    Outcome outcome;
    zuvtest::ClearLogs();
    const int freeBefore = LowestFreeDescriptor();
    try
    {
        outcome.records = MLDWrapper::GetInstance()->ReadConfiguration(InputPath());
    }
    catch (const std::invalid_argument& error)
    {
        if (std::strcmp(error.what(), "stoi") != 0)
        {
            Fail("invalid_argument with an unexpected message", error.what());
        }
        outcome.exception = "invalid_argument";
    }
    catch (const std::out_of_range& error)
    {
        if (std::strcmp(error.what(), "stoi") != 0)
        {
            Fail("out_of_range with an unexpected message", error.what());
        }
        outcome.exception = "out_of_range";
    }
    catch (const std::bad_alloc&)
    {
        outcome.exception = "bad_alloc";
    }
    catch (const std::exception& error)
    {
        Fail("unexpected exception", error.what());
    }
    catch (...)
    {
        Fail("unexpected exception of a type not derived from std::exception");
    }
    if (LowestFreeDescriptor() != freeBefore)
    {
        Fail("the configuration file was left open");
    }

    // The opening message always; the closing one exactly when the call returned normally.
    const std::vector<std::string> messages = zuvtest::LoggedMessages();
    std::vector<std::string>       expected = {"Reading configuration from: " + InputPath()};
    if (outcome.exception.empty())
    {
        expected.push_back("Reading configuration done : " + InputPath());
    }
    if ((outcome.exception != "bad_alloc") && (messages != expected))
    {
        Fail("unexpected log messages", std::to_string(messages.size()) + " message(s)");
    }
    return outcome;
}

bool SameRecord(const Kren::MLDConfigParams& a, const Kren::MLDConfigParams& b)
{
    return (a.mlModelName == b.mlModelName) && (a.mlInferenceRuntime == b.mlInferenceRuntime) &&
           (a.inBufDims.height == b.inBufDims.height) && (a.inBufDims.width == b.inBufDims.width) &&
           (a.outBufDims.height == b.outBufDims.height) && (a.outBufDims.width == b.outBufDims.width) &&
           (a.mlInputChannelOrder == b.mlInputChannelOrder);
}

bool SameOutcome(const Outcome& a, const Outcome& b)
{
    if ((a.exception != b.exception) || (a.records.size() != b.records.size()))
    {
        return false;
    }
    for (std::size_t i = 0; i < a.records.size(); ++i)
    {
        if (!SameRecord(a.records[i], b.records[i]))
        {
            return false;
        }
    }
    return true;
}

// The oracle: the tools' scan of the same bytes, which reads entries with the reader's own
// calls, has to come to the same records or the same exception.
void CheckAgainstScan(const std::string& input, const Outcome& outcome)
{
    mldwtools::ReadOutcome read;
    read.records = outcome.records;
    if (outcome.exception == "invalid_argument")
    {
        read.kind = mldwtools::ReadOutcome::Kind::InvalidArgument;
    }
    else if (outcome.exception == "out_of_range")
    {
        read.kind = mldwtools::ReadOutcome::Kind::OutOfRange;
    }
    const std::vector<std::string> differences = mldwtools::CrossCheck(mldwtools::ScanConfiguration(input), read);
    if (!differences.empty())
    {
        Fail("the tools' scan disagrees with ReadConfiguration", differences.front());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t size)
{
    static const bool logsOn = [] {
        zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 1);
        return true;
    }();
    (void)logsOn;

    WriteInputFile(pData, size);
    const Outcome first = ReadOnce();
    if (first.exception != "bad_alloc")
    {
        CheckAgainstScan(std::string(reinterpret_cast<const char*>(pData), size), first);
    }

    // Nothing of a call stays behind: the same file read again gives the same outcome.
    const Outcome second = ReadOnce();
    if ((first.exception != "bad_alloc") && (second.exception != "bad_alloc") && !SameOutcome(first, second))
    {
        Fail("a second read of the same file gave another outcome");
    }
    return 0;
}
