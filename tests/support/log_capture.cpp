// Test double for libzuvlog and the system log. Linked into the test program itself, so its
// definitions take precedence over libzuvlog's and libc's for every library in the process.
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tyxdebugprint.h"

UINT32 g_enableTyxLogs   = TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK;
BOOL   g_enableSystemLog = 1;

#if defined(__SANITIZE_ADDRESS__)
#define ZUVTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVTEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(ZUVTEST_ADDRESS_SANITIZER)
// The two switches above interpose libzuvlog's on purpose, which AddressSanitizer's default
// check reports as a one-definition violation. Level 1 still reports definitions whose sizes
// differ, the kind that corrupts memory; ASAN_OPTIONS from the environment overrides this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_odr_violation=1";
}
#endif

namespace
{

std::mutex                          g_captureLock;
std::vector<zuvtest::LogSystemCall> g_logSystemCalls;
std::vector<zuvtest::SyslogCall>    g_syslogCalls;
unsigned                            g_sequence = 0;

// The format attributes let clang check the callers' literals instead of refusing these.
__attribute__((format(printf, 1, 0))) std::string FormatV(const char* pFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pFormat, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pFormat, args);
    return text;
}

__attribute__((format(printf, 2, 0))) void RecordSyslog(int priority, const char* pFormat, va_list args)
{
    zuvtest::SyslogCall call;
    call.priority = priority;
    call.line     = FormatV(pFormat, args);
    std::lock_guard<std::mutex> lock(g_captureLock);
    call.sequence = g_sequence++;
    g_syslogCalls.push_back(call);
}

} // namespace

VOID ZuvLog::LogSystem(const CHAR* pLevelTag, const CHAR* pLevelLetter, const CHAR* pFileName,
                       const CHAR* pFunctionName, INT32 line, const CHAR* pFormat, ...)
{
    zuvtest::LogSystemCall call;
    call.levelTag     = pLevelTag;
    call.levelLetter  = pLevelLetter;
    call.fileName     = pFileName;
    call.functionName = pFunctionName;
    call.line         = line;
    call.format       = pFormat;
    va_list args;
    va_start(args, pFormat);
    call.message = FormatV(pFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_captureLock);
    call.sequence = g_sequence++;
    g_logSystemCalls.push_back(call);
}

extern "C" void syslog(int priority, const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    RecordSyslog(priority, pFormat, args);
    va_end(args);
}

// What syslog() calls become in code built with _FORTIFY_SOURCE.
extern "C" __attribute__((format(printf, 3, 4))) void __syslog_chk(int priority, int flag, const char* pFormat, ...)
{
    (void)flag;
    va_list args;
    va_start(args, pFormat);
    RecordSyslog(priority, pFormat, args);
    va_end(args);
}

namespace zuvtest
{

void SetLogSwitches(UINT32 mask, BOOL systemLog)
{
    g_enableTyxLogs   = mask;
    g_enableSystemLog = systemLog;
}

std::vector<LogSystemCall> LogSystemCalls()
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    return g_logSystemCalls;
}

std::vector<SyslogCall> SyslogCalls()
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    return g_syslogCalls;
}

void ClearLogs()
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_logSystemCalls.clear();
    g_syslogCalls.clear();
}

std::vector<LogSystemCall> TakeLogSystemCalls()
{
    std::vector<LogSystemCall>  taken;
    std::lock_guard<std::mutex> lock(g_captureLock);
    taken.swap(g_logSystemCalls);
    return taken;
}

std::vector<SyslogCall> TakeSyslogCalls()
{
    std::vector<SyslogCall>     taken;
    std::lock_guard<std::mutex> lock(g_captureLock);
    taken.swap(g_syslogCalls);
    return taken;
}

std::vector<std::string> LoggedMessages()
{
    std::vector<std::string> messages;
    for (const LogSystemCall& call : LogSystemCalls())
    {
        messages.push_back(call.message);
    }
    return messages;
}

} // namespace zuvtest
