// Checks run in a child process each: a crash, a hang or an abort of the driver becomes a
// finding of the rule that was running, and the next check starts in a fresh process.
#ifndef MLDW_DRIVER_CHECK_CHILD_H
#define MLDW_DRIVER_CHECK_CHILD_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "report.h"

namespace drivercheck
{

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
    void Note(const std::string& key, const std::string& value); // data for the parent's plan

private:
    void Line(char tag, const std::string& text);

    int fd_;
};

// A region whose access ends the child with a report that names it, e.g. "past the end of the
// input of record 0": si_addr of the fault is matched against these.
struct GuardRegion
{
    const unsigned char* begin;
    const unsigned char* end;
    const char*          label;          // static text
    const unsigned char* anchor;         // offsets are counted from here
    bool                 beforeAnchor;   // region lies before the anchor (offsets count down)
    bool                 inside = false; // region is the buffer itself (read-only: a write faults)
};

// Registers a region for the fault handler of this process (at most 16; replaced by Clear).
void WatchRegion(const GuardRegion& region);
void ClearWatchedRegions();

struct ChildOutcome
{
    std::vector<RuleResult>  rules; // every rule the child began, in order
    std::vector<std::string> notes; // "key value" lines for the parent
};

// Runs body in a forked child with a time limit. Rules that the child began but did not end
// fail with what ended the child (signal, abort, time limit, out-of-bounds access, exit without
// a verdict); rules of expected that it never began are not applicable, with the reason.
ChildOutcome RunInChild(const std::function<void(Reporter&)>& body, double timeLimitSeconds,
                        const std::vector<std::string>& expected);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHILD_H
