// Stand-in for libzuvlog: the two switches of the log calls and a LogSystem that writes one
// line per message to standard error.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tyxdebugprint.h"

// Errors on, system log off, unless the host process changes them or the environment says
// otherwise at load time (ZUVLOG_MASK: a number, any base strtoul takes; ZUVLOG_SYSLOG: 0/1).
UINT32 g_enableTyxLogs   = TYX_LOG_ERROR_MASK;
BOOL   g_enableSystemLog = 0;

namespace
{

__attribute__((constructor)) void ReadLogSwitchesFromEnvironment()
{
    if (const char* pMask = std::getenv("ZUVLOG_MASK"))
    {
        g_enableTyxLogs = static_cast<UINT32>(std::strtoul(pMask, nullptr, 0));
    }
    if (const char* pSyslog = std::getenv("ZUVLOG_SYSLOG"))
    {
        g_enableSystemLog = static_cast<BOOL>(std::strtol(pSyslog, nullptr, 0));
    }
}

} // namespace

// "2026-12-18 13:40:01.123456 E tyxmldwrapper.cpp:123 GetContext: message", written with one
// stdio call so that lines of concurrent threads do not interleave.
VOID ZuvLog::LogSystem(const CHAR* pLevelTag, const CHAR* pLevelLetter, const CHAR* pFileName,
                       const CHAR* pFunctionName, INT32 line, const CHAR* pFormat, ...)
{
    (VOID) pLevelTag;

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

    char    message[1024];
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(message, sizeof(message), pFormat, args);
    va_end(args);

    std::fprintf(stderr, "%s.%06ld %s %s:%d %s: %s\n", stamp, now.tv_nsec / 1000L, pLevelLetter, pFileName, line,
                 pFunctionName, message);
}
