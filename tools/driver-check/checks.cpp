// The order of the checks, what each needs from the ones before, and the rules judged here
// in the tool's own process from the driver file alone.
#include "checks.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "checks_internal.h"
#include "elf_file.h"

namespace drivercheck
{

namespace
{

// Runs the driver checks in a fixed order and returns their verdicts as one list. RunAllChecks
// judges the file's ELF facts in this process and hands the other checks to RunInChild, together
// with the rule names expected back. Runner keeps the results in the order they are added, which
// is the order of the report, so an outcome needed early is held and added later at its place.
// When a precondition fails, the rules that depend on it are added as not applicable rather than
// left out.
const char* const kEntryPoints[] = {"Init", "Process", "Deinit"};

// _Znw and _Zna are the mangled beginnings of operator new and operator new[]. Matching the prefix
// covers each size type and the aligned and nothrow forms, such as _Znwm. The answer is shown as
// evidence in the dependencies rule and also decides the heap part of CheckMemory.
bool ImportsAllocator(const ElfFacts& facts)
{
    for (const std::string& name : facts.imported)
    {
        if (name == "malloc" || name == "calloc" || name == "realloc" || name.rfind("_Znw", 0) == 0 ||
            name.rfind("_Zna", 0) == 0)
        {
            return true;
        }
    }
    return false;
}

// {"a", "b"} gives "a, b". An empty list gives an empty text, which is why DependenciesRule writes
// "nothing" itself.
std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
    {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Builds a result in this process. The fields are filled by position, so a change in the order of
// RuleResult's members has to be followed here.
RuleResult Judged(const std::string& name, Verdict verdict, const std::string& summary,
                  std::vector<std::string> evidence = {})
{
    return RuleResult{name, verdict, summary, std::move(evidence), {}};
}

// RunAllChecks tests the same flag right after adding this result and stops there when it is
// false.
RuleResult ElfRule(const ElfFacts& facts)
{
    if (!facts.sharedObjectOfHost)
    {
        return Judged("elf-shared-object", Verdict::Fail, facts.problem);
    }
    std::vector<std::string> evidence{facts.description};
    if (!facts.soname.empty())
    {
        evidence.push_back("SONAME " + facts.soname);
    }
    return Judged("elf-shared-object", Verdict::Pass, "a shared object of this machine (" + HostMachineName() + ")",
                  evidence);
}

RuleResult ExportsRule(const ElfFacts& facts)
{
    // Without section headers the list of exports says nothing, and an empty list would otherwise
    // pass below.
    if (!facts.hasSections)
    {
        return Judged("exports-nothing-else", Verdict::NotApplicable,
                      "the file has no section headers to list its dynamic symbols from");
    }
    std::vector<std::string> others;
    for (const std::string& name : facts.exported)
    {
        // The name is a std::string, so the comparison with each entry is by content, not by
        // pointer.
        if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) == std::end(kEntryPoints))
        {
            others.push_back(name);
        }
    }
    if (others.empty())
    {
        return Judged("exports-nothing-else", Verdict::Pass, "exports exactly Init, Process and Deinit");
    }
    std::vector<std::string> evidence{"also exported: " + Join(others)};
    evidence.emplace_back(
        "exported symbols can interpose on, or clash with, symbols of the camera process; a version script "
        "'{ global: Init; Process; Deinit; local: *; };' keeps them in");
    // A warning, not a failure: Holds counts it as met, and no later check is skipped because of
    // it. One extra symbol "helper" gives "1 symbol(s) exported besides the entry points".
    return Judged("exports-nothing-else", Verdict::Warn,
                  std::to_string(others.size()) + " symbol(s) exported besides the entry points", evidence);
}

RuleResult DependenciesRule(const ElfFacts& facts)
{
    std::vector<std::string> evidence;
    evidence.push_back("needs: " + (facts.needed.empty() ? std::string("nothing") : Join(facts.needed)));
    evidence.push_back("RUNPATH: " + (facts.runpath.empty() ? std::string("none") : facts.runpath));
    if (!facts.rpath.empty())
    {
        evidence.push_back("RPATH: " + facts.rpath + " (searched before LD_LIBRARY_PATH; RUNPATH is the usual choice)");
    }
    evidence.push_back(std::string("allocates with the C allocator: ") + (ImportsAllocator(facts) ? "yes" : "no"));
    const std::size_t count = facts.needed.size();
    // Info whatever was found: this rule reports facts and cannot fail.
    return Judged("dependencies", Verdict::Info,
                  "needs " + std::to_string(count) + (count == 1 ? " library" : " libraries"), evidence);
}

// Collects the results in report order. Nothing is sorted afterwards, so the order of the calls to
// Run, Add and NotApplicable is the order the reader sees.
class Runner
{
public:
    explicit Runner(const Plan& plan)
        : plan_(plan)
    {
    }

    // Adds the child's rules at once and also returns the outcome. Where the notes are needed
    // before the rules are due in the report, RunAllChecks calls RunInChild directly and adds the
    // rules later.
    ChildOutcome Run(const std::function<void(Reporter&)>& body, const std::vector<std::string>& expected)
    {
        ChildOutcome outcome = RunInChild(body, plan_.timeLimitSeconds, expected);
        for (const RuleResult& rule : outcome.rules)
        {
            results_.push_back(rule);
        }
        return outcome;
    }

