// mldw-run's bring-up: Initialize on the records, then what it left for each of them.
//
// Initialize returns only the last record's Init result, and the registry holds only the
// contexts it registered. What each record's Init returned is told by the wrapper's own log
// lines of the call, which mldw-run's LogSystem keeps in order (driver_reasons.cpp): for every
// record, in list order, the wrapper logs "Init failed: %d" with a nonzero result, or "Adding
// context %p associated with model %s" for a context, and nothing for a result of 0 without a
// context. So the lines are the records' outcomes in order, with the silent records left out.
// Where no record is silent, the lines pair with the records one to one. Where some are, the
// lines are laid over the records every way that fits (a context line names its record; a
// driver's refusal line "Init refused MODEL (result N): ..." before a failure line names the
// record that failed; the last record's result is Initialize's own), and a record gets an
// outcome only where every way that fits gives it the same one; the others stay unknown.
// Whether the driver was bound follows from the result and the same lines: the wrapper returns
// its own RokResultEInvalidPointer without logging any record's line only when it did not load
// or bind the driver, and says so in its "dlopen failed" or "dlsym failed" line.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config_model.h"
#include "driver_reasons.h"
#include "run_model.h"

namespace mldwtools
{

namespace
{

using LineKind = InitializeLine::Kind;

struct Outcome
{
    enum class Kind
    {
        Unknown,
        Failed,
        Added,
        Silent, // Init returned 0 and left the context null
    };

