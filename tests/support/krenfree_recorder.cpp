// Test double for KrenFree. Linked into the test program, and the program also links the real
// libkrencommonutils, so this definition is the one that every module of the process binds to,
// the dlopen'ed customization library included.
#include "krenfree_recorder.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <type_traits>

namespace
{

using KrenFreeFn = VOID (*)(VOID*, KrenMemFlags, const CHAR*, UINT);

// dlsym needs the mangled name of KrenFree(VOID*, KrenMemFlags, const CHAR*, UINT).
static_assert(std::is_same<KrenMemFlags, int>::value && std::is_same<UINT, unsigned int>::value,
              "the mangled name below assumes int flags and an unsigned int line");
constexpr char kKrenFreeSymbol[] = "_Z8KrenFreePviPKcj";

std::mutex                         g_recorderLock;
std::vector<zuvtest::KrenFreeCall> g_calls;
std::set<VOID*>                    g_outstandingBlocks;

// The real KrenFree is the next definition after the test program's own, in libkrencommonutils.
KrenFreeFn RealKrenFree()
{
    static const KrenFreeFn real = []() {
        const KrenFreeFn found = reinterpret_cast<KrenFreeFn>(dlsym(RTLD_NEXT, kKrenFreeSymbol));
        if (found == nullptr)
        {
            std::fprintf(stderr, "krenfree_recorder: real KrenFree not found: %s\n", dlerror());
            std::abort();
        }
        return found;
    }();
    return real;
}

} // namespace

VOID KrenFree(VOID* pMem, KrenMemFlags flags, const CHAR* pFileName, UINT lineNum)
{
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(g_recorderLock);
        g_calls.push_back(zuvtest::KrenFreeCall{pMem, flags, pFileName, lineNum});
        ours = (g_outstandingBlocks.erase(pMem) == 1);
    }
    if (ours)
    {
        RealKrenFree()(pMem, flags, pFileName, lineNum);
    }
}

namespace zuvtest
{

std::vector<KrenFreeCall> KrenFreeCalls()
{
    std::lock_guard<std::mutex> lock(g_recorderLock);
    return g_calls;
}

VOID ClearKrenFreeCalls()
{
    std::lock_guard<std::mutex> lock(g_recorderLock);
    g_calls.clear();
}

VOID* NewExtensionBlock(std::size_t numBytes)
{
    VOID* pBlock = KrenCalloc(numBytes, KrenMemFlagsNone, __FILE__, __LINE__);
    if (pBlock == nullptr)
    {
        std::fprintf(stderr, "krenfree_recorder: KrenCalloc(%zu) failed\n", numBytes);
        std::abort();
    }
    std::lock_guard<std::mutex> lock(g_recorderLock);
    g_outstandingBlocks.insert(pBlock);
    return pBlock;
}

VOID FreeOutstandingBlocks()
{
    std::set<VOID*> blocks;
    {
        std::lock_guard<std::mutex> lock(g_recorderLock);
        blocks.swap(g_outstandingBlocks);
    }
    for (VOID* pBlock : blocks)
    {
        RealKrenFree()(pBlock, KrenMemFlagsNone, nullptr, 0);
    }
}

} // namespace zuvtest