    void Add(RuleResult rule)
    {
        results_.push_back(std::move(rule));
    }

    void NotApplicable(const std::vector<std::string>& names, const std::string& reason)
    {
        for (const std::string& name : names)
        {
            results_.push_back(Judged(name, Verdict::NotApplicable, reason));
        }
    }

    // Looks at the first result of that name. A rule not added yet counts as not holding, so ask
    // only after the check has run.
    bool Holds(const std::string& name) const
    {
        for (const RuleResult& rule : results_)
        {
            if (rule.name == name)
            {
                return rule.verdict == Verdict::Pass || rule.verdict == Verdict::Info || rule.verdict == Verdict::Warn;
            }
        }
        return false;
    }

    // Empties the runner, so it is the last call on each way out of RunAllChecks.
    std::vector<RuleResult> Take()
    {
        return std::move(results_);
    }

private:
    // A reference, so the plan must outlive the runner.
    const Plan&             plan_;
    std::vector<RuleResult> results_;
};

// The rules that need a loaded driver, in report order. After cuts this list by position, so a new
// rule belongs here at the place where RunAllChecks adds it; otherwise it would be missing from
// reports that end early.
const std::vector<std::string> kAfterLoading = {"process-state-untouched",
                                                "init-per-record",
                                                "init-failure-leaves-slot-null",
                                                "init-keeps-no-pointer-into-record",
                                                "process-stays-within-input",
                                                "process-stays-within-output",
                                                "process-leaves-input-unchanged",
                                                "process-refuses-null-pointers",
                                                "process-is-repeatable",
                                                "process-concurrent-contexts",
                                                "process-concurrent-one-context",
                                                "deinit-releases-each-context",
                                                "memory-resident-flat",
                                                "memory-heap-flat",
                                                "release-file-descriptors",
                                                "release-threads",
                                                "timing"};

// The rest of the list from name on, name included: After("release-threads") gives release-threads
// and timing. A name that is not in the list gives an empty result.
std::vector<std::string> After(const std::string& name)
{
    auto at = std::find(kAfterLoading.begin(), kAfterLoading.end(), name);
    return std::vector<std::string>(at, kAfterLoading.end());
}

// The guard checks run in two processes per record (buffers against their end, then against
// their start), since the first out-of-bounds access ends a process. Their findings are sorted
// into the input's rule and the output's by the buffer the access touched.
void GuardRules(Runner& runner, const Plan& plan, const std::vector<std::size_t>& live)
{
    // Both rules start as passed. One failure in one record or on one side turns a rule to Fail,
    // and later passes only add evidence.
    RuleResult input  = Judged("process-stays-within-input", Verdict::Pass, "");
    RuleResult output = Judged("process-stays-within-output", Verdict::Pass, "");
    for (std::size_t index : live)
    {
        for (GuardSide side : {GuardSide::End, GuardSide::Start})
        {
            const ChildOutcome outcome =
                RunInChild([&](Reporter& r) { CheckGuards(plan, index, side, r); }, plan.timeLimitSeconds, {"guard"});
            // The outcome must hold at least one rule. "guard" is a working name between this loop
            // and the child; the report gets only the two rules built here.
            const RuleResult& guard = outcome.rules.front();
            if (guard.verdict == Verdict::Pass)
            {
                input.evidence.push_back(guard.summary);
                output.evidence.push_back(guard.summary);
                continue;
            }
            // The buffer is recognised by the wording of the summary, so these phrases must stay
            // in step with the text CheckGuards writes.
            const bool inInput  = guard.summary.find("of the input of") != std::string::npos;
            const bool inOutput = guard.summary.find("of the output of") != std::string::npos;
            for (RuleResult* pRule : {&input, &output})
            {
                // A summary with "of the input of" skips the output's rule and fails the input's
                // alone. A failure that names neither buffer skips nothing and fails both, since
                // it clears neither.
                if ((pRule == &input && inOutput) || (pRule == &output && inInput))
                {
                    continue;
                }
                pRule->verdict = Verdict::Fail;
                pRule->evidence.push_back(guard.summary);
                for (const std::string& line : guard.evidence)
                {
                    pRule->evidence.push_back(line);
                }
            }
        }
    }
    input.summary  = input.verdict == Verdict::Pass ? "no read or write before or past the input, at either end"
                                                    : "Process touched memory outside its input";
    output.summary = output.verdict == Verdict::Pass ? "no access before or past the output, at either end"
                                                     : "Process touched memory outside its output";
    runner.Add(input);
    runner.Add(output);
}

} // namespace

