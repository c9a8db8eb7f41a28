// Process facts read through the system's own interfaces (/proc, sigaction) and the allocator counts.
#include "process_facts.h"

#include <dirent.h>
#include <fenv.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>
#include <cstddef>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(MLDW_CHECK_SANITIZED)
// Defined by the build when it is instrumented (tools/driver-check/CMakeLists.txt). The
// sanitizer runtimes' allocator interface (sanitizer/allocator_interface.h, which GCC does not
// install), declared here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" int         __sanitizer_install_malloc_and_free_hooks(void (*pMalloc)(const volatile void*, std::size_t),
                                                                 void (*pFree)(const volatile void*));
#endif

namespace drivercheck
{

namespace
{

// The null new action makes sigaction a pure query. When it fails, as glibc does for the signal
// numbers it reserves, the text is empty, but the caller still stores it, so later signals keep
// their place in the list.
std::string Disposition(int signalNumber)
{
    struct sigaction action
    {
    };
    if (sigaction(signalNumber, nullptr, &action) != 0)
    {
        return "";
    }
    std::string text;
    // SA_SIGINFO decides which member of the handler union is in use, so it is tested before
    // sa_handler is compared with SIG_DFL or SIG_IGN.
    if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL)
    {
        text = "default";
    }
    else if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN)
    {
        text = "ignored";
    }
    else
    {
        char handler[64];
        // Address and flags identify the handler: installing another function or altering the
        // flags gives a different text. The address has meaning within this run of the process.
        std::snprintf(handler, sizeof(handler), "handler %p, flags 0x%x", reinterpret_cast<void*>(action.sa_sigaction),
                      static_cast<unsigned>(action.sa_flags));
        text = handler;
    }
    return text;
}

// Maps the entries whose whole name is a number to their link target, or to the first line of
// their comm file. A directory that cannot be opened gives an empty map.
std::map<int, std::string> ListDirectory(const char* pPath, bool readLinks)
{
    std::map<int, std::string> entries;
    DIR*                       pDir = opendir(pPath);
    if (pDir == nullptr)
    {
        return entries;
    }
    // Reading /proc/self/fd opens a descriptor that appears in the listing itself, so it is left
    // out. The readLinks condition below keeps a thread whose id equals this number from being
    // dropped.
    const int own = dirfd(pDir);
    while (const dirent* pEntry = readdir(pDir))
    {
        char*      pEnd   = nullptr;
        const long number = std::strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd == pEntry->d_name || *pEnd != '\0' || (readLinks && number == own))
        {
            continue;
        }
        std::string       what;
        const std::string path = std::string(pPath) + "/" + pEntry->d_name;
        if (readLinks)
        {
            char          target[512];
            // readlink writes no terminator, so the returned length bounds the text; targets
            // beyond 511 bytes are cut. A descriptor closed since readdir fails here and is listed
            // as "?".
            const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
            what                 = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
        }
        else
        {
            // A thread that ends before its comm file is opened stays in the map with an empty
            // name.
            std::ifstream comm(path + "/comm");
            std::getline(comm, what);
        }
        entries[static_cast<int>(number)] = what;
    }
    closedir(pDir);
    return entries;
}

#ifndef MLDW_CHECK_SANITIZED
// Gate and tally shared by StartCountingAllocations, StopCountingAllocations and CountAllocation.
// Both are constant-initialised, so an allocation made before main already finds the gate closed.
std::atomic<bool>          g_counting{false};
std::atomic<unsigned long> g_allocations{0};
#else
std::atomic<bool>          g_counting{false};
std::atomic<unsigned long> g_allocations{0};

