// A disabled log statement compiled as zuvmldw is, position-independent code in a shared
// library reading g_enableTyxLogs of another module, beside an empty statement as baseline.
#include "log_statement.h"

#include "tyxdebugprint.h"

extern "C"
{

    void zuvbench_disabled_log(int value)
    {
        TYX_LOG_ERROR("Process failed: %d", value);
    }

    void zuvbench_empty_statement(int value)
    {
        asm volatile("" : : "r"(value));
    }

} // extern "C"
