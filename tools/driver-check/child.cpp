// Forked checks: the pipe protocol, the watchdog over driver calls and the fault handler.
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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
    // The loop keeps the noreturn promise: syscall() is an ordinary function that may return as
    // far as the compiler knows. exit_group ends all threads of the process, not just the calling
    // one.
    for (;;)
    {
        syscall(SYS_exit_group, status);
    }
}

// Exit status of a child whose fault handler has reported an access to a watched region.
constexpr int kExitGuardFault = 71;
// Exit status of a child whose fault handler has reported a crash anywhere else.
constexpr int kExitCrash = 72;

// Both sides of the fork read the same monotonic clock, so Watch can subtract a start time the
// child stored from its own reading. Clock adjustments don't disturb it. 2 s and 5 ns give
// 2000000005.
std::int64_t NowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The calls in flight, one slot per thread that ever called the driver, in memory shared with
// the parent. A thread beyond the last slot shares it; its calls are then not told apart.
constexpr int kSlots = 128;
// Written by the child's CallScope and read by the parent's Watch and FindCall. A slot keeps its
// call and record after the call ends; only startNs tells whether they are current.
struct Slot
{
    std::atomic<std::int64_t> startNs{0}; // 0: not in a call
    std::atomic<int>          call{0};
    std::atomic<long>         record{-1};
};
struct CallTable
{
    // Counts the threads that asked for a slot, so it can pass kSlots; loops over the slots must
    // check both bounds.
    std::atomic<int>           used{0};
    // Calls that have returned. Watch looks only for a change, which it takes as a sign of
    // progress.
    std::atomic<std::uint64_t> finished{0};
    Slot                       slots[kSlots];
};
// An atomic that needs a lock would keep that lock in each process's private memory, where it
// could not order accesses from both sides of the fork.
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the table is read by another process");

// Set by RunInChild before the fork, so the child inherits the pointer at the same address. Null
// again once the table is unmapped.
CallTable*            g_table        = nullptr;
// -1 until the thread opens its first CallScope; after that it stays the same for the life of the
// thread.
thread_local int      t_slot         = -1;
volatile sig_atomic_t g_leaksAllowed = 0;

// Returns the calling thread's slot, claiming one on first use, or -1 when there is no table,
// which turns a CallScope into a no-op.
int ThreadSlot()
{
    if (g_table == nullptr)
    {
        return -1;
    }
    if (t_slot < 0)
    {
        // fetch_add hands each thread its own number without a lock. Numbers 0 to 127 are used as
        // they are; number 128 and those after it become slot 127.
        const int slot = g_table->used.fetch_add(1);
        t_slot         = slot < kSlots ? slot : kSlots - 1;
    }
    return t_slot;
}

constexpr std::size_t kMaxRegions = 16;
GuardRegion           g_regions[kMaxRegions];
// OnFault looks at entries below this count only, so lowering it to 0 is enough to forget the
// regions.
volatile sig_atomic_t g_regionCount = 0;
int                   g_reportFd    = -1;

// The fault handler may only use async-signal-safe calls: no stdio, no allocation.
std::size_t AppendText(char* buffer, std::size_t at, std::size_t size, const char* text)
{
    // Stops one byte short of the buffer's end and writes no terminator. That last byte is what
    // lets the handlers append their newline without a check of their own, even after a text was
    // cut off.
    while (*text != '\0' && at + 1 < size)
    {
        buffer[at++] = *text++;
    }
    return at;
}

