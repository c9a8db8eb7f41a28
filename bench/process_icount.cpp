// Loops for counting instructions under callgrind: Process through the wrapper against the
// same driver entry called directly, and a disabled log statement against an empty one.
// Each loop is a noinline extern "C" function, so that --toggle-collect can name it; run it
// for two values of N and take the difference to cancel everything that is not per call.
// The log statements sit in a shared library of their own, so they read g_enableTyxLogs
// through the GOT exactly as the statements inside zuvmldw do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log_statement.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"

extern "C"
{

    __attribute__((noinline)) void zuvbench_wrapper_loop(MLDWrapper* pWrapper, VOID* context, VOID* in, VOID* out,
                                                         unsigned calls)
    {
        for (unsigned i = 0; i < calls; ++i)
        {
            (VOID) pWrapper->Process(context, in, out);
        }
    }

    __attribute__((noinline)) void zuvbench_direct_loop(MLDRIVERPROCESS process, VOID* context, VOID* in, VOID* out,
                                                        unsigned calls)
    {
        for (unsigned i = 0; i < calls; ++i)
        {
            (VOID) process(context, in, out);
        }
    }

    __attribute__((noinline)) void zuvbench_disabled_log_loop(unsigned calls)
    {
        for (unsigned i = 0; i < calls; ++i)
        {
            zuvbench_disabled_log(static_cast<int>(i));
        }
    }

    __attribute__((noinline)) void zuvbench_empty_statement_loop(unsigned calls)
    {
        for (unsigned i = 0; i < calls; ++i)
        {
            zuvbench_empty_statement(static_cast<int>(i));
        }
    }

} // extern "C"

int main(int argc, char** argv)
{
    const unsigned calls = (argc > 1) ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000U;
    g_enableTyxLogs      = 0;
    g_enableSystemLog    = 0;

    const std::string error = zuvbench::PrepareWrapper(zuvbench::Driver::kNoop, zuvbench::NoopRecords("icount", 1));
    if (!error.empty())
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    MLDWrapper* pWrapper = MLDWrapper::GetInstance();
    std::string name     = zuvbench::ModelName("icount", 0);
    VOID*       context  = pWrapper->GetContext(name);
    char        in[16];
    char        out[16];

    zuvbench_wrapper_loop(pWrapper, context, in, out, calls);
    zuvbench_direct_loop(pWrapper->process_func, context, in, out, calls);
    zuvbench_disabled_log_loop(calls);
    zuvbench_empty_statement_loop(calls);

    // Proves the loops ran against a bound driver: a failed Process would return nonzero.
    const RokResult result = pWrapper->Process(context, in, out);
    std::printf("%u calls each, last Process result %d\n", calls, result);
    return (result == RokResultSuccess) ? 0 : 1;
}
