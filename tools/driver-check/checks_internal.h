// The bodies of the checks, each run inside a child process, and what they share.
#ifndef MLDW_DRIVER_CHECK_CHECKS_INTERNAL_H
#define MLDW_DRIVER_CHECK_CHECKS_INTERNAL_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "checks.h"
#include "child.h"
#include "driver_calls.h"

namespace drivercheck
{

// What the checks so far have found out, for the ones after.
struct Facts
{
    std::vector<std::size_t> live; // records that got a context
    bool                     repeatable          = false;
    double                   firstInitSeconds    = 0; // the slowest first Init of a record
    double                   firstProcessSeconds = 0; // the slowest first Process
};

// One live context of the driver under test, with the record it was made from kept alive.
struct Live
{
    std::size_t                 index = 0;
    std::unique_ptr<RecordSlot> record;
    void*                       context = nullptr;
    int                         result  = 0;
};

// Loads the driver and begins rule. When the driver does not load here (it did in the load
// check), ends rule as failed and returns false.
bool LoadAndBegin(const Plan& plan, const std::string& rule, Reporter& reporter, Driver& driver);
// The same for a rule already begun (one that took the process's state before loading).
bool LoadForRule(const Plan& plan, Reporter& reporter, Driver& driver);
// Init for the record, which must give a context; ends the rule as failed and returns null if not.
std::unique_ptr<Live> Bring(const Driver& driver, const Plan& plan, std::size_t index, Reporter& reporter);
// Process on a fresh output buffer (filled with fill) for the given input; returns the output.
std::vector<unsigned char> RunOnce(const Driver& driver, std::size_t index, void* context, const Plan& plan,
                                   std::uint32_t seed, int& result, unsigned char fill = 0xCD);

void CheckLoading(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckProcessState(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckCallingThread(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckInitPerRecord(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckFailedInitSlot(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckRecordNotKept(const Plan& plan, const Facts& facts, Reporter& reporter);

void CheckGuardsAtEnd(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckGuardsAtStart(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckInputUnchanged(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckNullPointers(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckRepeatable(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckConcurrentContexts(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckConcurrentOneContext(const Plan& plan, const Facts& facts, Reporter& reporter);

void CheckDeinit(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckMemory(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckReleases(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckUnloadAndExit(const Plan& plan, const Facts& facts, Reporter& reporter);
void CheckTiming(const Plan& plan, const Facts& facts, Reporter& reporter);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHECKS_INTERNAL_H
