// Test double for libzuvlog and the system log: records every message the wrapper logs.
#ifndef ZUVTEST_LOG_CAPTURE_H
#define ZUVTEST_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "krentypes.h"

namespace zuvtest
{

// One call of ZuvLog::LogSystem, with its message formatted for easy comparison.
struct LogSystemCall
{
    std::string levelTag;
    std::string levelLetter;
    std::string fileName;
    std::string functionName;
    INT32       line = 0;
    std::string format;
    std::string message;
    unsigned    sequence = 0; // position among all captured calls of both kinds
};

// One syslog() call: its priority and the formatted line.
struct SyslogCall
{
    int         priority = 0;
    std::string line;
    unsigned    sequence = 0;
};

// Sets the two switches that libzuvlog owns; in test programs this double owns them.
void SetLogSwitches(UINT32 mask, BOOL systemLog);

std::vector<LogSystemCall> LogSystemCalls();
std::vector<SyslogCall>    SyslogCalls();
void                       ClearLogs();

// Hand over what was captured so far and forget it, in one step: a long run drains the capture
// while other threads keep logging, and no message falls between reading and clearing.
std::vector<LogSystemCall> TakeLogSystemCalls();
std::vector<SyslogCall>    TakeSyslogCalls();

// The formatted messages of all LogSystem calls, in order, for compact expectations.
std::vector<std::string> LoggedMessages();

} // namespace zuvtest

#endif // ZUVTEST_LOG_CAPTURE_H
