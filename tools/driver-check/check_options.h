// mldw-driver-check's options, declared once: the command line is read and the usage written
// from this.
#ifndef MLDW_DRIVER_CHECK_CHECK_OPTIONS_H
#define MLDW_DRIVER_CHECK_CHECK_OPTIONS_H

#include <cstddef>
#include <string>

#include "checks.h"
#include "tool_common.h"

namespace drivercheck
{

// Holds mldw-driver-check's settings and the table that fills them from the command line. A row
// pairs an option's name and value form with the place its value goes: a pointer to member for
// settings that sit directly in CheckOptions, a small function for those inside plan, which a
// pointer to a member of CheckOptions cannot reach. config has no row here.
struct CheckOptions
{
    bool        json      = false;
    bool        listRules = false;
    Plan        plan;
    std::string config;
    std::string deviceRoot;
};

inline const mldwtools::OptionTable<CheckOptions>& CheckOptionTable()
{
    using mldwtools::OptionValue;
    // Built on the first call and shared afterwards, so the returned reference stays valid for the
    // program's life.
    static const mldwtools::OptionTable<CheckOptions> table = {
        {"--json", mldwtools::Flag(), &CheckOptions::json, "one JSON document on standard output instead of the table"},
        {"--threads", mldwtools::Whole("N", 1, 64),
         [](CheckOptions& options, const OptionValue& value) {
             options.plan.threads = static_cast<unsigned>(value.whole);
         },
         "threads calling Process at once on separate contexts (default 4)"},
        {"--rounds", mldwtools::Whole("N", 1, 1000000),
         [](CheckOptions& options, const OptionValue& value) {
             options.plan.rounds = static_cast<unsigned>(value.whole);
         },
         "calls per thread, Process calls on guarded and on read-only\n"
         "buffers, and Init/Process/Deinit rounds of the memory check\n"
         "(default 100)"},
        {"--time-limit", mldwtools::Number("SECONDS", 0.1, 86400, "seconds"),
         [](CheckOptions& options, const OptionValue& value) {
             options.plan.timeLimitSeconds = value.number;
             // Recorded apart from the value because a limit given by hand also replaces the 5 s
             // floor of the later calls: --time-limit 2 lowers that floor to 2 s, while leaving
             // the option out keeps 5 s.
             options.plan.timeLimitGiven   = true;
         },
         "how long one call of the driver may run before it is taken for a\n"
         "hang: the first Init and Process of each record, loading and\n"
         "exit get this (default 60); every later call 20 times its\n"
         "kind's slowest first call, and at least this (default 5)"},
        {"--device-root", mldwtools::Directory("DIR"), &CheckOptions::deviceRoot,
         "set ZUV_DEVICE_ROOT=DIR, under which a driver built for the\n"
         "device finds its models' paths (as mldw-run does)"},
        {"--list-rules", mldwtools::Flag(), &CheckOptions::listRules, "print every rule with what it means, and exit"},
        {"--bytes-per-pixel", mldwtools::Whole("N", 1, 64),
         [](CheckOptions& options, const OptionValue& value) {
             options.plan.bytesPerPixel = static_cast<std::size_t>(value.whole);
         },
         "buffer bytes per pixel of both buffers: height x width x N\n"
         "(default 3, the interleaved 8-bit frames of the reference driver)"},
    };
    return table;
}

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHECK_OPTIONS_H
