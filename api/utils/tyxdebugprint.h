// Log calls of the ML driver wrapper and the interface of the logging library libzuvlog.
#ifndef TYXDEBUGPRINT_H
#define TYXDEBUGPRINT_H

#include <syslog.h>
#include <unistd.h>

#include "krentypes.h"

// Category bits of g_enableTyxLogs. The wrapper logs at error and info level only.
const UINT32 TYX_LOG_ERROR_MASK    = 1;
const UINT32 TYX_LOG_WARN_MASK     = 2;
const UINT32 TYX_LOG_CONFIG_MASK   = 4;
const UINT32 TYX_LOG_INFO_MASK     = 8;
const UINT32 TYX_LOG_DUMP_MASK     = 16;
const UINT32 TYX_LOG_VERBOSE_MASK  = 32;
const UINT32 TYX_LOG_MASK          = 64;
const UINT32 TYX_LOG_CORE_CFG_MASK = 128;

// Owned by libzuvlog and read afresh by every log call, so a change by the host process
// takes effect at the next call. The system log is written only while g_enableSystemLog is 1.
extern __attribute__((visibility("default"))) UINT32 g_enableTyxLogs;
extern __attribute__((visibility("default"))) BOOL   g_enableSystemLog;

class __attribute__((visibility("default"))) ZuvLog
{
public:
    /// Hands one message to the logging library, unformatted: the format and its arguments
    /// travel as they are, and libzuvlog decides where and how they are written.
    static VOID LogSystem(const CHAR* pLevelTag, const CHAR* pLevelLetter, const CHAR* pFileName,
                          const CHAR* pFunctionName, INT32 line, const CHAR* pFormat, ...)
        __attribute__((format(printf, 6, 7)));

    /// Final component of pFilePath, as a pointer into the same string. constexpr so that
    /// the log calls resolve __FILE__ at build time.
    static constexpr const CHAR* GetFileName(const CHAR* pFilePath)
    {
        const CHAR* pName = pFilePath;
        for (const CHAR* p = pFilePath; *p != '\0'; ++p)
        {
            if (*p == '/')
            {
                pName = p + 1;
            }
        }
        return pName;
    }

private:
    ZuvLog()                         = default;
    ZuvLog(const ZuvLog&)            = delete;
    ZuvLog& operator=(const ZuvLog&) = delete;
};

// One log call. The mask test is the only work done inline; everything else sits in a
// cold, never-inlined lambda, so a log statement on a hot path costs one load and one bit
// test while disabled and leaves no register pressure behind. The arguments are evaluated
// once, as the lambda's arguments (the format among them, unused there), and the same values
// reach both outputs. The system-log format is one literal joined at build time, and both
// formats stay visible to the compiler's printf checks after the lambda is instantiated.
// The statement expands inside the caller's code: its own names carry a suffix no caller
// uses, so that they shadow nothing, and every name it calls is qualified, so that a caller's
// member or local of the same name cannot capture the call.
#define TYX_LOG_AT_LEVEL(levelMask, priority, levelTag, levelLetter, ...)                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (__builtin_expect((::g_enableTyxLogs & (levelMask)) != 0U, 0))                                              \
        {                                                                                                              \
            constexpr const ::CHAR* tyxLogFile_zuv = ::ZuvLog::GetFileName(__FILE__);                                  \
            [](const ::CHAR* tyxLogFileArg_zuv, const ::CHAR* tyxLogFunctionArg_zuv, ::INT32 tyxLogLineArg_zuv,        \
               const ::CHAR*, auto... tyxLogArgs_zuv) __attribute__((cold, noinline))                                  \
            {                                                                                                          \
                if (::g_enableSystemLog == 1)                                                                          \
                {                                                                                                      \
                    ::syslog(priority, "ZUVUSECASE %d %d " levelTag " %s:%d %s() " TYX_LOG_FORMAT_(__VA_ARGS__) "\n",  \
                             static_cast<int>(::getpid()), static_cast<int>(::gettid()), tyxLogFileArg_zuv,            \
                             tyxLogLineArg_zuv, tyxLogFunctionArg_zuv, tyxLogArgs_zuv...);                             \
                }                                                                                                      \
                ::ZuvLog::LogSystem(levelTag, levelLetter, tyxLogFileArg_zuv, tyxLogFunctionArg_zuv,                   \
                                    tyxLogLineArg_zuv, TYX_LOG_FORMAT_(__VA_ARGS__), tyxLogArgs_zuv...);               \
            }                                                                                                          \
            (tyxLogFile_zuv, __func__, __LINE__, __VA_ARGS__);                                                         \
        }                                                                                                              \
    } while (0)

// The format of a log call: its first argument. The format travels inside the variadic
// arguments so that a call without message arguments needs neither the GNU comma pasting nor
// an empty variadic argument, both of which a consumer's -Wpedantic rejects before C++20.
#define TYX_LOG_FORMAT_(...) TYX_LOG_FORMAT_FIRST_(__VA_ARGS__, unused)
#define TYX_LOG_FORMAT_FIRST_(format, ...) format

/// Logs an error: mask bit TYX_LOG_ERROR_MASK, system-log priority LOG_ERR. The arguments are a
/// printf format literal and its arguments.
#define TYX_LOG_ERROR(...) TYX_LOG_AT_LEVEL(::TYX_LOG_ERROR_MASK, LOG_ERR, "[ERROR  ]", "E", __VA_ARGS__)

/// Logs info: mask bit TYX_LOG_INFO_MASK, system-log priority LOG_INFO. The arguments are a
/// printf format literal and its arguments.
#define TYX_LOG_INFO(...) TYX_LOG_AT_LEVEL(::TYX_LOG_INFO_MASK, LOG_INFO, "[INFO   ]", "I", __VA_ARGS__)

#endif // TYXDEBUGPRINT_H