std::size_t AppendNumber(char* buffer, std::size_t at, std::size_t size, std::uintptr_t value, unsigned base)
{
    char        digits[24];
    std::size_t count = 0;
    // Digits come out lowest first and are copied backwards below: 300 in base 10 is stored as 0,
    // 0, 3. The body runs once even for 0, which gives "0". 24 places are enough for a 64-bit
    // value in base 10 (20 digits) or 16 (16 digits).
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

std::size_t AppendSigned(char* buffer, std::size_t at, std::size_t size, long value)
{
    if (value < 0)
    {
        at = AppendText(buffer, at, size, "-");
        return AppendNumber(buffer, at, size, static_cast<std::uintptr_t>(-value), 10);
    }
    return AppendNumber(buffer, at, size, static_cast<std::uintptr_t>(value), 10);
}

const char* RegionText(Region region)
{
    switch (region)
    {
    case Region::Input:
        return "the input";
    case Region::Output:
        return "the output";
    case Region::ReadOnlyInput:
        return "the read-only input";
    case Region::Record:
        return "the record handed to Init";
    }
    return "";
}

// "F slot region record text": region -1 for a crash outside every watched region.
void OnFault(int signalNumber, siginfo_t* pInfo, void* /*pContext*/)
{
    const auto* address = static_cast<const unsigned char*>(pInfo->si_addr);
    char        line[320];
    std::size_t at = AppendText(line, 0, sizeof(line), "F ");
    // The slot is read directly rather than claimed. A thread that never opened a CallScope
    // reports -1, and FindCall then falls back to the call that started last.
    at             = AppendSigned(line, at, sizeof(line), t_slot);
    at             = AppendText(line, at, sizeof(line), " ");
    // Regions are tried in the order they were watched and the first match ends the child, so with
    // overlapping regions the earlier one is named.
    for (sig_atomic_t i = 0; i < g_regionCount; ++i)
    {
        const GuardRegion& region = g_regions[i];
        if (address >= region.begin && address < region.end)
        {
            // Subtracting in the direction of beforeAnchor keeps the distance from going negative.
            // With the anchor at 0x2000, address 0x1fff in a region before it gives 1, printed as
            // "start-1"; address 0x2000 in a region after it gives 0, printed as "end+0".
            const std::uintptr_t offset = region.beforeAnchor ? static_cast<std::uintptr_t>(region.anchor - address)
                                                              : static_cast<std::uintptr_t>(address - region.anchor);
            // The region travels as its enum number, which ParseFault casts back; both ends are
            // the same program, so the numbers agree.
            at                          = AppendSigned(line, at, sizeof(line), static_cast<long>(region.kind));
            at                          = AppendText(line, at, sizeof(line), " ");
            at                          = AppendSigned(line, at, sizeof(line), region.record);
            // "end+0" is the first byte past the buffer, "start-1" the last byte before it.
            at = AppendText(line, at, sizeof(line),
                            region.kind == Region::ReadOnlyInput ? " write to the byte at offset "
                            : region.inside                      ? " access to the byte at offset "
                                                                 : " access to the byte at ");
            at = AppendText(line, at, sizeof(line), region.inside ? "" : region.beforeAnchor ? "start-" : "end+");
            at = AppendNumber(line, at, sizeof(line), offset, 10);
            at = AppendText(line, at, sizeof(line), " of ");
            at = AppendText(line, at, sizeof(line), RegionText(region.kind));
            if (region.record >= 0)
            {
                at = AppendText(line, at, sizeof(line), " of record ");
                at = AppendSigned(line, at, sizeof(line), region.record);
            }
            line[at++] = '\n';
            (void)!write(g_reportFd, line, at);
            EndChild(kExitGuardFault);
        }
    }
    // The same field order as above, with -1 for both region and record, so one parser handles
    // both kinds of line.
    at         = AppendText(line, at, sizeof(line), "-1 -1 ");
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

// abort() on some thread: say which, then let the default action end the process.
void OnAbort(int /*signalNumber*/)
{
    char        line[32];
    std::size_t at = AppendText(line, 0, sizeof(line), "A ");
    at             = AppendSigned(line, at, sizeof(line), t_slot);
    line[at++]     = '\n';
    (void)!write(g_reportFd, line, at);
    // Once this handler returns, abort() raises the signal again with the default action. The
    // parent therefore sees a death by SIGABRT and takes the slot from the "A" line.
    signal(SIGABRT, SIG_DFL);
}

void InstallFaultHandler(int reportFd)
{
    g_reportFd = reportFd;
    // Static because the kernel uses the memory long after this function has returned. A handler
    // on its own stack can still run when the fault is an overflow of the normal one; sigaltstack
    // registers it for the calling thread.
    static char alternateStack[64 * 1024];
    stack_t     stack{};
    stack.ss_sp   = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = OnFault;
    // SA_SIGINFO is what makes the kernel pass the siginfo_t from which OnFault takes the address.
    action.sa_flags     = static_cast<int>(static_cast<unsigned>(SA_SIGINFO) | static_cast<unsigned>(SA_ONSTACK));
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    struct sigaction abortAction
    {
    };
    abortAction.sa_handler = OnAbort;
    // SA_RESETHAND restores the default action as the handler is entered, so a second abort is not
    // reported again. It is the top bit of the flags, hence the detour through unsigned.
    abortAction.sa_flags   = static_cast<int>(static_cast<unsigned>(SA_ONSTACK) | static_cast<unsigned>(SA_RESETHAND));
    sigemptyset(&abortAction.sa_mask);
    sigaction(SIGABRT, &abortAction, nullptr);
}

// A line break inside a text would end the protocol line early, and the rest would be parsed as a
// line with a tag of its own: "a\nV b" has to travel as "a V b".
std::string Clean(const std::string& text)
{
    std::string clean = text;
    for (char& c : clean)
    {
        c = (c == '\n' || c == '\r') ? ' ' : c;
    }
    return clean;
}

std::string SignalText(int signalNumber)
{
    // Returns null for a number without an abbreviation, in which case the number itself is shown.
    // SIGSEGV gives "killed by SIGSEGV".
    const char* pName = sigabbrev_np(signalNumber);
    return std::string("killed by SIG") + (pName != nullptr ? pName : std::to_string(signalNumber));
}

// One decimal below ten seconds, none from there on: 2.54 becomes "2.5 s" and 12.4 becomes "12 s".
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), seconds < 10 ? "%.1f s" : "%.0f s", seconds);
    return text;
}

