// What the benchmark programs can ask of their libzuvlog double.
#ifndef ZUVBENCH_BENCH_ZUVLOG_H
#define ZUVBENCH_BENCH_ZUVLOG_H

namespace zuvbench
{

// Calls of ZuvLog::LogSystem so far, from all threads (exact only while one thread logs).
unsigned long LogSystemCalls();

} // namespace zuvbench

#endif // ZUVBENCH_BENCH_ZUVLOG_H
