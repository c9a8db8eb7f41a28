// The catalogue of rules, the order of the checks that judge them, where a crash's finding
// goes, and the rules judged here in the tool's own process from the driver file alone.
#include "checks.h"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "checks_internal.h"
#include "elf_file.h"

namespace drivercheck
{

namespace
{

// Judges one driver file against a fixed catalogue of rules and returns one result per rule in
// catalogue order. RunAllChecks reads the ELF facts once, then repeatedly picks a rule that waits
// for nothing a pending rule has still to find out. A rule with a judge function is decided in
// this process; the others run a body through RunInChild, and Runner turns the child's results,
// notes and death into entries of Results. Notes of earlier children fill Facts, which later
// needs, time limits and bodies read, so the order of the runs matters.
const char* const kEntryPoints[] = {"Init", "Process", "Deinit"};

// Looks among the imports for the C functions by full name and for operator new and new[] by their
// mangled prefixes _Znw and _Zna, since the rest varies with the parameters: _Znwm matches, for
// example. rfind with position 0 tests only the start of the name.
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

std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
    {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

RuleResult Judged(const std::string& name, Verdict verdict, const std::string& summary,
                  std::vector<std::string> evidence = {})
{
    return RuleResult{name, verdict, summary, std::move(evidence), {}};
}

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

// Takes the three entry points away from the exported names. Whatever is left gives a warning
// rather than a failure: Init, Process, Deinit and helper yield "1 symbol(s) exported besides the
// entry points", with helper in the evidence.
RuleResult ExportsRule(const ElfFacts& facts)
{
    if (!facts.hasSections)
    {
        return Judged("exports-nothing-else", Verdict::NotApplicable,
                      "the file has no section headers to list its dynamic symbols from");
    }
    std::vector<std::string> others;
    for (const std::string& name : facts.exported)
    {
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
    return Judged("exports-nothing-else", Verdict::Warn,
                  std::to_string(others.size()) + " symbol(s) exported besides the entry points", evidence);
}

// Gives Info whatever it finds. The allocator line uses the same test as kNeedAllocator, so a "no"
// here goes with memory-heap-flat being not applicable.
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
    return Judged("dependencies", Verdict::Info,
                  "needs " + std::to_string(count) + (count == 1 ? " library" : " libraries"), evidence);
}

// Masks for the catalogue's calls and owns columns. Unloading and the process's exit share one
// mask because a single rule answers for both.
constexpr unsigned kLoad    = CallBit(static_cast<int>(Call::Load));
constexpr unsigned kInit    = CallBit(static_cast<int>(Call::Init));
constexpr unsigned kProcess = CallBit(static_cast<int>(Call::Process));
constexpr unsigned kDeinit  = CallBit(static_cast<int>(Call::Deinit));
constexpr unsigned kUnload  = CallBit(static_cast<int>(Call::Unload)) | CallBit(static_cast<int>(Call::Exit));

constexpr unsigned RegionBit(Region region)
{
    return 1U << static_cast<unsigned>(region);
}
constexpr unsigned kInputRegion    = RegionBit(Region::Input);
constexpr unsigned kOutputRegion   = RegionBit(Region::Output);
constexpr unsigned kReadOnlyRegion = RegionBit(Region::ReadOnlyInput);
constexpr unsigned kRecordRegion   = RegionBit(Region::Record);

// The masks build on each other: a rule that needs a context also needs a loaded driver and a
// fitting ELF file, so UnmetNeed can give the more basic reason when several are missing.
constexpr unsigned kLoadedDriver = kNeedHostElf | kNeedLoaded;
constexpr unsigned kWithContext  = kLoadedDriver | kNeedContext;

// Expects a single bit, as UnmetNeed returns it; a combination of bits matches no case and gives
// an empty text. The words become the summary of a rule that is not applicable.
const char* NeedReason(unsigned need)
{
    switch (need)
    {
    case kNeedHostElf:
        return "not a shared object of this machine";
    case kNeedSections:
        return "the file has no section headers to list its dynamic symbols from";
    case kNeedLoaded:
        return "the driver does not load with its three entry points";
    case kNeedContext:
        return "no record got a context";
    case kNeedRepeatable:
        return "Process is not repeatable (see process-is-repeatable), so outputs cannot be compared";
    case kNeedTwoThreads:
        return "--threads 1: no calls at once";
    case kNeedAllocator:
        return "the driver imports none of malloc, calloc, realloc and operator new";
    case kNeedThreadsEnd:
        return "threads started for contexts still run (see release-threads): unloading the code under them "
               "crashes whenever they next run";
    default:
        return "";
    }
}

// Returns null for a name that is not in the catalogue, the empty one included; Route and Absorb
// use that to tell whether a rule was open when the child died.
const RuleEntry* Find(const std::string& name)
{
    for (const RuleEntry& entry : Catalogue())
    {
        if (name == entry.name)
        {
            return &entry;
        }
    }
    return nullptr;
}

// The rule that answers for a crash, a hang or an access out of bounds: the region's rule when
// a watched region was touched; the running rule when the call is one it is about; else the
// rule that owns the call.
std::string Route(const Death& death, const std::string& running, const std::string& firstOfCheck)
{
    // Where the access fell outranks the call and the running rule: touching memory past the input
    // goes to process-stays-within-input even while another rule is being judged.
    for (const RuleEntry& owner : Catalogue())
    {
        if (death.inRegion && (owner.regions & RegionBit(death.region)) != 0)
        {
            return owner.name;
        }
    }
    const unsigned   bit   = CallBit(static_cast<int>(death.call));
    const RuleEntry* entry = Find(running);
    // The running rule keeps the death only if its calls column lists the call, or if no call was
    // under way. A crash in Process while process-refuses-null-pointers runs stays there; while
    // memory-resident-flat runs, whose calls are 0, it goes on to process-is-repeatable, the owner
    // of Process.
    if (death.call == Call::None || (entry != nullptr && (entry->calls & bit) != 0))
    {
        return entry != nullptr ? running : firstOfCheck;
    }
    for (const RuleEntry& owner : Catalogue())
    {
        if ((owner.owns & bit) != 0)
        {
            return owner.name;
        }
    }
    return running.empty() ? firstOfCheck : running;
}

// Results by rule; a rule judged by several checks (or blamed for a crash in another's) keeps
// the worst verdict, and all evidence.
class Results
{
public:
    // A rule can be reported more than once, by a second body or by a crash routed here from
    // another check, so a later Put merges into the kept result. Evidence and measurements add up.
    void Put(RuleResult rule)
    {
        auto found = results_.find(rule.name);
        if (found == results_.end())
        {
            results_.emplace(rule.name, std::move(rule));
            return;
        }
        RuleResult& kept = found->second;
        // The new failure takes over verdict and summary, and its evidence goes in front of what
        // was kept. Clearing rule.evidence keeps the append at the end from adding it a second
        // time.
        if (rule.verdict == Verdict::Fail && kept.verdict != Verdict::Fail)
        {
            std::swap(kept.verdict, rule.verdict);
            std::swap(kept.summary, rule.summary);
            kept.evidence.insert(kept.evidence.begin(), rule.evidence.begin(), rule.evidence.end());
            rule.evidence.clear();
        }
        else if (rule.verdict == Verdict::Fail && kept.summary != rule.summary)
        {
            kept.evidence.push_back("also: " + rule.summary);
        }
        // Not applicable gives way to a real verdict, as when the first body could not judge a
        // rule and the second one does.
        if (kept.verdict == Verdict::NotApplicable && rule.verdict != Verdict::NotApplicable)
        {
            kept.verdict = rule.verdict;
            kept.summary = rule.summary;
        }
        kept.evidence.insert(kept.evidence.end(), rule.evidence.begin(), rule.evidence.end());
        kept.measurements.insert(kept.measurements.end(), rule.measurements.begin(), rule.measurements.end());
    }

    bool Fails(const std::string& name) const
    {
        const auto found = results_.find(name);
        return found != results_.end() && found->second.verdict == Verdict::Fail;
    }

    bool Has(const std::string& name) const
    {
        return results_.count(name) != 0;
    }

    // In catalogue order.
    std::vector<RuleResult> Take()
    {
        // Walks the catalogue instead of the map, whose order is alphabetical, and fills a gap
        // with "not run", so the list has one result per rule. The results are moved out, so a
        // second call would not give them again.
        std::vector<RuleResult> ordered;
        for (const RuleEntry& entry : Catalogue())
        {
            auto found = results_.find(entry.name);
            ordered.push_back(found != results_.end()
                                  ? std::move(found->second)
                                  : RuleResult{entry.name, Verdict::NotApplicable, "not run", {}, {}});
        }
        return ordered;
    }

private:
    std::map<std::string, RuleResult> results_;
};

RuleResult NotApplicable(const std::string& name, const std::string& reason)
{
    return RuleResult{name, Verdict::NotApplicable, reason, {}, {}};
}

// Carries what outlives a single child process: the facts learned from notes, whether first calls
// were timed, and the results. The plan and the ELF facts are held by reference and must outlive
// the Runner, as they do in RunAllChecks.
class Runner
{
public:
    Runner(const Plan& plan, const ElfFacts& elf)
        : plan_(plan)
        , elf_(elf)
    {
    }

    // The first need of the rule that is not met, or 0.
    unsigned UnmetNeed(const RuleEntry& entry) const
    {
        // Tries the bits from the lowest up, so a rule missing several needs gets the reason of
        // the lowest. The test for 0 ends the loop if the shift pushes the bit out of the
        // unsigned.
        for (unsigned need = 1; need != 0 && need <= entry.needs; need <<= 1)
        {
            if ((entry.needs & need) != 0 && !Met(need))
            {
                return need;
            }
        }
        return 0;
    }

    // Runs the rules of one body (and its second, if any) in their processes; those whose need
    // is not met are not applicable, whatever the body says of them.
    void Run(const std::vector<const RuleEntry*>& group)
    {
        std::vector<const char*> applicable;
        for (const RuleEntry* entry : group)
        {
            const unsigned unmet = UnmetNeed(*entry);
            if (unmet != 0)
            {
                results_.Put(NotApplicable(entry->name, NeedReason(unmet)));
            }
            else
            {
                applicable.push_back(entry->name);
            }
        }
        if (applicable.empty())
        {
            return;
        }
        // Both bodies are taken from the first rule of the group, so rules that share a body must
        // name the same second body too. The second runs in a new child even if the first one
        // died.
        for (CheckBody body : {group.front()->body, group.front()->secondBody})
        {
            if (body == nullptr)
            {
                continue;
            }
            const Plan&  plan    = plan_;
            const Facts& facts   = facts_;
            // Limits() is worked out anew for each child, so times learned from the previous one
            // already apply. The body gets the facts as const; what it finds out comes back
            // through the outcome, not through this object.
            ChildOutcome outcome = RunInChild([&](Reporter& r) { body(plan, facts, r); }, Limits());
            Learn(outcome);
            // True for a rule of this group already found not applicable. The body may report on
            // it all the same; that result is dropped so that the reason of the unmet need stands.
            // Results for rules outside the group pass.
            const auto judged = [&](const RuleResult& rule) {
                const bool ours = std::any_of(group.begin(), group.end(),
                                              [&](const RuleEntry* entry) { return rule.name == entry->name; });
                return ours && std::find(applicable.begin(), applicable.end(), rule.name) == applicable.end();
            };
            outcome.rules.erase(std::remove_if(outcome.rules.begin(), outcome.rules.end(), judged),
                                outcome.rules.end());
            Absorb(outcome, applicable);
        }
    }

    // rule.name must be in the catalogue, since the result of Find is dereferenced. The judge has
    // already run by now; with a need unmet, its verdict is discarded in favour of the reason.
    void Judge(RuleResult rule)
    {
        const unsigned unmet = UnmetNeed(*Find(rule.name));
        results_.Put(unmet != 0 ? NotApplicable(rule.name, NeedReason(unmet)) : std::move(rule));
    }

    std::vector<RuleResult> Take()
    {
        return results_.Take();
    }

private:
    // The ELF facts, the plan and the children's reports answer for the needs named here. An empty
    // live list or repeatable still false counts as unmet, so the rules that provide those facts
    // have to run first.
    bool Met(unsigned need) const
    {
        switch (need)
        {
        case kNeedHostElf:
            return elf_.sharedObjectOfHost;
        case kNeedSections:
            return elf_.hasSections;
        case kNeedContext:
            return !facts_.live.empty();
        case kNeedRepeatable:
            return facts_.repeatable;
        case kNeedTwoThreads:
            return plan_.threads >= 2;
        case kNeedAllocator:
            return ImportsAllocator(elf_);
        default:
            // Found out by the rules that provide it (loading, threads that end): met unless one
            // of them failed. One that could not be judged (no context starts no thread) fails
            // nothing; a file that cannot be loaded at all fails an earlier need first.
            for (const RuleEntry& entry : Catalogue())
            {
                if ((entry.provides & need) != 0 && results_.Fails(entry.name))
                {
                    return false;
                }
            }
            return true;
        }
    }

    // The first calls get the given limit; once the first Init and Process of every record are
    // measured, a call may take twenty times as long as the slowest of them, and never less than
    // the given limit (or 5 s).
    CallLimits Limits() const
    {
        CallLimits limits;
        for (double& seconds : limits.seconds)
        {
            seconds = plan_.timeLimitSeconds;
        }
        if (!measured_)
        {
            return limits;
        }
        // With the usage's defaults, a slowest first Init of 0.5 s and Process of 0.01 s give Init
        // 20 x 0.5 = 10 s, Process the floor of 5 s and Deinit the larger of the two, 10 s. Time
        // outside a call keeps 60 s here, and the calls not set below keep the given limit from
        // the loop above.
        const double least                              = plan_.timeLimitGiven ? plan_.timeLimitSeconds : 5.0;
        const double init                               = std::max(least, 20 * facts_.firstInitSeconds);
        const double process                            = std::max(least, 20 * facts_.firstProcessSeconds);
        limits.seconds[static_cast<int>(Call::Init)]    = init;
        limits.seconds[static_cast<int>(Call::Process)] = process;
        limits.seconds[static_cast<int>(Call::Deinit)]  = std::max(init, process);
        limits.seconds[static_cast<int>(Call::None)]    = std::max(plan_.timeLimitSeconds, std::max(init, process));
        return limits;
    }

    // A note is a key with an optional number, such as "context 2" or "first-init 0.25". The
    // slowest time of each kind is kept; an unknown key or a number that does not parse is
    // ignored. Run calls this before looking at the death, so what a child reported before dying
    // still counts.
    void Learn(const ChildOutcome& outcome)
    {
        for (const std::string& note : outcome.notes)
        {
            std::istringstream fields(note);
            std::string        key;
            fields >> key;
            std::size_t index   = 0;
            double      seconds = 0;
            if (key == "context" && fields >> index)
            {
                facts_.live.push_back(index);
            }
            else if (key == "first-init" && fields >> seconds)
            {
                facts_.firstInitSeconds = std::max(facts_.firstInitSeconds, seconds);
                measured_               = true;
            }
            else if (key == "first-process" && fields >> seconds)
            {
                facts_.firstProcessSeconds = std::max(facts_.firstProcessSeconds, seconds);
                measured_                  = true;
            }
            else if (key == "repeatable")
            {
                facts_.repeatable = true;
            }
        }
    }

    // Stores what the child judged and then, if it died, makes the death a failure of the rule
    // that Route names. rules must not be empty, which Run ensures by returning early.
    void Absorb(ChildOutcome& outcome, const std::vector<const char*>& rules)
    {
        for (RuleResult& rule : outcome.rules)
        {
            results_.Put(std::move(rule));
        }
        const Death& death = outcome.death;
        if (death.kind == Death::Kind::None)
        {
            return;
        }
        const std::string target = Route(death, outcome.open, rules.front());
        RuleResult        finding{target, Verdict::Fail, death.Summary(), {}, {}};
        std::string       where =
            Find(outcome.open) == nullptr || outcome.open == target ? std::string() : "in the check of " + outcome.open;
        if (!death.step.empty())
        {
            where += (where.empty() ? "while: " : ", while: ") + death.step;
        }
        if (!where.empty())
        {
            finding.evidence.push_back(where);
        }
        // If the death belongs to the open rule, the evidence gathered so far joins the finding.
        // Otherwise the open rule keeps its evidence, becomes not applicable and points to the
        // blamed one: a crash in Process during memory-resident-flat ends with "see
        // process-is-repeatable".
        const bool openJudged = Find(outcome.open) != nullptr;
        if (openJudged && outcome.open == target)
        {
            finding.evidence.insert(finding.evidence.end(), outcome.openRule.evidence.begin(),
                                    outcome.openRule.evidence.end());
        }
        else if (openJudged)
        {
            RuleResult open = outcome.openRule;
            open.verdict    = Verdict::NotApplicable;
            open.summary    = "not judged: the check's process died (" + death.Summary() + "; see " + target + ")";
            results_.Put(std::move(open));
        }
        results_.Put(std::move(finding));
        // Comes last so that rules which already have a result, the blamed one included, keep it.
        // The others learn why they were not reached.
        for (const char* name : rules)
        {
            if (!results_.Has(name))
            {
                results_.Put(NotApplicable(name, "not run: the check's process died (" + death.Summary() + ")"));
            }
        }
    }

    const Plan&     plan_;
    const ElfFacts& elf_;
    Facts           facts_;
    bool            measured_ = false;
    Results         results_;
};

} // namespace

// needs decides whether a rule applies; uses only makes it wait, as process-state-untouched waits
// for the contexts without requiring one. A row has either a judge, called in this process, or a
// body, run in a child. Row order is the order of the report and decides between rules that are
// ready at the same time.
const std::vector<RuleEntry>& Catalogue()
{
    // name, needs, uses, provides, calls, owns, regions, judge, body, second body, meaning
    static const std::vector<RuleEntry> catalogue = {
        {"elf-shared-object", 0, 0, 0, 0, 0, 0, ElfRule, nullptr, nullptr,
         "the file is an ELF shared object of the machine and class the tool runs on"},
        {"loads-with-rtld-now", kNeedHostElf, 0, kNeedLoaded, kLoad, kLoad, 0, nullptr, CheckLoading, nullptr,
         "dlopen(path, RTLD_NOW) loads it, its constructors included"},
        {"exports-entry-points", kNeedHostElf, 0, kNeedLoaded, 0, 0, 0, nullptr, CheckLoading, nullptr,
         "dlsym finds Init, Process and Deinit"},
        {"exports-nothing-else", kNeedHostElf | kNeedSections, 0, 0, 0, 0, 0, ExportsRule, nullptr, nullptr,
         "the dynamic symbol table holds nothing else (a warning)"},
        {"dependencies", kNeedHostElf, 0, 0, 0, 0, 0, DependenciesRule, nullptr, nullptr,
         "the libraries it needs, its RUNPATH or RPATH, whether it imports the C allocator (information)"},
        {"process-state-untouched", kLoadedDriver, kNeedContext, 0, 0, 0, 0, nullptr, CheckProcessState, nullptr,
         "signal dispositions, umask, working folder, locale and standard streams are unchanged by loading and by "
         "the calls; nothing is written to standard output"},
        {"calling-thread-untouched", kLoadedDriver, kNeedContext, 0, 0, 0, 0, nullptr, CheckCallingThread, nullptr,
         "the calling thread's CPU affinity, scheduling policy and priority, name, signal mask and floating-point "
         "environment are the same after loading and after each call"},
        {"init-per-record", kLoadedDriver, 0, kNeedContext, kInit, kInit, 0, nullptr, CheckInitPerRecord, nullptr,
         "Init's result per record and whether it handed out a context (information)"},
        {"init-failure-leaves-slot-null", kLoadedDriver, 0, 0, kInit, 0, 0, nullptr, CheckFailedInitSlot, nullptr,
         "every failing Init, for the configured records and four probe records, leaves the context slot null"},
        {"init-keeps-no-pointer-into-record", kWithContext, 0, 0, 0, 0, kRecordRegion, nullptr, CheckRecordNotKept,
         nullptr, "once Init has returned, Process and Deinit never touch the record, its name's characters included"},
        {"process-stays-within-input", kWithContext, 0, 0, 0, 0, kInputRegion, nullptr, CheckGuardsAtEnd,
         CheckGuardsAtStart, "Process, call after call, never reads before or past its input"},
        {"process-stays-within-output", kWithContext, 0, 0, 0, 0, kOutputRegion, nullptr, CheckGuardsAtEnd,
         CheckGuardsAtStart, "Process, call after call, never touches memory before or past its output"},
        {"process-leaves-input-unchanged", kWithContext, 0, 0, 0, 0, kReadOnlyRegion, nullptr, CheckInputUnchanged,
         nullptr, "Process never writes its input"},
        {"process-refuses-null-pointers", kWithContext, 0, 0, kProcess, 0, 0, nullptr, CheckNullPointers, nullptr,
         "Process with a null context, input or output returns nonzero without a crash"},
        {"process-is-repeatable", kWithContext, 0, kNeedRepeatable, kProcess, kProcess, 0, nullptr, CheckRepeatable,
         nullptr, "the same input gives the same result and output, call after call and on a second context"},
        {"process-concurrent-contexts", kWithContext | kNeedRepeatable | kNeedTwoThreads, 0, 0, kProcess, 0, 0, nullptr,
         CheckConcurrentContexts, nullptr, "threads on separate contexts at once get the outputs each gets alone"},
        {"process-concurrent-one-context", kWithContext | kNeedRepeatable, 0, 0, kProcess, 0, 0, nullptr,
         CheckConcurrentOneContext, nullptr,
         "two threads on one context at once (a mismatch is a warning; a crash or a hang fails)"},
        {"deinit-releases-each-context", kWithContext, 0, 0, kDeinit, kDeinit, 0, nullptr, CheckDeinit, nullptr,
         "Deinit returns 0 for each context"},
        {"memory-resident-flat", kWithContext, 0, 0, 0, 0, 0, nullptr, CheckMemory, nullptr,
         "resident size does not grow with rounds of Init, Process and Deinit"},
        {"memory-heap-flat", kWithContext | kNeedAllocator, 0, 0, 0, 0, 0, nullptr, CheckMemory, nullptr,
         "the C allocator's bytes in use do not grow with rounds of Init, Process and Deinit"},
        {"release-file-descriptors", kWithContext, 0, 0, 0, 0, 0, nullptr, CheckReleases, nullptr,
         "descriptors opened for contexts are closed once they are released; what loading opened may stay"},
        {"release-threads", kWithContext, 0, kNeedThreadsEnd, 0, 0, 0, nullptr, CheckReleases, nullptr,
         "threads started for contexts have ended once they are released; a pool kept for the driver's life may "
         "stay"},
        {"unloads-and-exits-cleanly", kLoadedDriver | kNeedThreadsEnd, kNeedContext, 0, kUnload, kUnload, 0, nullptr,
         CheckUnloadAndExit, nullptr,
         "after the last Deinit, dlclose and the process's exit (exit handlers, destructors) run without a "
         "crash"},
        {"timing", kWithContext, 0, 0, 0, 0, 0, nullptr, CheckTiming, nullptr,
         "Init and Process latency per record and allocations per Process call (information)"},
    };
    return catalogue;
}

std::vector<RuleResult> RunAllChecks(const Plan& plan)
{
    const ElfFacts                elf = ReadElf(plan.driver);
    Runner                        runner(plan, elf);
    std::vector<const RuleEntry*> pending;
    for (const RuleEntry& entry : Catalogue())
    {
        pending.push_back(&entry);
    }
    while (!pending.empty())
    {
        // What a rule still pending will find out is not known yet.
        unsigned unknown = 0;
        for (const RuleEntry* entry : pending)
        {
            unknown |= entry->provides;
        }
        // Picks the first ready rule. After elf-shared-object, CheckLoading settles kNeedLoaded,
        // and exports-nothing-else and dependencies follow. process-state-untouched is passed
        // over, because it uses kNeedContext, which init-per-record has still to provide; that one
        // runs next.
        auto next = std::find_if(pending.begin(), pending.end(),
                                 [&](const RuleEntry* entry) { return ((entry->needs | entry->uses) & unknown) == 0; });
        if (next == pending.end())
        {
            next = pending.begin(); // a catalogue whose rules wait on each other: report order
        }
        // Points into the static catalogue, not into pending, so it stays valid through the erase
        // calls below, which next does not.
        const RuleEntry* first = *next;
        if (first->judge != nullptr)
        {
            runner.Judge(first->judge(elf));
            pending.erase(next);
            continue;
        }
        std::vector<const RuleEntry*> group;
        for (auto it = pending.begin(); it != pending.end();)
        {
            // Rules with the same body leave pending together and are judged by one run. Only the
            // first was tested for being ready, so a rule that shares a body must not wait for a
            // fact the first does not wait for.
            if ((*it)->body == first->body)
            {
                group.push_back(*it);
                it = pending.erase(it);
            }
            else
            {
                ++it;
            }
        }
        runner.Run(group);
    }
    return runner.Take();
}

} // namespace drivercheck
