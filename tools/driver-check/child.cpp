// Forked checks: the pipe protocol, the time limit and the fault handler for guard pages.
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace drivercheck
{

namespace
{

// Ends a child at once, past every exit hook: a sanitizer runtime intercepts _exit
// (ThreadSanitizer sleeps a second there while a thread of the driver still runs).
[[noreturn]] void EndChild(int status)
{
    // syscall is not declared as never returning, so the loop is what keeps the [[noreturn]]
    // promise. exit_group ends all threads of the process, including any the driver started.
    for (;;)
    {
        syscall(SYS_exit_group, status);
    }
}

// Exit status of a child whose fault handler has reported an access to a watched region.
constexpr int kExitGuardFault = 71;
// Exit status of a child whose fault handler has reported a crash anywhere else.
constexpr int kExitCrash = 72;

// The table has a fixed size because the fault handler reads it and must not allocate.
constexpr std::size_t kMaxRegions = 16;
GuardRegion           g_regions[kMaxRegions];
// Shared between normal code and the signal handler, hence volatile sig_atomic_t. Entries of
// g_regions below this count are complete.
volatile sig_atomic_t g_regionCount = 0;
// Write end of the pipe to the parent, kept here because a signal handler cannot be handed it as
// an argument.
int                   g_reportFd    = -1;

// The fault handler may only use async-signal-safe calls: no stdio, no allocation.
std::size_t AppendText(char* buffer, std::size_t at, std::size_t size, const char* text)
{
    // Stops with at least one byte left, which OnFault relies on for its closing newline. No
    // terminating zero is written; the returned position is the length so far.
    while (*text != '\0' && at + 1 < size)
    {
        buffer[at++] = *text++;
    }
    return at;
}

// Digits come out lowest first and are then copied in reverse: 26 in base 16 yields 'a', then '1',
// and is written as "1a". The do loop makes sure that 0 still gives one digit. 24 places are
// enough for a 64-bit value in base 10, which needs at most 20.
std::size_t AppendNumber(char* buffer, std::size_t at, std::size_t size, std::uintptr_t value, unsigned base)
{
    char        digits[24];
    std::size_t count = 0;
    do
    {
        const auto digit = static_cast<unsigned>(value % base);
        digits[count++]  = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        value /= base;
    } while (value != 0 && count < sizeof(digits));
    while (count > 0 && at + 1 < size)
    {
        buffer[at++] = digits[--count];
    }
    return at;
}

// Builds one 'F' line on the stack, writes it to the pipe and ends the child. It must not return,
// since the faulting instruction would run again and fault again. The parent learns the kind of
// fault from the exit status and the place from the line.
void OnFault(int signalNumber, siginfo_t* pInfo, void* /*pContext*/)
{
    const auto* address = static_cast<const unsigned char*>(pInfo->si_addr);
    char        line[256];
    std::size_t at = AppendText(line, 0, sizeof(line), "F ");
    // The first region that holds the address wins; begin is included, end is not.
    for (sig_atomic_t i = 0; i < g_regionCount; ++i)
    {
        const GuardRegion& region = g_regions[i];
        if (address >= region.begin && address < region.end)
        {
            // The distance is taken so that it is never negative on the proper side of the anchor.
            // With the anchor at 0x2000 and the region before it, address 0x1fff gives 1, shown as
            // "start-1"; with the region after an anchor at 0x3000, address 0x3004 gives "end+4".
            const std::uintptr_t offset = region.beforeAnchor ? static_cast<std::uintptr_t>(region.anchor - address)
                                                              : static_cast<std::uintptr_t>(address - region.anchor);
            // "end+0" is the first byte past the buffer, "start-1" the last byte before it.
            at = AppendText(line, at, sizeof(line),
                            region.inside ? "write to the byte at offset " : "access to the byte at ");
            at = AppendText(line, at, sizeof(line), region.inside ? "" : region.beforeAnchor ? "start-" : "end+");
            at = AppendNumber(line, at, sizeof(line), offset, 10);
            at = AppendText(line, at, sizeof(line), " of ");
            at = AppendText(line, at, sizeof(line), region.label);
            line[at++] = '\n';
            (void)!write(g_reportFd, line, at);
            EndChild(kExitGuardFault);
        }
    }
    // No watched region matched, so the raw address is all there is to report.
    at         = AppendText(line, at, sizeof(line), signalNumber == SIGBUS ? "SIGBUS" : "SIGSEGV");
    at         = AppendText(line, at, sizeof(line), " at address 0x");
    at         = AppendNumber(line, at, sizeof(line), reinterpret_cast<std::uintptr_t>(address), 16);
    at         = AppendText(line, at, sizeof(line), ", outside every buffer of the check");
    line[at++] = '\n';
    (void)!write(g_reportFd, line, at);
    // Not the default action re-raised: a sanitizer runtime keeps the signal for itself and
    // would turn the crash into a report and an exit status of its own.
    EndChild(kExitCrash);
}

// Called in the child after the fork, so the tool's own signal handling is left as it was.
void InstallFaultHandler(int reportFd)
{
    g_reportFd = reportFd;
    // A separate stack lets the handler run even when the fault is an overflow of the normal
    // stack. It is static because it must outlive this function.
    static char alternateStack[64 * 1024];
    stack_t     stack{};
    stack.ss_sp   = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = OnFault;
    // SA_SIGINFO delivers the siginfo_t with the faulting address; SA_ONSTACK makes the handler
    // use the stack set above.
    action.sa_flags     = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// A newline ends a record in the pipe protocol, so one inside a text would split it and the rest
// would be read as a line with its own tag.
std::string Clean(const std::string& text)
{
    std::string clean = text;
    for (char& c : clean)
    {
        c = (c == '\n' || c == '\r') ? ' ' : c;
    }
    return clean;
}

// sigabbrev_np gives the name without its prefix, such as "KILL" for 9, which becomes "killed by
// SIGKILL". For a number it does not know it returns null, and the number itself is used.
std::string SignalText(int signalNumber)
{
    const char* pName = sigabbrev_np(signalNumber);
    return std::string("killed by SIG") + (pName != nullptr ? pName : std::to_string(signalNumber));
}

// What the parent has gathered so far, carried from one call of ParseLine to the next.
struct Parsed
{
    ChildOutcome             outcome;
    std::vector<std::string> faults;
    // Emptied when a rule begins, so a step is never blamed on a later rule.
    std::string              lastStep;
    bool                     open = false; // the last rule has no verdict yet
};

// A line is a tag letter, a space and the text. 'E', 'M' and 'V' apply to the rule begun last and
// are dropped if there is none; unknown tags are ignored.
void ParseLine(const std::string& line, Parsed& parsed)
{
    if (line.size() < 2)
    {
        return;
    }
    const std::string text  = line.substr(2);
    auto&             rules = parsed.outcome.rules;
    switch (line[0])
    {
    case 'B':
        // NotApplicable only fills the field until the 'V' line comes. If none does, RunInChild
        // finds the rule open and turns it into a Fail.
        rules.push_back(RuleResult{text, Verdict::NotApplicable, "", {}, {}});
        parsed.open     = true;
        parsed.lastStep = "";
        break;
    case 'S':
        parsed.lastStep = text;
        break;
    case 'E':
        if (!rules.empty())
        {
            rules.back().evidence.push_back(text);
        }
        break;
    case 'M':
        if (!rules.empty())
        {
            // The value follows the last space, so a key may itself contain spaces.
            // "record0.init_p99_us 41.5" splits into the key and 41.5.
            const std::size_t space = text.rfind(' ');
            if (space != std::string::npos)
            {
                rules.back().measurements.emplace_back(text.substr(0, space),
                                                       std::strtod(text.c_str() + space + 1, nullptr));
            }
        }
        break;
    case 'V':
        if (!rules.empty())
        {
            // The first word is the verdict, the rest the summary. Starting from Fail means that a
            // word for which ParseVerdict sets nothing counts as a failure. Without a space the
            // whole text is the verdict and the summary is empty.
            const std::size_t space   = text.find(' ');
            Verdict           verdict = Verdict::Fail;
            ParseVerdict(text.substr(0, space), verdict);
            rules.back().verdict = verdict;
            rules.back().summary = space == std::string::npos ? "" : text.substr(space + 1);
            parsed.open          = false;
        }
        break;
    case 'N':
        parsed.outcome.notes.push_back(text);
        break;
    case 'F':
        parsed.faults.push_back(text);
        break;
    default:
        break;
    }
}

} // namespace

// Writes straight to the pipe without a buffer, so what was reported before a crash still reaches
// the parent. The loop finishes partial writes and repeats interrupted ones; on any other error
// the rest of the line is dropped.
void Reporter::Line(char tag, const std::string& text)
{
    std::string line;
    line += tag;
    line += ' ';
    line += Clean(text);
    line += '\n';
    const char* p    = line.data();
    std::size_t left = line.size();
    while (left > 0)
    {
        const ssize_t written = write(fd_, p, left);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Everything reported from here on belongs to this rule until the next Begin.
void Reporter::Begin(const std::string& rule)
{
    Line('B', rule);
}

// Appears in the result only if the process ends while the rule is open, as "while: ..." for the
// last step sent.
void Reporter::Step(const std::string& text)
{
    Line('S', text);
}

void Reporter::Evidence(const std::string& text)
{
    Line('E', text);
}

// Keeps six significant digits, so 1234567 travels as "1.23457e+06", a form the parent's strtod
// reads back.
void Reporter::Measure(const std::string& key, double value)
{
    char number[40];
    std::snprintf(number, sizeof(number), "%.6g", value);
    Line('M', key + " " + number);
}

// ParseLine cuts at the first space, so the name of a verdict must not contain one.
void Reporter::End(Verdict verdict, const std::string& summary)
{
    Line('V', std::string(VerdictName(verdict)) + " " + summary);
}

// Goes to the notes of the whole outcome, not to a rule, so it may be sent before the first Begin.
void Reporter::Note(const std::string& key, const std::string& value)
{
    Line('N', key + " " + value);
}

// The entry is filled before the count goes up, so the handler does not meet a half-written
// region. Once 16 are watched, further ones are ignored until ClearWatchedRegions.
void WatchRegion(const GuardRegion& region)
{
    if (static_cast<std::size_t>(g_regionCount) < kMaxRegions)
    {
        g_regions[g_regionCount] = region;
        g_regionCount            = g_regionCount + 1;
    }
}

// Resetting the count is enough: the handler reads no entry beyond it, and WatchRegion overwrites
// the old ones.
void ClearWatchedRegions()
{
    g_regionCount = 0;
}

// Runs body in a forked child and turns its lines, plus the way it ended, into rule results. A
// crash or hang of the driver thus costs the child only. Whatever happens, each name in expected
// has a result in the returned outcome.
ChildOutcome RunInChild(const std::function<void(Reporter&)>& body, double timeLimitSeconds,
                        const std::vector<std::string>& expected)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any program started from here by exec, where an open write
    // end would hold back the end of file the parent waits for.
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        ChildOutcome failed;
        for (const std::string& name : expected)
        {
            failed.rules.push_back(
                RuleResult{name, Verdict::Fail, std::string("cannot create a pipe: ") + std::strerror(errno), {}, {}});
        }
        return failed;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        // The driver's own output must never reach the tool's: the JSON document is on it.
        const int nullFd = open("/dev/null", O_RDWR);
        if (nullFd >= 0)
        {
            dup2(nullFd, STDIN_FILENO);
            dup2(nullFd, STDOUT_FILENO);
            close(nullFd);
        }
        InstallFaultHandler(fds[1]);
        Reporter reporter(fds[1]);
        // An exception becomes evidence and gives no verdict itself. The rule stays open, and the
        // parent then marks it as failed.
        try
        {
            body(reporter);
        }
        catch (const std::exception& error)
        {
            reporter.Evidence(std::string("exception left the check: ") + error.what());
        }
        catch (...)
        {
            reporter.Evidence("an exception of unknown type left the check");
        }
        EndChild(0);
    }
    // The parent must give up its own write end, or read would never report end of file after the
    // child is gone.
    close(fds[1]);

    Parsed      parsed;
    std::string pending;
    bool        timedOut = false;
    const auto  deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeLimitSeconds);
    if (child > 0)
    {
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
            {
                timedOut = true;
                kill(child, SIGKILL);
                break;
            }
            pollfd    poller{fds[0], POLLIN, 0};
            // Waits at most one second at a time and then looks at the deadline again: with 2500
            // ms left, a silent child leads to waits of 1000, 1000 and about 500 ms.
            const int ready = poll(&poller, 1, static_cast<int>(left > 1000 ? 1000 : left));
            if (ready < 0 && errno == EINTR)
            {
                continue;
            }
            if (ready <= 0)
            {
                continue;
            }
            char          buffer[4096];
            const ssize_t count = read(fds[0], buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            // Zero means that every write end is closed, normally because the child has ended.
            if (count <= 0)
            {
                break;
            }
            // A read may stop in the middle of a line or bring several. Complete lines are parsed
            // and the tail waits here: "B tim" followed by "ing\n" becomes one 'B' line. A tail
            // that never gets its newline is not parsed.
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos)
            {
                ParseLine(pending.substr(0, newline), parsed);
                pending.erase(0, newline + 1);
            }
        }
    }
    close(fds[0]);

    std::string ending;
    if (child < 0)
    {
        ending = std::string("cannot fork: ") + std::strerror(errno);
    }
    else
    {
        int status = 0;
        // Collects the child in every case, also after SIGKILL, so that no zombie is left behind.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        char limit[64];
        std::snprintf(limit, sizeof(limit), "%.1f s", timeLimitSeconds);
        // Tested first because the parent's own SIGKILL would otherwise be reported as the way the
        // child died.
        if (timedOut)
        {
            ending = std::string("hang: no verdict within the time limit of ") + limit;
        }
        else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitGuardFault)
        {
            ending = "out-of-bounds access";
        }
        else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitCrash)
        {
            ending = "crash";
        }
        else if (WIFSIGNALED(status))
        {
            ending = WTERMSIG(status) == SIGABRT ? "abort (SIGABRT)" : SignalText(WTERMSIG(status));
        }
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        {
            // EndChild gives 0 after a finished check and 71 or 72 from the fault handler, so
            // another status is taken as an exit called within the driver.
            ending = "the driver ended the process with exit status " + std::to_string(WEXITSTATUS(status));
        }
        else
        {
            ending = "the check ended without a verdict";
        }
    }

    ChildOutcome& outcome = parsed.outcome;
    // Depends on the exact wording set just above; the two strings must be changed together.
    const bool    died    = child < 0 || ending != "the check ended without a verdict";
    // The fault lines complete the ending, as in "out-of-bounds access: access to the byte at
    // end+0 of " and the label of the region.
    std::string   failure = ending;
    for (const std::string& fault : parsed.faults)
    {
        failure += ": " + fault;
    }
    std::string diedIn;
    // The rule that was running takes the blame; rules that already had their verdict keep it.
    if (parsed.open && !outcome.rules.empty())
    {
        RuleResult& rule = outcome.rules.back();
        rule.verdict     = Verdict::Fail;
        rule.summary     = failure;
        if (!parsed.lastStep.empty())
        {
            rule.evidence.push_back("while: " + parsed.lastStep);
        }
        diedIn = rule.name;
    }
    // Fills in the expected rules that never began. With A, B and C expected and a crash in B, A
    // keeps its verdict, B is the Fail set above, and C is added as not run.
    for (const std::string& name : expected)
    {
        bool seen = false;
        for (const RuleResult& rule : outcome.rules)
        {
            seen = seen || rule.name == name;
        }
        if (seen)
        {
            continue;
        }
        if (!diedIn.empty())
        {
            outcome.rules.push_back(RuleResult{
                name, Verdict::NotApplicable, "not run: the process of this check died in " + diedIn, {}, {}});
        }
        else
        {
            // Died before any rule began (e.g. in the driver's constructors), or a check ended
            // without its verdict: the first rule missing takes the finding.
            outcome.rules.push_back(RuleResult{name, Verdict::Fail, died ? failure : ending, {}, {}});
            // Set so that only the first missing rule fails; those after it become not applicable.
            diedIn = name;
        }
    }
    return outcome;
}

} // namespace drivercheck