// What the parent has read from the child so far.
struct Parsed
{
    // Holds only rules that have their verdict; the one still being checked stays in current.
    ChildOutcome outcome;
    RuleResult   current;
    // True from a "B" line until its "V" line. An "X" line leaves it true, since that verdict is
    // still provisional.
    bool         open = false;
    // Passed on as death.step by RunInChild, to tell how far the check had come.
    std::string  lastStep;
    bool         atExit        = false; // current has a verdict that holds if the process exits cleanly
    int          faultSlot     = -2;    // -2: no fault line
    bool         faultInRegion = false;
    Region       faultRegion   = Region::Input;
    long         faultRecord   = -1;
    std::string  faultText;
    // -2: no abort line. FindCall treats any negative slot as unknown.
    int          abortSlot = -2;
};

void SetVerdict(const std::string& text, RuleResult& rule)
{
    // The first word is the verdict and everything after the first space the summary, which may
    // itself contain spaces. Without a space the whole text is the verdict and the summary is
    // empty.
    const std::size_t space   = text.find(' ');
    Verdict           verdict = Verdict::Fail;
    ParseVerdict(text.substr(0, space), verdict);
    rule.verdict = verdict;
    rule.summary = space == std::string::npos ? "" : text.substr(space + 1);
}

void ParseFault(const std::string& text, Parsed& parsed)
{
    char* pEnd           = nullptr;
    // Each strtol skips leading blanks and starts where the last one stopped. "3 -1 -1 SIGBUS at
    // address 0x10" gives slot 3, no region, record -1 and the text from "SIGBUS" on.
    parsed.faultSlot     = static_cast<int>(std::strtol(text.c_str(), &pEnd, 10));
    const long region    = std::strtol(pEnd, &pEnd, 10);
    parsed.faultRecord   = std::strtol(pEnd, &pEnd, 10);
    parsed.faultText     = *pEnd == ' ' ? pEnd + 1 : pEnd;
    parsed.faultInRegion = region >= 0;
    // 0 merely keeps the cast within the enum when there is no region; faultInRegion tells whether
    // the value means anything.
    parsed.faultRegion   = static_cast<Region>(region >= 0 ? region : 0);
}