// Runs inside the sanitizer's allocator, so it must not allocate: that would enter the hook again.
// Relaxed order is enough because the counter orders no other data.
void OnMalloc(const volatile void*, std::size_t)
{
    if (g_counting.load(std::memory_order_relaxed))
    {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void OnFree(const volatile void*)
{
}

// Each successful call registers the pair once more, which would count every allocation twice.
// AllocationCountingAvailable therefore calls this through a static local.
bool InstallHooks()
{
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}
#endif

// The floating-point control register, status flags left out: they record what was computed,
// while the control bits change what every later computation of the thread gives.
unsigned long long FloatingControl()
{
#if defined(__x86_64__)
    unsigned int   mxcsr   = 0;
    unsigned short control = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(control));
    // The x87 control word sits above bit 31, MXCSR below. The mask clears the six sticky
    // exception flags: MXCSR 0x1FA0 with the inexact flag raised gives 0x1F80, the same as before
    // the computation.
    return (static_cast<unsigned long long>(control) << 32) | (mxcsr & ~0x3FU);
#elif defined(__aarch64__)
    // The cumulative exception flags of AArch64 live in a separate register, FPSR, so nothing has
    // to be masked here.
    unsigned long long fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
}

} // namespace

ProcessState CaptureProcessState()
{
    ProcessState state;
    // Signal numbers start at 1, so index i holds signal i + 1; CompareProcessState relies on this
    // to name the signal.
    for (int number = 1; number < NSIG; ++number)
    {
        state.signals.push_back(Disposition(number));
    }
    // umask has no query form: setting a mask returns the old one. The second call puts it back,
    // without which the capture would itself change the state it records.
    const mode_t mask0 = umask(022);
    umask(mask0);
    state.umask = static_cast<unsigned>(mask0);
    char cwd[4096];
    state.cwd           = getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?";
    // A null locale asks without setting. The text belongs to the C library and a later setlocale
    // may overwrite it, so it is copied into the state.
    const char* pLocale = std::setlocale(LC_ALL, nullptr);
    state.locale        = pLocale != nullptr ? pLocale : "?";
    // Device and inode reveal a descriptor that was closed and reopened on another file under the
    // same number. Each text ends in a blank, for example "0:24/5 1:24/5 2:closed ".
    for (int fd = 0; fd <= 2; ++fd)
    {
        struct stat status
        {
        };
        char text[64];
        if (fstat(fd, &status) == 0)
        {
            std::snprintf(text, sizeof(text), "%d:%lu/%lu ", fd, static_cast<unsigned long>(status.st_dev),
                          static_cast<unsigned long>(status.st_ino));
        }
        else
        {
            std::snprintf(text, sizeof(text), "%d:closed ", fd);
        }
        state.streams += text;
    }
    return state;
}

std::vector<std::string> CompareProcessState(const ProcessState& before, const ProcessState& after)
{
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < before.signals.size() && i < after.signals.size(); ++i)
    {
        if (before.signals[i] != after.signals[i])
        {
            const int   number = static_cast<int>(i) + 1;
            // sigabbrev_np gives the name without its prefix, such as "SEGV". Real-time signals
            // have none, so the number stands in, as in SIG40.
            const char* pName  = sigabbrev_np(number);
            changes.push_back("disposition of SIG" + std::string(pName != nullptr ? pName : std::to_string(number)) +
                              ": " + before.signals[i] + " -> " + after.signals[i]);
        }
    }
    if (before.umask != after.umask)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "umask: %03o -> %03o", before.umask, after.umask);
        changes.emplace_back(text);
    }
    if (before.cwd != after.cwd)
    {
        changes.push_back("working folder: " + before.cwd + " -> " + after.cwd);
    }
    if (before.locale != after.locale)
    {
        changes.push_back("locale: " + before.locale + " -> " + after.locale);
    }
    if (before.streams != after.streams)
    {
        changes.push_back("standard streams (descriptor:device/inode): " + before.streams + "-> " + after.streams);
    }
    return changes;
}