std::vector<RuleResult> RunAllChecks(const Plan& plan)
{
    Runner         runner(plan);
    const ElfFacts facts = ReadElf(plan.driver);
    runner.Add(ElfRule(facts));
    // Nothing can be loaded from such a file, so no child is started and the remaining rules are
    // listed as not applicable.
    if (!facts.sharedObjectOfHost)
    {
        runner.NotApplicable({"loads-with-rtld-now", "exports-entry-points", "exports-nothing-else", "dependencies"},
                             "not a shared object of this machine");
        runner.NotApplicable(kAfterLoading, "not a shared object of this machine");
        return runner.Take();
    }
    runner.Run([&](Reporter& r) { CheckLoading(plan, r); }, {"loads-with-rtld-now", "exports-entry-points"});
    runner.Add(ExportsRule(facts));
    runner.Add(DependenciesRule(facts));
    // Looks the two rules up by name among the results just added, so it has to come after the
    // loading check.
    if (!runner.Holds("loads-with-rtld-now") || !runner.Holds("exports-entry-points"))
    {
        runner.NotApplicable(kAfterLoading, "the driver does not load with its three entry points");
        return runner.Take();
    }

    // Which records get a context decides what the later checks run on.
    // Which records get a context decides what the later checks run on; the state check, which
    // comes first in the report, already runs Init on them.
    std::vector<std::size_t> live;
    // Held back instead of going through runner.Run: CheckProcessState needs the live records, yet
    // its rule comes before this one in the report.
    const ChildOutcome       init =
        RunInChild([&](Reporter& r) { CheckInitPerRecord(plan, r); }, plan.timeLimitSeconds, {"init-per-record"});
    for (const std::string& note : init.notes)
    {
        std::istringstream fields(note);
        std::string        key;
        std::size_t        index = 0;
        // The note "context 3" adds record 3 to live. A note with another key, or without a number
        // after it, is passed over.
        if (fields >> key >> index && key == "context")
        {
            live.push_back(index);
        }
    }
    runner.Run([&](Reporter& r) { CheckProcessState(plan, live, r); }, {"process-state-untouched"});
    for (const RuleResult& rule : init.rules)
    {
        runner.Add(rule);
    }
    // Comes before the test for live records because it does not use them, so it also runs when no
    // record got a context.
    runner.Run([&](Reporter& r) { CheckFailedInitSlot(plan, r); }, {"init-failure-leaves-slot-null"});
    if (live.empty())
    {
        // The three rules before this name already have results, so only the rest of the list is
        // filled in.
        runner.NotApplicable(After("init-keeps-no-pointer-into-record"), "no record got a context");
        return runner.Take();
    }

    // Runs ahead of its place in the report because the next check already depends on the answer;
    // its rules are added further down.
    const ChildOutcome repeatable = RunInChild([&](Reporter& r) { CheckRepeatable(plan, live, r); },
                                               plan.timeLimitSeconds, {"process-is-repeatable"});
    // The note must match this text exactly. If it is absent, for whatever reason, Process counts
    // as not repeatable and the checks that compare outputs are skipped.
    const bool         stable =
        std::find(repeatable.notes.begin(), repeatable.notes.end(), "repeatable yes") != repeatable.notes.end();
    const std::string unstable = "Process is not repeatable (see process-is-repeatable), so outputs cannot be compared";
    if (stable)
    {
        runner.Run([&](Reporter& r) { CheckRecordNotKept(plan, live, r); }, {"init-keeps-no-pointer-into-record"});
    }
    else
    {
        runner.NotApplicable({"init-keeps-no-pointer-into-record"}, unstable);
    }
    // This and the next two checks run even when Process is not repeatable.
    GuardRules(runner, plan, live);
    runner.Run([&](Reporter& r) { CheckInputUnchanged(plan, live, r); }, {"process-leaves-input-unchanged"});
    runner.Run([&](Reporter& r) { CheckNullPointers(plan, live, r); }, {"process-refuses-null-pointers"});
    for (const RuleResult& rule : repeatable.rules)
    {
        runner.Add(rule);
    }
    if (!stable)
    {
        runner.NotApplicable({"process-concurrent-contexts", "process-concurrent-one-context"}, unstable);
    }
    else
    {
        // One thread rules out only the check with several contexts; the check on one shared
        // context still runs.
        if (plan.threads < 2)
        {
            runner.NotApplicable({"process-concurrent-contexts"}, "--threads 1: no calls at once");
        }
        else
        {
            runner.Run([&](Reporter& r) { CheckConcurrentContexts(plan, live, r); }, {"process-concurrent-contexts"});
        }
        runner.Run([&](Reporter& r) { CheckConcurrentOneContext(plan, live, r); }, {"process-concurrent-one-context"});
    }
    runner.Run([&](Reporter& r) { CheckDeinit(plan, live, r); }, {"deinit-releases-each-context"});
    // Taken from the driver's own imported symbols, not from those of the libraries it needs.
    const bool heapApplies = ImportsAllocator(facts);
    // One child answers for two rules, so both names are passed as expected.
    runner.Run([&](Reporter& r) { CheckMemory(plan, live, heapApplies, r); },
               {"memory-resident-flat", "memory-heap-flat"});
    runner.Run([&](Reporter& r) { CheckReleases(plan, live, r); }, {"release-file-descriptors", "release-threads"});
    runner.Run([&](Reporter& r) { CheckTiming(plan, live, r); }, {"timing"});
    return runner.Take();
}

} // namespace drivercheck
