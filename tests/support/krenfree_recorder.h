// Test double for the camera stack's KrenFree: records every call made in the process.
#ifndef ZUVTEST_KRENFREE_RECORDER_H
#define ZUVTEST_KRENFREE_RECORDER_H

#include <cstddef>
#include <vector>

#include "krenmemory.h"

namespace zuvtest
{

// One call of KrenFree, with its arguments as received.
struct KrenFreeCall
{
    VOID*        pMem      = nullptr;
    KrenMemFlags flags     = -1;
    const CHAR*  pFileName = nullptr;
    UINT         lineNum   = 0;
};

// Every KrenFree call since the last ClearKrenFreeCalls, in order.
std::vector<KrenFreeCall> KrenFreeCalls();
VOID                      ClearKrenFreeCalls();

// A real block from the stack's allocator, for attaching as an extension. When KrenFree is
// called with it, the recorder passes it on to the real KrenFree; any other pointer handed to
// KrenFree (garbage read from a wrong place, say) is only recorded, never freed, so a faulty
// hook shows up as a failed expectation rather than a crash.
VOID* NewExtensionBlock(std::size_t numBytes);

// Frees, through the real KrenFree, the blocks from NewExtensionBlock that KrenFree has not seen.
VOID FreeOutstandingBlocks();

} // namespace zuvtest

#endif // ZUVTEST_KRENFREE_RECORDER_H
