// One log statement per call, for counting its instructions under callgrind.
#ifndef ZUVBENCH_LOG_STATEMENT_H
#define ZUVBENCH_LOG_STATEMENT_H

#define ZUVBENCH_EXPORT __attribute__((visibility("default"), noinline))

extern "C"
{
    // TYX_LOG_ERROR("Process failed: %d", value) and nothing else.
    ZUVBENCH_EXPORT void zuvbench_disabled_log(int value);
    // The same function with an empty body that still takes its argument.
    ZUVBENCH_EXPORT void zuvbench_empty_statement(int value);
}

#endif // ZUVBENCH_LOG_STATEMENT_H
