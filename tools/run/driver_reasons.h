// What the wrapper and the driver logged while Initialize ran, kept by mldw-run for its report.
#ifndef MLDWTOOLS_DRIVER_REASONS_H
#define MLDWTOOLS_DRIVER_REASONS_H

#include <string>
#include <vector>

#include "tyxmldwrapper.h"

namespace mldwtools
{

struct InitializeLine
{
    enum class Kind
    {
        InitFailed,    // the wrapper's "Init failed: %d": one record's Init returned result
        ContextAdded,  // the wrapper's "Adding context %p associated with model %s"
        LoadFailed,    // the wrapper's "dlopen failed ..." or "dlsym failed ...": no Init was called
        TooManyModels, // the wrapper's "Too many models ...": it initialised the first 255 records
        DriverRefusal, // a driver's "Init refused MODEL (result N): REASON" (the engine driver's form)
    };

    Kind        kind    = Kind::InitFailed;
    RokResult   result  = RokResultSuccess; // InitFailed
    const VOID* context = nullptr;          // ContextAdded
    std::string text; // ContextAdded: the model name; DriverRefusal: all after "Init refused "; else the message
};

struct InitializeLog
{
    std::vector<InitializeLine> lines;           // in the order logged
    bool                        complete = true; // false when a line could not be kept (memory ran out)
};

// Keeps the lines logged from here on until EndInitializeLog. The wrapper's per-record lines are
// at error level: where the process has errors switched off they are switched on for the time
// (the system log off with them) and kept without being handed on, so that what the log shows
// stays as it was while the report still learns each record's Init result.
void          BeginInitializeLog();
InitializeLog EndInitializeLog();

} // namespace mldwtools

#endif // MLDWTOOLS_DRIVER_REASONS_H
