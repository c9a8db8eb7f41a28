// Findings of mldw-driver-check: one result per rule, printed as a table or as JSON.
#ifndef MLDW_DRIVER_CHECK_REPORT_H
#define MLDW_DRIVER_CHECK_REPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace drivercheck
{

// Only Fail makes the exit status 1. Warn marks what the contract allows but an integrator has
// to know (extra exported symbols, Process not safe on one context from two threads); Info
// carries figures; NotApplicable says, with evidence, why a rule could not be judged.
enum class Verdict
{
    Pass,
    Fail,
    Warn,
    Info,
    NotApplicable,
};

const char* VerdictName(Verdict verdict); // "pass", "fail", "warn", "info", "not-applicable"
bool        ParseVerdict(const std::string& name, Verdict& verdict);

struct RuleResult
{
    std::string                                 name;
    Verdict                                     verdict = Verdict::NotApplicable;
    std::string                                 summary;
    std::vector<std::string>                    evidence;
    std::vector<std::pair<std::string, double>> measurements;
};

struct RunInfo
{
    std::string driver;
    std::string config;
    std::string machine; // of this process, which the driver file has to match
    std::size_t records          = 0;
    unsigned    threads          = 0;
    unsigned    rounds           = 0;
    double      timeLimitSeconds = 0.0;
};

void PrintTable(std::FILE* out, const RunInfo& info, const std::vector<RuleResult>& rules);
void PrintJson(std::FILE* out, const RunInfo& info, const std::vector<RuleResult>& rules);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_REPORT_H
