// Runs a forked child's test body under an address-space limit of what it uses now plus headroom.
#ifndef ZUVTEST_ADDRESS_SPACE_LIMIT_H
#define ZUVTEST_ADDRESS_SPACE_LIMIT_H

#include <cstddef>
#include <cstdio>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zuvtest
{

// Exit statuses of the child that say the limit could not be tried, for the parent to read.
constexpr int kLimitNotSet     = 3;  // /proc/self/statm unreadable, or setrlimit refused
constexpr int kLimitNotApplied = 77; // the limit is set but not enforced (qemu-user, say)

// In a forked child only: limits the address space to what the process uses now (from
// /proc/self/statm) plus headroom, and checks that a mapping of twice the headroom then fails.
// Ends the child with one of the statuses above when the limit cannot be tried.
inline void LimitAddressSpaceOrExit(std::size_t headroom)
{
    unsigned long pages  = 0;
    FILE*         pStatm = std::fopen("/proc/self/statm", "r");
    if ((pStatm == nullptr) || (std::fscanf(pStatm, "%lu", &pages) != 1))
    {
        _exit(kLimitNotSet);
    }
    (void)std::fclose(pStatm);
    const std::size_t limit = (pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) + headroom;
    const rlimit      addressSpace{limit, limit};
    if (setrlimit(RLIMIT_AS, &addressSpace) != 0)
    {
        _exit(kLimitNotSet);
    }
    void* pProbe = mmap(nullptr, 2 * headroom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pProbe != MAP_FAILED)
    {
        _exit(kLimitNotApplied);
    }
}

} // namespace zuvtest

#endif // ZUVTEST_ADDRESS_SPACE_LIMIT_H