// Takes one line without its newline: a tag, a space and the text. Lines with an unknown tag are
// ignored.
void ParseLine(const std::string& line, Parsed& parsed)
{
    // Also guards the substr(2) below, which throws when the line is shorter than two characters.
    if (line.size() < 2)
    {
        return;
    }
    const std::string text = line.substr(2);
    switch (line[0])
    {
    case 'B':
        // Starts from an empty rule, so evidence and measurements can't carry over from the one
        // before. A rule still open at this point is dropped.
        parsed.current  = RuleResult{text, Verdict::NotApplicable, "", {}, {}};
        parsed.open     = true;
        parsed.atExit   = false;
        parsed.lastStep = "";
        break;
    case 'S':
        parsed.lastStep = text;
        break;
    case 'E':
        parsed.current.evidence.push_back(text);
        break;
    case 'M':
    {
        // Split at the last space, because the key may contain spaces and the number can't: "load
        // time 1.5" gives the key "load time" and 1.5.
        const std::size_t space = text.rfind(' ');
        if (space != std::string::npos)
        {
            parsed.current.measurements.emplace_back(text.substr(0, space),
                                                     std::strtod(text.c_str() + space + 1, nullptr));
        }
        break;
    }
    case 'V':
        // A verdict counts only for an open rule, so a second "V" line can't add the same rule
        // twice.
        if (parsed.open)
        {
            SetVerdict(text, parsed.current);
            parsed.outcome.rules.push_back(parsed.current);
            parsed.open = false;
        }
        break;
    case 'X':
        if (parsed.open)
        {
            SetVerdict(text, parsed.current);
            // Not added to the finished rules yet: JudgeEnding does that once the process has
            // ended with status 0, and a crash during exit leaves the rule open instead.
            parsed.atExit = true;
        }
        break;
    case 'N':
        parsed.outcome.notes.push_back(text);
        break;
    case 'F':
        ParseFault(text, parsed);
        break;
    case 'A':
        parsed.abortSlot = std::atoi(text.c_str());
        break;
    default:
        break;
    }
}

// The child's side of RunInChild; never returns.
[[noreturn]] void RunBody(const std::function<void(Reporter&)>& body, int reportFd)
{
    // The driver's own output must never reach the tool's: the JSON document is on it.
    const int nullFd = open("/dev/null", O_RDWR);
    // Done before the body runs, so that whatever the driver prints while it is loaded is already
    // discarded. Standard error is left as it is.
    if (nullFd >= 0)
    {
        dup2(nullFd, STDIN_FILENO);
        dup2(nullFd, STDOUT_FILENO);
        close(nullFd);
    }
    InstallFaultHandler(reportFd);
    Reporter reporter(reportFd);
    try
    {
        body(reporter);
    }
    catch (const std::exception& error)
    {
        // The child still ends with status 0 after an exception. If the rule was open without a
        // verdict, JudgeEnding turns that into NoVerdict, and this evidence tells why.
        reporter.Evidence(std::string("exception left the check: ") + error.what());
    }
    catch (...)
    {
        reporter.Evidence("an exception of unknown type left the check");
    }
    EndChild(0);
}

