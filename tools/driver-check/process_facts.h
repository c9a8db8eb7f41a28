// Facts of this process that a driver has to leave alone or give back: signal dispositions,
// umask, working folder, locale, standard streams; descriptors, threads and memory in use.
#ifndef MLDW_DRIVER_CHECK_PROCESS_FACTS_H
#define MLDW_DRIVER_CHECK_PROCESS_FACTS_H

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace drivercheck
{

struct ProcessState
{
    std::vector<std::string> signals; // one text per signal number: handler and flags
    unsigned                 umask = 0;
    std::string              cwd;
    std::string              locale;
    std::string              streams; // device and inode of descriptors 0, 1 and 2
};

ProcessState CaptureProcessState();

// What belongs to the calling thread, which in the camera process is the caller's: the driver
// runs on it, it does not own it.
struct ThreadState
{
    std::string affinity;   // the CPUs it may run on
    std::string scheduling; // policy, priority and nice value
    std::string name;
    std::string blocked;  // the signal mask
    std::string floating; // rounding mode, enabled exceptions, flush-to-zero and the like
};

ThreadState              CaptureThreadState();
std::vector<std::string> CompareThreadState(const ThreadState& before, const ThreadState& after);
// What changed from before to after, one text per change; empty when nothing did.
std::vector<std::string> CompareProcessState(const ProcessState& before, const ProcessState& after);

// Open descriptors with what they point at, and thread ids with their names. Under emulation
// both include the emulator's own, which is why checks compare them before and after.
std::map<int, std::string> OpenDescriptors();
std::map<int, std::string> Threads();

std::size_t ResidentBytes();
// Bytes the C allocator has handed out and not got back (the sanitizer's figure in a
// sanitizer build); returns false where it cannot tell.
bool HeapInUse(std::size_t& bytes);

// Counting allocations of the calling code between Start and Stop (malloc, calloc, realloc
// and operator new, from any thread). Available returns false where nothing is counted.
bool          AllocationCountingAvailable();
void          StartCountingAllocations();
unsigned long StopCountingAllocations();

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_PROCESS_FACTS_H
