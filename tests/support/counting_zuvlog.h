// What the benchmark programs can ask of their libzuvlog double, which only counts.
#ifndef ZUVTEST_COUNTING_ZUVLOG_H
#define ZUVTEST_COUNTING_ZUVLOG_H

namespace zuvtest::countinglog
{

// Calls of ZuvLog::LogSystem so far, from all threads (exact only while one thread logs).
unsigned long LogSystemCalls();

} // namespace zuvtest::countinglog

#endif // ZUVTEST_COUNTING_ZUVLOG_H
