// Reading a configuration file through the wrapper itself, and checking the lint's model of it.
#ifndef MLDWTOOLS_WRAPPER_READ_H
#define MLDWTOOLS_WRAPPER_READ_H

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
        InvalidArgument,  // std::invalid_argument, "stoi"
        OutOfRange,       // std::out_of_range, "stoi"
        OtherException,   // anything else, e.g. std::bad_alloc
    };

    Kind                               kind = Kind::Records;
    std::vector<Kren::MLDConfigParams> records;
    std::string                        what;  // the exception's text
};

const char* ExceptionName(ReadOutcome::Kind kind);  // "std::invalid_argument", ...

// Calls ReadConfiguration of the process's wrapper on path and catches what it throws.
ReadOutcome ReadThroughWrapper(const std::string& path);

// Where the lint's model of the file and the wrapper's reading of it differ: one line per
// difference, none when they agree. A difference is a bug in the tools, never in the file.
std::vector<std::string> CrossCheck(const ConfigModel& model, const ReadOutcome& outcome);

// Reads a whole file as bytes. On failure returns false with the reason in error.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error);

} // namespace mldwtools

#endif // MLDWTOOLS_WRAPPER_READ_H