    Kind        kind    = Kind::Unknown;
    RokResult   result  = RokResultSuccess;
    const VOID* context = nullptr;
    std::string driverReason;
};

// One of the wrapper's per-record lines, with the driver's refusal lines logged since the previous one.
struct RecordLine
{
    const InitializeLine*              pLine = nullptr;
    std::vector<const InitializeLine*> refusals;
};

std::string ResultMarker(RokResult result)
{
    return " (result " + std::to_string(result) + "): ";
}

// The reason in a driver's refusal line of this record and result: after the record's own name
// where the line carries it as is, else after the first marker of the result.
std::string ReasonIn(const std::string& text, const std::string& name, RokResult result)
{
    const std::string marker = ResultMarker(result);
    if (text.compare(0, name.size(), name) == 0 && text.compare(name.size(), marker.size(), marker) == 0)
    {
        return text.substr(name.size() + marker.size());
    }
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

// Whether a refusal line before this failure line names a model, and whether that is this one.
bool RefusalAllows(const RecordLine& line, const std::string& name)
{
    const std::string marker = ResultMarker(line.pLine->result);
    bool              named  = false;
    for (const InitializeLine* pRefusal : line.refusals)
    {
        if (pRefusal->text.find(marker) == std::string::npos)
        {
            continue;
        }
        named = true;
        if (pRefusal->text.compare(0, name.size(), name) == 0 &&
            pRefusal->text.compare(name.size(), marker.size(), marker) == 0)
        {
            return true;
        }
    }
    return !named;
}

struct Alignment
{
    const std::vector<Kren::MLDConfigParams>& records; // the records Initialize called Init for
    const std::vector<RecordLine>&            lines;
    bool                                      useRefusals = true;
    bool                                      lastKnown   = true; // the last record's result is Initialize's
    RokResult                                 lastResult  = RokResultSuccess;

    bool Matches(std::size_t r, std::size_t l) const
    {
        const InitializeLine& line = *lines[l].pLine;
        if (lastKnown && r + 1 == records.size() &&
            (line.kind == LineKind::InitFailed ? line.result != lastResult : lastResult != RokResultSuccess))
        {
            return false;
        }
        if (line.kind == LineKind::ContextAdded)
        {
            return line.text == records[r].mlModelName;
        }
        return !useRefusals || RefusalAllows(lines[l], records[r].mlModelName);
    }

    bool MaySilent(std::size_t r) const
    {
        return !lastKnown || r + 1 != records.size() || lastResult == RokResultSuccess;
    }

    // For each record, the one outcome that every way of laying the lines over the records gives it.
    std::vector<Outcome> Outcomes() const
    {
        const std::size_t n = records.size();
        const std::size_t m = lines.size();
        // ahead[r][l]: records [0, r) take lines [0, l); behind[r][l]: records [r, n) take lines [l, m).
        std::vector<std::vector<bool>> ahead(n + 1, std::vector<bool>(m + 1, false));
        std::vector<std::vector<bool>> behind(n + 1, std::vector<bool>(m + 1, false));
        ahead[0][0]  = true;
        behind[n][m] = true;
        for (std::size_t r = 0; r < n; ++r)
        {
            for (std::size_t l = 0; l <= m; ++l)
            {
                if (!ahead[r][l])
                {
                    continue;
                }
                if (MaySilent(r))
                {
                    ahead[r + 1][l] = true;
                }
                if (l < m && Matches(r, l))
                {
                    ahead[r + 1][l + 1] = true;
                }
            }
        }
        for (std::size_t r = n; r-- > 0;)
        {
            for (std::size_t l = 0; l <= m; ++l)
            {
                behind[r][l] = (MaySilent(r) && behind[r + 1][l]) || (l < m && Matches(r, l) && behind[r + 1][l + 1]);
            }
        }
        std::vector<Outcome> outcomes(n);
        if (!behind[0][0])
        {
            return {}; // no way fits: the lines are not those of this call
        }
        for (std::size_t r = 0; r < n; ++r)
        {
            bool        silent = false;
            std::size_t ways   = 0; // the lines this record may have logged
            std::size_t lineOf = m;
            for (std::size_t l = 0; l <= m; ++l)
            {
                if (!ahead[r][l])
                {
                    continue;
                }
                silent = silent || (MaySilent(r) && behind[r + 1][l]);
                if (l < m && Matches(r, l) && behind[r + 1][l + 1])
                {
                    ++ways;
                    lineOf = l;
                }
            }
            ways += silent ? 1 : 0;
            if (ways == 1)
            {
                if (silent)
                {
                    outcomes[r].kind = Outcome::Kind::Silent;
                }
                else
                {
                    outcomes[r] = OutcomeOf(records[r], lines[lineOf]);
                }
            }
        }
        return outcomes;
    }

    static Outcome OutcomeOf(const Kren::MLDConfigParams& record, const RecordLine& recordLine)
    {
        Outcome               outcome;
        const InitializeLine& line = *recordLine.pLine;
        if (line.kind == LineKind::ContextAdded)
        {
            outcome.kind    = Outcome::Kind::Added;
            outcome.context = line.context;
            return outcome;
        }
        outcome.kind   = Outcome::Kind::Failed;
        outcome.result = line.result;
        for (const InitializeLine* pRefusal : recordLine.refusals)
        {
            const std::string reason = ReasonIn(pRefusal->text, record.mlModelName, line.result);
            if (!reason.empty())
            {
                outcome.driverReason = reason;
            }
        }
        return outcome;
    }
};

std::vector<Outcome> RecordOutcomes(const std::vector<Kren::MLDConfigParams>& records, const InitializeLog& log,
                                    const RunReport& report)
{
    const std::vector<Kren::MLDConfigParams> initialised(
        records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), kMaxModels)));
    std::vector<RecordLine>            lines;
    std::vector<const InitializeLine*> refusals;
    for (const InitializeLine& line : log.lines)
    {
        if (line.kind == LineKind::DriverRefusal)
        {
            refusals.push_back(&line);
        }
        else if (line.kind == LineKind::InitFailed || line.kind == LineKind::ContextAdded)
        {
            lines.push_back({&line, std::move(refusals)});
            refusals.clear();
        }
    }
    std::vector<Outcome> outcomes;
    if (log.complete)
    {
        Alignment alignment{initialised, lines, true, !report.tooManyModels, report.initializeResult};
        outcomes = alignment.Outcomes();
        if (outcomes.empty())
        {
            // A driver's refusal line may carry the name otherwise than the record holds it.
            alignment.useRefusals = false;
            outcomes              = alignment.Outcomes();
        }
    }
    outcomes.resize(initialised.size());
    return outcomes;
}

constexpr const char* kSilentReason = "no context: its Init returned 0 without one";

std::string SameNameReason(std::size_t first)
{
    return "same model name as #" + std::to_string(first) +
           ": GetContext returns that model's context, and this record has none of its own; not run";
}

