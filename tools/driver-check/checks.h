// The rules of mldw-driver-check: each declared once, with what it needs and what it means.
#ifndef MLDW_DRIVER_CHECK_CHECKS_H
#define MLDW_DRIVER_CHECK_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "report.h"

namespace drivercheck
{

struct Plan
{
    std::string                        driver;
    std::vector<Kren::MLDConfigParams> records;
    unsigned                           threads          = 4;
    unsigned                           rounds           = 100;
    double                             timeLimitSeconds = 60.0;  // of the first calls, before any is measured
    bool                               timeLimitGiven   = false; // then also the least limit of every call
    std::size_t                        bytesPerPixel    = 3;
};

// What a rule needs before it can be judged; a rule whose need is not met is not applicable,
// with the need's reason.
enum Need : unsigned
{
    kNeedHostElf    = 1U << 0, // a shared object of this machine
    kNeedSections   = 1U << 1, // section headers, to list the dynamic symbols from
    kNeedLoaded     = 1U << 2, // loads with its three entry points
    kNeedContext    = 1U << 3, // some record got a context
    kNeedRepeatable = 1U << 4, // Process is repeatable, so outputs can be compared
    kNeedTwoThreads = 1U << 5, // --threads of 2 or more
    kNeedAllocator  = 1U << 6, // the driver imports the C allocator
    kNeedThreadsEnd = 1U << 7, // threads started for contexts end when they are released
};

// Bits of Call (child.h): calls whose crash or hang is the rule's own finding.
constexpr unsigned CallBit(int call)
{
    return 1U << call;
}

struct ElfFacts;
struct Facts;
class Reporter;
// Judges a rule from the driver file alone, in the tool's own process.
using FileJudge = RuleResult (*)(const ElfFacts& facts);
// Runs in a check's process of its own and reports the rules that name it as their body.
using CheckBody = void (*)(const Plan& plan, const Facts& facts, Reporter& reporter);

// A rule, declared once: the runner derives from these when it runs (after the rules that find
// out what it needs or uses), which rules one process judges (those with the same body), when
// it is not applicable (a need not met) and which rule a crash belongs to.
struct RuleEntry
{
    const char* name;
    unsigned    needs;    // not applicable unless all of these are met
    unsigned    uses;     // runs after these are found out, but judges without them as well
    unsigned    provides; // what its check finds out for the rules after it
    unsigned    calls;    // a crash or hang in these calls, while this rule runs, fails this rule
    unsigned    owns;     // a crash or hang in these calls while a rule runs that is not about them
    unsigned    regions;  // an access to these memories of the check (bits of Region, child.h)
    FileJudge   judge;    // or, for a rule judged in a check's process:
    CheckBody   body;
    CheckBody   secondBody; // a second process, where the first access out of bounds ends one
    const char* meaning;
};

// Every rule, in report order.
const std::vector<RuleEntry>& Catalogue();

std::vector<RuleResult> RunAllChecks(const Plan& plan);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHECKS_H
