// libzuvlog as the benchmark programs see it (a test double): the two switches, off, and a LogSystem that
// only counts. Linked into the program, so its definitions win for zuvmldw as well.
//
// Why not the real stand-in writing to /dev/null: its LogSystem stamps the time, formats the
// message and writes it, all of which lies outside the wrapper and would bury the figure we
// want, the cost of the wrapper's own log call (mask test, arguments, cold call, the second
// switch). What a real libzuvlog costs on top is its own matter.
#include <atomic>

#include "counting_zuvlog.h"
#include "tyxdebugprint.h"

UINT32 g_enableTyxLogs   = 0;
BOOL   g_enableSystemLog = 0;

namespace
{

// A load and a store rather than an increment: no locked instruction in the measured call.
std::atomic<unsigned long> g_logSystemCalls{0};

} // namespace

VOID ZuvLog::LogSystem(const CHAR* pLevelTag, const CHAR* pLevelLetter, const CHAR* pFileName,
                       const CHAR* pFunctionName, INT32 line, const CHAR* pFormat, ...)
{
    (VOID) pLevelTag;
    (VOID) pLevelLetter;
    (VOID) pFileName;
    (VOID) pFunctionName;
    (VOID) line;
    (VOID) pFormat;
    g_logSystemCalls.store(g_logSystemCalls.load(std::memory_order_relaxed) + 1UL, std::memory_order_relaxed);
}

namespace zuvtest::countinglog
{

unsigned long LogSystemCalls()
{
    return g_logSystemCalls.load(std::memory_order_relaxed);
}

} // namespace zuvtest::countinglog
