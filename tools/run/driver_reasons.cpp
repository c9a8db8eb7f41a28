// What a driver logged on refusing a model, kept by mldw-run for its table.
//
// mldw-run defines libzuvlog's LogSystem itself, so that the dynamic linker binds every
// module's log calls (the wrapper's and the driver's) to this one first: it keeps a driver's
// refusal lines and hands every message on, formatted, to libzuvlog's own LogSystem, so that
// standard error shows exactly what it shows without mldw-run.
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
std::vector<std::string> g_refusals; // "MODEL (result N): REASON", in the order logged

using LogSystemFunction = VOID (*)(const CHAR*, const CHAR*, const CHAR*, const CHAR*, INT32, const CHAR*, ...);

LogSystemFunction NextLogSystem()
{
    // libzuvlog's definition, the next one in the search order after this program's.
    static const auto next =
        reinterpret_cast<LogSystemFunction>(dlsym(RTLD_NEXT, "_ZN6ZuvLog9LogSystemEPKcS1_S1_S1_iS1_z"));
    return next;
}

constexpr char kRefusal[] = "Init refused ";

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
    if (std::strncmp(message, kRefusal, sizeof(kRefusal) - 1) == 0)
    {
        try
        {
            const std::lock_guard<std::mutex> hold(g_linesLock);
            g_refusals.emplace_back(message + sizeof(kRefusal) - 1);
        }
        catch (...)
        {
            // A line the table then lacks; the log below still has it.
        }
    }
    if (const LogSystemFunction next = NextLogSystem())
    {
        next(pLevelTag, pLevelLetter, pFileName, pFunctionName, line, "%s", message);
    }
}

namespace mldwtools
{

std::string DriverReason(const std::string& modelName)
{
    const std::string                 prefix = modelName + " (result ";
    const std::lock_guard<std::mutex> hold(g_linesLock);
    for (auto line = g_refusals.rbegin(); line != g_refusals.rend(); ++line)
    {
        const std::size_t end = line->find("): ", prefix.size());
        if (line->compare(0, prefix.size(), prefix) == 0 && end != std::string::npos)
        {
            return line->substr(end + 3);
        }
    }
    return {};
}

} // namespace mldwtools