// A record whose Init the log does not tell: what Initialize's result and the registry tell.
void LookUpUntold(VOID* registered, bool last, const RunReport& report, bool firstOfName, std::size_t first,
                  ModelRun& run)
{
    if (last && !report.tooManyModels)
    {
        run.initResult = report.initializeResult; // Initialize returns the last model's Init result
    }
    if (!firstOfName)
    {
        // The registry keeps the first context under a name; whatever this record's Init
        // created stays with the driver.
        run.duplicateOf = first;
        run.status      = Status::Duplicate;
        run.reason      = SameNameReason(first);
        return;
    }
    run.context = registered;
    if (registered != nullptr)
    {
        run.initResult = RokResultSuccess;
    }
    else if (!run.initResult)
    {
        run.reason = "no context; not run";
    }
    else if (*run.initResult == RokResultSuccess)
    {
        run.reason = kSilentReason;
    }
    else
    {
        run.reason = "no context: its Init returned " + std::to_string(*run.initResult) +
                     " (Initialize returns the last model's Init result)";
    }
}

void LookUpTold(VOID* registered, const std::vector<Outcome>& outcomes, ModelRun& run)
{
    const Outcome& outcome = outcomes[run.index];
    if (outcome.kind == Outcome::Kind::Failed)
    {
        run.initResult           = outcome.result;
        run.driverReason         = outcome.driverReason;
        const std::string result = std::to_string(outcome.result);
        run.reason =
            "no context: its Init returned " + result + " (the wrapper logs it as \"Init failed: " + result + "\")";
        return;
    }
    run.initResult = RokResultSuccess;
    if (outcome.kind == Outcome::Kind::Silent)
    {
        run.reason = kSilentReason;
        return;
    }
    if (registered == outcome.context)
    {
        run.context = registered;
        return;
    }
    // Its Init created a context, but the registry holds another one under the name, which
    // GetContext would return; this record's stays with the driver.
    run.status = Status::Duplicate;
    for (std::size_t j = 0; j < run.index; ++j)
    {
        if (outcomes[j].kind == Outcome::Kind::Added && outcomes[j].context == registered)
        {
            run.duplicateOf = j;
        }
    }
    run.reason = run.duplicateOf ? SameNameReason(*run.duplicateOf)
                                 : std::string("its Init created a context that the wrapper did not register: the "
                                               "name holds another one; not run");
}

} // namespace

void BringUp(MLDWrapper& wrapper, std::vector<Kren::MLDConfigParams>& records, RunReport& report)
{
    BeginInitializeLog();
    try
    {
        report.initializeResult = wrapper.Initialize(records);
    }
    catch (...)
    {
        EndInitializeLog();
        throw;
    }
    const InitializeLog log = EndInitializeLog();
    report.driver           = LoadedDriverFile();
    const auto said         = [&log](LineKind kind) {
        return std::any_of(log.lines.begin(), log.lines.end(),
                                   [kind](const InitializeLine& line) { return line.kind == kind; });
    };
    report.driverBound = !said(LineKind::LoadFailed) &&
                         (report.initializeResult != RokResultEInvalidPointer || said(LineKind::InitFailed) ||
                          said(LineKind::ContextAdded) || said(LineKind::TooManyModels));
    report.tooManyModels = report.driverBound && records.size() > kMaxModels;
    for (const InitializeLine& line : log.lines)
    {
        if (line.kind == LineKind::LoadFailed)
        {
            report.loadFailure = line.text;
        }
    }

    const std::vector<Outcome>         outcomes = RecordOutcomes(records, log, report);
    std::map<std::string, std::size_t> firstOfName;
    report.runs.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        ModelRun& run = report.runs[i];
        run.index     = i;
        if (i >= kMaxModels)
        {
            run.params = records[i];
            run.status = Status::NotInitialised;
            run.reason = "beyond the " + std::to_string(kMaxModels) + " models the wrapper initialises";
            continue;
        }
        wrapper.GetParams(static_cast<UINT8>(i), run.params);
        if (!report.driverBound)
        {
            run.status = Status::DriverNotBound;
            continue;
        }
        const auto [first, inserted] = firstOfName.try_emplace(run.params.mlModelName, i);
        VOID* const registered       = wrapper.GetContext(run.params.mlModelName);
        if (outcomes[i].kind == Outcome::Kind::Unknown)
        {
            LookUpUntold(registered, i + 1 == records.size(), report, inserted, first->second, run);
        }
        else
        {
            LookUpTold(registered, outcomes, run);
        }
    }
}

} // namespace mldwtools
