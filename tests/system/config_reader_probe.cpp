// Reads one configuration file through zuvmldw.so.0 and prints what came out and what it cost:
// the records or the exception, the peak heap and the peak resident set. Used by
// large_config_run.sh for files too large for the test suite.
#include <sys/resource.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "heap_peak.h"
#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s CONFIGURATION_FILE\n", argv[0]);
        return 2;
    }
    std::string path = argv[1];

    std::string outcome;
    zuvtest::ResetHeapPeak();
    try
    {
        const std::vector<Kren::MLDConfigParams> records = MLDWrapper::GetInstance()->ReadConfiguration(path);
        std::size_t                              longest = 0;
        for (const Kren::MLDConfigParams& record : records)
        {
            longest = (record.mlModelName.size() > longest) ? record.mlModelName.size() : longest;
        }
        outcome = std::to_string(records.size()) + " records, longest name " + std::to_string(longest) + " bytes";
    }
    catch (const std::out_of_range& error)
    {
        outcome = std::string("out_of_range \"") + error.what() + "\"";
    }
    catch (const std::invalid_argument& error)
    {
        outcome = std::string("invalid_argument \"") + error.what() + "\"";
    }
    const std::size_t peakHeap = zuvtest::HeapPeakSinceReset();

    rusage usage{};
    (void)getrusage(RUSAGE_SELF, &usage);
    std::printf("%s; peak heap %zu KiB; peak RSS %ld KiB\n", outcome.c_str(), peakHeap >> 10, usage.ru_maxrss);
    return 0;
}