// Reads the child's lines until it closes the pipe or has ended and said all it had (a process
// the driver started may keep the pipe open), or until a call has run past its limit (or
// nothing at all has happened for as long as the longest limit), when the child is killed.
// Returns true when the child has been reaped here, with its status.
bool Watch(pid_t child, int fd, const CallLimits& limits, Parsed& parsed, int& status)
{
    // The limit for silence between calls. With limits of 5 s and 30 s, a child that is in no call
    // may go 30 s without a sign of progress.
    double longest = 0;
    for (double seconds : limits.seconds)
    {
        longest = seconds > longest ? seconds : longest;
    }
    std::string   pending;
    std::int64_t  lastProgress = NowNanoseconds();
    std::uint64_t finished     = 0;
    bool          reaped       = false;
    for (;;)
    {
        pollfd    poller{fd, POLLIN, 0};
        // The 50 ms timeout makes the loop come round while the child is silent; without it a
        // hanging call would never be noticed.
        const int ready = poll(&poller, 1, 50);
        if (ready < 0 && errno != EINTR)
        {
            break;
        }
        // The child is gone and the pipe has been quiet for a whole poll. Waiting for end of file
        // instead could take forever if another process still holds the write end.
        if (ready == 0 && reaped)
        {
            return true;
        }
        const std::int64_t now = NowNanoseconds();
        if (ready > 0)
        {
            char          buffer[4096];
            const ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            // 0 means that every write end is closed. The child may not have been reaped yet, so
            // the caller waits for it when this returns false.
            if (count <= 0)
            {
                break;
            }
            lastProgress = now;
            // A read may end in the middle of a line; the rest waits in pending for the next one.
            // A last piece without a newline is never parsed.
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos)
            {
                ParseLine(pending.substr(0, newline), parsed);
                pending.erase(0, newline + 1);
            }
        }
        if (reaped)
        {
            continue; // only what it said is left to read; its pid may be another's by now
        }
        bool inCall = false;
        // Each slot is judged on its own, so one stuck thread is found even while others keep
        // finishing calls.
        for (int i = 0; i < kSlots && i < g_table->used.load(); ++i)
        {
            const std::int64_t start = g_table->slots[i].startNs.load();
            if (start == 0)
            {
                continue;
            }
            inCall            = true;
            const auto   call = static_cast<Call>(g_table->slots[i].call.load());
            const double ran  = static_cast<double>(now - start) / 1e9;
            if (ran > limits.Of(call))
            {
                Death& death = parsed.outcome.death;
                death.kind   = Death::Kind::Hang;
                death.call   = call;
                death.record = g_table->slots[i].record.load();
                death.what   = "hang: " + CallText(call, death.record) + " had run for " + Seconds(ran) +
                             " without returning (limit " + Seconds(limits.Of(call)) + ")";
                // The death is recorded before the kill, and JudgeEnding leaves a hang alone, so
                // the SIGKILL sent here is not reported as the cause.
                kill(child, SIGKILL);
                return reaped;
            }
        }
        // A check may make many short calls without writing a line; each completed one restarts
        // the silence limit.
        if (g_table->finished.load() != finished)
        {
            finished     = g_table->finished.load();
            lastProgress = now;
        }
        // Applies only with no call in flight, as a running call is measured against its own limit
        // above.
        if (!inCall && static_cast<double>(now - lastProgress) / 1e9 > longest)
        {
            parsed.outcome.death.kind = Death::Kind::Hang;
            parsed.outcome.death.what = "hang: neither a driver call nor any progress for " + Seconds(longest);
            kill(child, SIGKILL);
            return reaped;
        }
        // Once reaped, waitpid must not be called again. The loop goes on even so, since the pipe
        // may still hold lines written just before the end.
        reaped = reaped || waitpid(child, &status, WNOHANG) == child;
    }
    return reaped;
}

// The call a process died in: the thread that faulted or aborted, else the call in flight that
// started last.
void FindCall(int slot, Death& death)
{
    std::int64_t latest = 0;
    for (int i = 0; i < kSlots && i < g_table->used.load(); ++i)
    {
        const std::int64_t start = g_table->slots[i].startNs.load();
        // A known slot matches only itself, and only while its call is running. Otherwise the
        // largest start time wins: with calls begun at 100 and 250 in flight, the one from 250 is
        // blamed. If nothing matches, the death keeps the call it had.
        if ((slot >= 0 && i == slot && start != 0) || (slot < 0 && start > latest))
        {
            latest       = start;
            death.call   = static_cast<Call>(g_table->slots[i].call.load());
            death.record = g_table->slots[i].record.load();
        }
    }
}

