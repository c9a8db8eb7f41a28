// Table and JSON output of mldw-driver-check, with the few lines of JSON writing it needs.
#include "report.h"

#include <cmath>
#include <cstdint>

namespace drivercheck
{

namespace
{

// Length of the valid UTF-8 sequence at i, or 0 when the byte there does not start one.
std::size_t Utf8Length(const std::string& bytes, std::size_t i)
{
    const auto  lead   = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
    }
    if (length == 0 || i + length > bytes.size())
    {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0U) != 0x80U)
        {
            return 0;
        }
    }
    return length;
}

std::string JsonNumber(double value)
{
    if (!std::isfinite(value))
    {
        return "null";
    }
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
    {
        std::snprintf(text, sizeof(text), "%.0f", value);
    }
    else
    {
        std::snprintf(text, sizeof(text), "%.3f", value);
    }
    return text;
}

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

std::string JsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\')
        {
            out += '\\';
            out += static_cast<char>(byte);
        }
        else if (byte == '\n')
        {
            out += "\\n";
        }
        else if (byte >= 0x20 && byte < 0x7F)
        {
            out += static_cast<char>(byte);
        }
        else if (const std::size_t length = byte >= 0x80 ? Utf8Length(bytes, i) : 0; length != 0)
        {
            out.append(bytes, i, length);
            i += length - 1;
        }
        else
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        }
    }
    return out + "\"";
}

void PrintTable(std::FILE* out, const RunInfo& info, const std::vector<RuleResult>& rules)
{
    std::fprintf(out,
                 "driver: %s (%s)\nconfig: %s, %zu record%s; %u threads, %u rounds, time limit %.0f s per check\n\n",
                 info.driver.c_str(), info.machine.c_str(), info.config.c_str(), info.records,
                 info.records == 1 ? "" : "s", info.threads, info.rounds, info.timeLimitSeconds);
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
    std::fprintf(out, "{\n  \"driver\": %s,\n  \"config\": %s,\n  \"machine\": %s,\n  \"records\": %zu,\n",
                 JsonString(info.driver).c_str(), JsonString(info.config).c_str(), JsonString(info.machine).c_str(),
                 info.records);
    std::fprintf(out, "  \"threads\": %u,\n  \"rounds\": %u,\n  \"time_limit_s\": %s,\n  \"rules\": [", info.threads,
                 info.rounds, JsonNumber(info.timeLimitSeconds).c_str());
    const char* separator = "\n";
    for (const RuleResult& rule : rules)
    {
        std::fprintf(out, "%s    {\"name\": %s, \"verdict\": %s, \"summary\": %s,\n     \"evidence\": [", separator,
                     JsonString(rule.name).c_str(), JsonString(VerdictName(rule.verdict)).c_str(),
                     JsonString(rule.summary).c_str());
        const char* itemSeparator = "";
        for (const std::string& line : rule.evidence)
        {
            std::fprintf(out, "%s%s", itemSeparator, JsonString(line).c_str());
            itemSeparator = ", ";
        }
        std::fprintf(out, "],\n     \"measurements\": {");
        itemSeparator = "";
        for (const auto& [key, value] : rule.measurements)
        {
            std::fprintf(out, "%s%s: %s", itemSeparator, JsonString(key).c_str(), JsonNumber(value).c_str());
            itemSeparator = ", ";
        }
        std::fprintf(out, "}}");
        separator = ",\n";
    }
    const int failures = Count(rules, Verdict::Fail);
    std::fprintf(out,
                 "\n  ],\n  \"counts\": {\"pass\": %d, \"fail\": %d, \"warn\": %d, \"info\": %d, "
                 "\"not-applicable\": %d},\n  \"ok\": %s\n}\n",
                 Count(rules, Verdict::Pass), failures, Count(rules, Verdict::Warn), Count(rules, Verdict::Info),
                 Count(rules, Verdict::NotApplicable), failures == 0 ? "true" : "false");
}

} // namespace drivercheck
