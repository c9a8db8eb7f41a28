// Table and JSON output of mldw-driver-check.
#include "report.h"

#include "json_output.h"

#include <cmath>
#include <cstdint>

namespace drivercheck
{

namespace
{

int Count(const std::vector<RuleResult>& rules, Verdict verdict)
{
    int count = 0;
    for (const RuleResult& rule : rules)
    {
        count += rule.verdict == verdict ? 1 : 0;
    }
    return count;
}

} // namespace

// These texts are also the JSON verdicts, the keys of its counts and what ParseVerdict accepts, so
// renaming one changes all of them. The empty text after the switch is for a value outside the
// enumeration.
const char* VerdictName(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::Pass:
        return "pass";
    case Verdict::Fail:
        return "fail";
    case Verdict::Warn:
        return "warn";
    case Verdict::Info:
        return "info";
    case Verdict::NotApplicable:
        return "not-applicable";
    }
    return "";
}

// Compares with VerdictName, so the match is exact, letter case included. An unknown name leaves
// verdict untouched. A new verdict has to be added to this list and to the one in PrintJson.
bool ParseVerdict(const std::string& name, Verdict& verdict)
{
    for (Verdict candidate : {Verdict::Pass, Verdict::Fail, Verdict::Warn, Verdict::Info, Verdict::NotApplicable})
    {
        if (name == VerdictName(candidate))
        {
            verdict = candidate;
            return true;
        }
    }
    return false;
}

void PrintTable(std::FILE* out, const RunInfo& info, const std::vector<RuleResult>& rules)
{
    std::fprintf(out,
                 "driver: %s (%s)\nconfig: %s, %zu record%s; %u threads, %u rounds, time limit %g s per call until "
                 "the first calls are measured\n\n",
                 info.driver.c_str(), info.machine.c_str(), info.config.c_str(), info.records,
                 info.records == 1 ? "" : "s", info.threads, info.rounds, info.timeLimitSeconds);
    // The column starts at the length of its heading "rule" and grows to the longest name: names
    // of 9 and 12 bytes give 12. The verdict column is fixed at 14, the length of
    // "not-applicable".
    std::size_t width = 4;
    for (const RuleResult& rule : rules)
    {
        width = rule.name.size() > width ? rule.name.size() : width;
    }
    std::fprintf(out, "%-*s  %-14s  %s\n", static_cast<int>(width), "rule", "verdict", "summary");
    for (const RuleResult& rule : rules)
    {
        std::fprintf(out, "%-*s  %-14s  %s\n", static_cast<int>(width), rule.name.c_str(), VerdictName(rule.verdict),
                     rule.summary.c_str());
    }
    for (const RuleResult& rule : rules)
    {
        // Rules with neither evidence nor figures were told in full by the table row above and get
        // no section.
        if (rule.evidence.empty() && rule.measurements.empty())
        {
            continue;
        }
        std::fprintf(out, "\n%s (%s):\n", rule.name.c_str(), VerdictName(rule.verdict));
        for (const std::string& line : rule.evidence)
        {
            std::fprintf(out, "  %s\n", line.c_str());
        }
    }
    std::fprintf(out, "\n%d pass, %d fail, %d warn, %d info, %d not applicable\n", Count(rules, Verdict::Pass),
                 Count(rules, Verdict::Fail), Count(rules, Verdict::Warn), Count(rules, Verdict::Info),
                 Count(rules, Verdict::NotApplicable));
}

void PrintJson(std::FILE* out, const RunInfo& info, const std::vector<RuleResult>& rules)
{
    using mldwtools::Figure;
    using mldwtools::Json;
    Json json = {{"driver", info.driver},
                 {"config", info.config},
                 {"machine", info.machine},
                 {"records", info.records},
                 {"threads", info.threads},
                 {"rounds", info.rounds},
                 {"time_limit_s", Figure(info.timeLimitSeconds)},
                 {"rules", Json::array()}};
    for (const RuleResult& rule : rules)
    {
        Json measurements = Json::object();
        for (const auto& [key, value] : rule.measurements)
        {
            // The figures are a list of pairs, so a key may occur twice; assigning by key keeps
            // the last value.
            measurements[key] = Figure(value);
        }
        json["rules"].push_back({{"name", rule.name},
                                 {"verdict", VerdictName(rule.verdict)},
                                 {"summary", rule.summary},
                                 {"evidence", rule.evidence},
                                 {"measurements", std::move(measurements)}});
    }
    Json counts = Json::object();
    // Verdicts that no rule has are written with a count of 0, so a reader of the JSON finds all
    // five keys.
    for (Verdict verdict : {Verdict::Pass, Verdict::Fail, Verdict::Warn, Verdict::Info, Verdict::NotApplicable})
    {
        counts[VerdictName(verdict)] = Count(rules, verdict);
    }
    json["counts"] = std::move(counts);
    // Warn, Info and NotApplicable leave this true, and so does an empty list of rules.
    json["ok"]     = Count(rules, Verdict::Fail) == 0;
    std::fputs(mldwtools::JsonText(std::move(json)).c_str(), out);
}

} // namespace drivercheck
