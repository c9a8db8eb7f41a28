// Stand-in for the camera stack's memory helpers exported by libkrencommonutils.so.0.
#ifndef KRENMEMORY_H
#define KRENMEMORY_H

#include <cstddef>

#include "krentypes.h"

#define KRENCOMMONUTILS_API __attribute__((visibility("default")))

// Flag word of the stack's allocator. No flag is defined beyond "none".
typedef INT32 KrenMemFlags;

static const KrenMemFlags KrenMemFlagsNone = 0;

// Hands out a zero-filled block of numBytes bytes (at least one byte, so that a request for an
// empty record still yields a distinct block), aligned for any fundamental type, or null when
// memory runs out. flags is KrenMemFlagsNone, the only flag there is. pFileName and lineNum
// name the requesting source line for the allocator's bookkeeping; null and 0 mean "not
// given". The block belongs to the caller until it hands it to KrenFree.
KRENCOMMONUTILS_API VOID* KrenCalloc(std::size_t numBytes, KrenMemFlags flags, const CHAR* pFileName, UINT lineNum);

// Frees a block that KrenCalloc handed out; a null pMem does nothing. flags, pFileName and
// lineNum have the same meaning as for KrenCalloc.
KRENCOMMONUTILS_API VOID KrenFree(VOID* pMem, KrenMemFlags flags, const CHAR* pFileName, UINT lineNum);

#endif // KRENMEMORY_H