// Turns the exit status and the parsed lines into a death, or into none. The order matters: the
// two statuses of the fault handler must be tested before the general nonzero one.
void JudgeEnding(int status, Parsed& parsed)
{
    Death& death = parsed.outcome.death;
    if (death.kind == Death::Kind::Hang)
    {
        return;
    }
    int slot = -1;
    // The status alone is not proof, since a driver may itself exit with 71. Without a fault line
    // such an ending falls through to Exited.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitGuardFault && parsed.faultSlot != -2)
    {
        death.kind     = Death::Kind::OutOfBounds;
        death.what     = "out-of-bounds access: " + parsed.faultText;
        death.inRegion = parsed.faultInRegion;
        death.region   = parsed.faultRegion;
        slot           = parsed.faultSlot;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitCrash && parsed.faultSlot != -2)
    {
        death.kind = Death::Kind::Crash;
        death.what = "crash: " + parsed.faultText;
        slot       = parsed.faultSlot;
    }
    else if (WIFSIGNALED(status))
    {
        death.kind = WTERMSIG(status) == SIGABRT ? Death::Kind::Abort : Death::Kind::Signal;
        death.what = WTERMSIG(status) == SIGABRT ? "abort (SIGABRT)" : SignalText(WTERMSIG(status));
        slot       = WTERMSIG(status) == SIGABRT ? parsed.abortSlot : -1;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    {
        death.kind = Death::Kind::Exited;
        death.what = "the process ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
    else if (parsed.open && parsed.atExit)
    {
        parsed.outcome.rules.push_back(parsed.current); // exited cleanly: the verdict holds
        parsed.open = false;
        return;
    }
    else if (parsed.open)
    {
        death.kind = Death::Kind::NoVerdict;
        death.what = "the check ended without a verdict";
    }
    else
    {
        // Ended with status 0 and no rule left open: there is no death to explain.
        return;
    }
    FindCall(slot, death);
}

} // namespace

std::string CallText(Call call, long record)
{
    // A negative record stands for a call on a record that is not one of the numbered ones.
    const std::string of = record >= 0 ? " of record " + std::to_string(record) : " of a probe record";
    switch (call)
    {
    case Call::None:
        return "the check's own code";
    case Call::Load:
        return "loading the driver (its constructors)";
    case Call::Init:
        return "Init" + of;
    case Call::Process:
        return "Process" + of;
    case Call::Deinit:
        return "Deinit" + of;
    case Call::Unload:
        return "unloading the driver (dlclose, its destructors)";
    case Call::Exit:
        return "exit of the process (the driver's exit handlers and destructors)";
    }
    return "";
}

std::string Death::Summary() const
{
    // A hang's text names its call already.
    return call == Call::None || kind == Kind::Hang ? what : what + ", in " + CallText(call, record);
}

// Marks the calling thread as being inside a driver call for as long as the scope lives. If the
// process dies in the call, the destructor doesn't run and the slot stays marked, which is how
// FindCall can name the call.
CallScope::CallScope(Call call, long record)
    : slot_(ThreadSlot())
{
    if (slot_ >= 0)
    {
        Slot& slot = g_table->slots[slot_];
        slot.call.store(static_cast<int>(call));
        slot.record.store(record);
        // Stored last, because a nonzero start is what makes the slot count as in use. Set
        // earlier, it would let the parent pair the new start with the previous call's number and
        // record.
        slot.startNs.store(NowNanoseconds());
    }
}

CallScope::~CallScope()
{
    if (slot_ >= 0)
    {
        g_table->slots[slot_].startNs.store(0);
        // Relaxed is enough: the parent only compares the count with the last one it saw.
        g_table->finished.fetch_add(1, std::memory_order_relaxed);
    }
}

// Writes with write() rather than stdio, so each line is in the pipe before the next step runs and
// survives a crash there. The loop goes on after a short write or an interrupted one; any other
// failure drops the rest of the line.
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

void Reporter::Begin(const std::string& rule)
{
    Line('B', rule);
}

void Reporter::Step(const std::string& text)
{
    Line('S', text);
}

void Reporter::Evidence(const std::string& text)
{
    Line('E', text);
}

void Reporter::Measure(const std::string& key, double value)
{
    char number[40];
    // Six significant digits, in a form that strtod reads back: 1234567 is sent as 1.23457e+06.
    std::snprintf(number, sizeof(number), "%.6g", value);
    Line('M', key + " " + number);
}

void Reporter::End(Verdict verdict, const std::string& summary)
{
    Line('V', std::string(VerdictName(verdict)) + " " + summary);
}

// For a check whose verdict depends on how the process exits: the parent accepts it only after an
// exit with status 0.
void Reporter::EndAtExit(Verdict verdict, const std::string& summary)
{
    Line('X', std::string(VerdictName(verdict)) + " " + summary);
}

void Reporter::Note(const std::string& key, const std::string& value)
{
    Line('N', key + " " + value);
}

void WatchRegion(const GuardRegion& region)
{
    // Regions past the sixteenth are ignored; a fault in one is reported as a crash outside every
    // buffer.
    if (static_cast<std::size_t>(g_regionCount) < kMaxRegions)
    {
        // The entry is filled in before the count takes it in, as OnFault reads up to the count.
        g_regions[g_regionCount] = region;
        g_regionCount            = g_regionCount + 1;
    }
}

void ClearWatchedRegions()
{
    g_regionCount = 0;
}

void AllowLeaksAtExit()
{
    g_leaksAllowed = 1;
}

// Runs the body in a forked child and gathers what it reported and how it ended. The table and the
// pipe must exist before the fork for both sides to share them. Failure to set up or to fork comes
// back as a NoProcess death, not as an exception.
ChildOutcome RunInChild(const std::function<void(Reporter&)>& body, const CallLimits& limits)
{
    Parsed parsed;
    int    fds[2];
    // MAP_SHARED is what lets the parent see the child's stores; a private mapping would split
    // into two copies at the first write after the fork.
    void*  table = mmap(nullptr, sizeof(CallTable), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED || pipe2(fds, O_CLOEXEC) != 0)
    {
        parsed.outcome.death.kind = Death::Kind::NoProcess;
        parsed.outcome.death.what = std::string("cannot set up a check's process: ") + std::strerror(errno);
        return parsed.outcome;
    }
    g_table = new (table) CallTable;
    // Empties the stdio buffers, which the child would otherwise inherit and could write out a
    // second time if the body ends through exit().
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        // The tool ignores SIGPIPE for its own output; the driver gets the default that a
        // process starts with, which is what process-state-untouched compares against.
        signal(SIGPIPE, SIG_DFL);
        close(fds[0]);
        RunBody(body, fds[1]);
    }
    // As long as the parent held a write end itself, read would never report end of file.
    close(fds[1]);
    if (child < 0)
    {
        parsed.outcome.death.kind = Death::Kind::NoProcess;
        parsed.outcome.death.what = std::string("cannot fork: ") + std::strerror(errno);
    }
    else
    {
        int status = 0;
        // False means the child still has to be waited for, be it killed or just done writing.
        // Skipping this would leave a zombie and status unset.
        if (!Watch(child, fds[0], limits, parsed, status))
        {
            while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
        JudgeEnding(status, parsed);
    }
    close(fds[0]);
    munmap(table, sizeof(CallTable));
    g_table                   = nullptr;
    parsed.outcome.death.step = parsed.lastStep;
    if (parsed.open)
    {
        // The unfinished rule goes out with the evidence and measurements received so far, apart
        // from the rules that have a verdict.
        parsed.outcome.open     = parsed.current.name;
        parsed.outcome.openRule = parsed.current;
    }
    return parsed.outcome;
}

} // namespace drivercheck

#if defined(__SANITIZE_ADDRESS__)
// Asked by the leak checker when the process exits.
extern "C" int __lsan_is_turned_off()
{
    // A nonzero answer makes LeakSanitizer skip its check at exit; AllowLeaksAtExit sets the flag.
    return drivercheck::g_leaksAllowed;
}
#endif
