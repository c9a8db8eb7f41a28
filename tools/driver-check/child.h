// Checks run in a child process each: a crash, a hang or an abort of the driver becomes a
// finding that names the call it happened in, and the next check starts in a fresh process.
#ifndef MLDW_DRIVER_CHECK_CHILD_H
#define MLDW_DRIVER_CHECK_CHILD_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "report.h"

namespace drivercheck
{

// What the check's process was doing in the driver; None is the check's own code.
enum class Call
{
    None,
    Load,
    Init,
    Process,
    Deinit,
    Unload,
    Exit,
};
constexpr int kCallKinds = 7;

// "Init of record 0", "loading the driver", ...; record -1 is a probe record of the check.
std::string CallText(Call call, long record);

// How long one call of each kind may run before it is taken for a hang.
struct CallLimits
{
    double seconds[kCallKinds] = {60, 60, 60, 60, 60, 60, 60};

    double Of(Call call) const
    {
        return seconds[static_cast<int>(call)];
    }
};

// Marks a call into the driver on this thread for the parent's watchdog and crash report. The
// mark lives in memory shared with the parent, so it survives the process dying in the call.
class CallScope
{
public:
    CallScope(Call call, long record);
    ~CallScope();
    CallScope(const CallScope&)            = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    int slot_;
};

// The child's side: results go to the parent through a pipe, line by line, as they come, so
// that whatever the child said before it died is kept.
class Reporter
{
public:
    explicit Reporter(int fd)
        : fd_(fd)
    {
    }

    void Begin(const std::string& rule); // the rule that a crash from now on belongs to
    void Step(const std::string& text);  // what is being done; named in a crash finding
    void Evidence(const std::string& text);
    void Measure(const std::string& key, double value);
    void End(Verdict verdict, const std::string& summary);
    // A verdict that holds only if the process then exits with status 0, crash-free.
    void EndAtExit(Verdict verdict, const std::string& summary);
    void Note(const std::string& key, const std::string& value); // data for the parent's plan

private:
    void Line(char tag, const std::string& text);

    int fd_;
};

// Memory of the check that the driver must not touch (or, for ReadOnlyInput, not write).
enum class Region
{
    Input,
    Output,
    ReadOnlyInput,
    Record,
};

// A region whose access ends the child with a report that names it: si_addr of the fault is
// matched against these.
struct GuardRegion
{
    const unsigned char* begin;
    const unsigned char* end;
    Region               kind;
    long                 record;
    const unsigned char* anchor;         // offsets are counted from here
    bool                 beforeAnchor;   // region lies before the anchor (offsets count down)
    bool                 inside = false; // region is the object itself (an offset into it)
};

// Registers a region for the fault handler of this process (at most 16; replaced by Clear).
void WatchRegion(const GuardRegion& region);
void ClearWatchedRegions();

// How a check's process ended when it did not end every rule it began.
struct Death
{
    enum class Kind
    {
        None,
        OutOfBounds, // an access to a watched region; region says which
        Crash,
        Abort,
        Signal,
        Hang,
        Exited,
        NoVerdict,
        NoProcess,
    };
    Kind        kind = Kind::None;
    std::string what; // "abort (SIGABRT)", "out-of-bounds access: ..."
    Call        call     = Call::None;
    long        record   = -1;
    bool        inRegion = false;
    Region      region   = Region::Input;
    std::string step; // the last step the check announced

    // What happened and in which call, as a summary line.
    std::string Summary() const;
};

struct ChildOutcome
{
    std::vector<RuleResult>  rules;    // every rule the child ended, in order
    std::string              open;     // a rule begun but not ended, if any
    std::vector<std::string> notes;    // "key value" lines for the parent
    Death                    death;    // kind None when the child ended every rule it began
    RuleResult               openRule; // what the open rule said before the end
};

// Runs body in a forked child, each driver call under its limit.
ChildOutcome RunInChild(const std::function<void(Reporter&)>& body, const CallLimits& limits);

// Turns off the sanitizer's leak report at exit for this process: a check that exits on purpose
// judges the driver's exit handlers, not what the driver keeps until then.
void AllowLeaksAtExit();

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHILD_H
