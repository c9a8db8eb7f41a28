// What the wrapper and the driver logged while Initialize ran, kept by mldw-run for its report.
//
// mldw-run defines libzuvlog's LogSystem itself, so that the dynamic linker binds every
// module's log calls (the wrapper's and the driver's) to this one first: it keeps the lines of
// one Initialize call and hands every message on, formatted, to libzuvlog's own LogSystem, so
// that standard error shows exactly what it shows without mldw-run.
#include "driver_reasons.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tyxdebugprint.h"

namespace
{

std::mutex               g_linesLock;
bool                     g_keeping        = false;
bool                     g_quietErrors    = false; // errors were off: kept lines at error level are not handed on
UINT32                   g_savedMask      = 0;
BOOL                     g_savedSystemLog = 0;
mldwtools::InitializeLog g_log;

using LogSystemFunction = VOID (*)(const CHAR*, const CHAR*, const CHAR*, const CHAR*, INT32, const CHAR*, ...);

LogSystemFunction NextLogSystem()
{
    // libzuvlog's definition, the next one in the search order after this program's.
    static const auto next =
        reinterpret_cast<LogSystemFunction>(dlsym(RTLD_NEXT, "_ZN6ZuvLog9LogSystemEPKcS1_S1_S1_iS1_z"));
    return next;
}

constexpr char kRefusal[] = "Init refused ";

bool StartsWith(const char* pText, const char* pPrefix)
{
    return std::strncmp(pText, pPrefix, std::strlen(pPrefix)) == 0;
}

// The wrapper's own lines are told by their function and their format, the literal it passes;
// their arguments are taken as the format declares them, not parsed back out of the text.
void Keep(const CHAR* pFunctionName, const CHAR* pFormat, va_list fields, const char* pMessage)
{
    using Kind = mldwtools::InitializeLine::Kind;
    mldwtools::InitializeLine line;
    const bool                wrapper = pFunctionName != nullptr && std::strcmp(pFunctionName, "Initialize") == 0;
    if (wrapper && std::strcmp(pFormat, "Init failed: %d") == 0)
    {
        line.kind   = Kind::InitFailed;
        line.result = va_arg(fields, int);
    }
    else if (wrapper && std::strcmp(pFormat, "Adding context %p associated with model %s") == 0)
    {
        line.kind         = Kind::ContextAdded;
        line.context      = va_arg(fields, VOID*);
        const char* pName = va_arg(fields, const char*);
        line.text         = pName != nullptr ? pName : "";
    }
    else if (wrapper && (StartsWith(pFormat, "dlopen failed") || StartsWith(pFormat, "dlsym failed")))
    {
        line.kind = Kind::LoadFailed;
        line.text = pMessage;
    }
    else if (wrapper && StartsWith(pFormat, "Too many models"))
    {
        line.kind = Kind::TooManyModels;
        line.text = pMessage;
    }
    else if (!wrapper && StartsWith(pMessage, kRefusal))
    {
        line.kind = Kind::DriverRefusal;
        line.text = pMessage + sizeof(kRefusal) - 1;
    }
    else
    {
        return;
    }
    g_log.lines.push_back(std::move(line));
}

} // namespace

// Variadic because it is libzuvlog's own declaration that this definition stands in for.
// NOLINTNEXTLINE(cert-dcl50-cpp)
VOID ZuvLog::LogSystem(const CHAR* pLevelTag, const CHAR* pLevelLetter, const CHAR* pFileName,
                       const CHAR* pFunctionName, INT32 line, const CHAR* pFormat, ...)
{
    // Formatted whole, however long (a model name has no bound), so that the line handed on is
    // the one libzuvlog would have written itself.
    char        shortMessage[1024];
    std::string longMessage;
    va_list     args;
    va_start(args, pFormat);
    va_list again;
    va_copy(again, args);
    va_list fields;
    va_copy(fields, args);
    const int length = std::vsnprintf(shortMessage, sizeof(shortMessage), pFormat, args);
    va_end(args);
    const char* message = shortMessage;
    if (length >= static_cast<int>(sizeof(shortMessage)))
    {
        try
        {
            longMessage.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(longMessage.data(), longMessage.size(), pFormat, again);
            message = longMessage.c_str();
        }
        catch (...)
        {
            // Out of memory: the line goes on cut at the short buffer's end.
        }
    }
    va_end(again);
    bool handOn = true;
    {
        const std::lock_guard<std::mutex> hold(g_linesLock);
        if (g_keeping)
        {
            try
            {
                Keep(pFunctionName, pFormat, fields, message);
            }
            catch (...)
            {
                g_log.complete = false; // the report then says less; the log below still has the line
            }
            handOn = !(g_quietErrors && pLevelLetter != nullptr && std::strcmp(pLevelLetter, "E") == 0);
        }
    }
    va_end(fields);
    if (const LogSystemFunction next = NextLogSystem(); next != nullptr && handOn)
    {
        next(pLevelTag, pLevelLetter, pFileName, pFunctionName, line, "%s", message);
    }
}

namespace mldwtools
{

void BeginInitializeLog()
{
    const std::lock_guard<std::mutex> hold(g_linesLock);
    g_log         = InitializeLog{};
    g_keeping     = true;
    g_quietErrors = (g_enableTyxLogs & TYX_LOG_ERROR_MASK) == 0;
    if (g_quietErrors)
    {
        g_savedMask       = g_enableTyxLogs;
        g_savedSystemLog  = g_enableSystemLog;
        g_enableSystemLog = 0;
        g_enableTyxLogs |= TYX_LOG_ERROR_MASK;
    }
}

InitializeLog EndInitializeLog()
{
    const std::lock_guard<std::mutex> hold(g_linesLock);
    if (g_quietErrors)
    {
        g_enableTyxLogs   = g_savedMask;
        g_enableSystemLog = g_savedSystemLog;
    }
    g_keeping     = false;
    g_quietErrors = false;
    return std::move(g_log);
}

} // namespace mldwtools