// Reads the thread it is called on, so a before and after pair has to be captured on the same
// thread.
ThreadState CaptureThreadState()
{
    ThreadState state;
    cpu_set_t   cpus;
    CPU_ZERO(&cpus);
    // CPUs 0, 1 and 4 give "0,1,4". The text stays empty when the call fails, for instance because
    // the kernel's CPU mask is larger than cpu_set_t.
    if (pthread_getaffinity_np(pthread_self(), sizeof(cpus), &cpus) == 0)
    {
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        {
            if (CPU_ISSET(cpu, &cpus))
            {
                state.affinity += (state.affinity.empty() ? "" : ",") + std::to_string(cpu);
            }
        }
    }
    int         policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    // -1 is a valid nice value, so errno tells it from a failure and has to be cleared first.
    // Given a thread id, Linux answers for that thread alone.
    errno            = 0;
    const int nice   = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    state.scheduling = "policy " + std::to_string(policy) + ", priority " + std::to_string(param.sched_priority) +
                       ", nice " + (errno == 0 ? std::to_string(nice) : std::string("?"));
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    state.name = name;
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int number = 1; number < NSIG; ++number)
    {
        if (sigismember(&mask, number) == 1)
        {
            const char* pName = sigabbrev_np(number);
            state.blocked += std::string(state.blocked.empty() ? "" : " ") + "SIG" +
                             (pName != nullptr ? pName : std::to_string(number));
        }
    }
    char floating[96];
    std::snprintf(floating, sizeof(floating), "rounding 0x%x, enabled exceptions 0x%x, control 0x%llx",
                  static_cast<unsigned>(fegetround()), static_cast<unsigned>(fegetexcept()), FloatingControl());
    state.floating = floating;
    return state;
}

// Each row pairs a label with the same member of both states. A member added to ThreadState goes
// unnoticed until it has a row here.
std::vector<std::string> CompareThreadState(const ThreadState& before, const ThreadState& after)
{
    std::vector<std::string> changes;
    for (const auto& [what, was, is] :
         {std::tuple{"CPU affinity", &before.affinity, &after.affinity},
          std::tuple{"scheduling", &before.scheduling, &after.scheduling},
          std::tuple{"name", &before.name, &after.name}, std::tuple{"blocked signals", &before.blocked, &after.blocked},
          std::tuple{"floating-point environment", &before.floating, &after.floating}})
    {
        if (*was != *is)
        {
            changes.push_back(std::string(what) + ": [" + *was + "] -> [" + *is + "]");
        }
    }
    return changes;
}

std::map<int, std::string> OpenDescriptors()
{
    return ListDirectory("/proc/self/fd", true);
}

std::map<int, std::string> Threads()
{
    return ListDirectory("/proc/self/task", false);
}

// The second field of statm counts resident pages: 1000 pages of 4096 bytes give 4096000. A failed
// read leaves the count, and so the result, at 0.
std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long size     = 0;
    unsigned long resident = 0;
    statm >> size >> resident;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#ifndef MLDW_CHECK_SANITIZED
// Defined in alloc_count.cpp: the program's own allocator entry points, which count and forward
// to glibc's.
bool         CountingAllocatorLinked();
std::int64_t CountedBytesInUse();
#endif

bool HeapInUse(std::size_t& bytes)
{
#ifdef MLDW_CHECK_SANITIZED
    bytes = __sanitizer_get_current_allocated_bytes();
    return true;
#else
    const std::int64_t counted = CountedBytesInUse();
    // The count is signed, and a negative one would become a huge size when converted, so it is
    // reported as 0.
    bytes                      = counted > 0 ? static_cast<std::size_t>(counted) : 0;
    return true;
#endif
}

bool AllocationCountingAvailable()
{
#ifdef MLDW_CHECK_SANITIZED
    // The first call installs the hooks, and later calls return the stored answer. In this build
    // it has to come before StartCountingAllocations, or the tally stays 0.
    static const bool installed = InstallHooks();
    return installed;
#else
    return CountingAllocatorLinked();
#endif
}

// The tally is cleared before the gate opens; the other way round, allocations made in between
// would be lost. There is one tally for the process, so measurements cannot overlap.
void StartCountingAllocations()
{
    g_allocations.store(0);
    g_counting.store(true);
}

unsigned long StopCountingAllocations()
{
    g_counting.store(false);
    return g_allocations.load();
}

#ifndef MLDW_CHECK_SANITIZED
void CountAllocation()
{
    if (g_counting.load(std::memory_order_relaxed))
    {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
#endif

} // namespace drivercheck
