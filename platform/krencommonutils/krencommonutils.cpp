// Stand-in for libkrencommonutils.so.0: the camera stack's allocator, on top of the C heap.
#include <cstdlib>

#include "krenmemory.h"

VOID* KrenCalloc(std::size_t numBytes, KrenMemFlags flags, const CHAR* pFileName, UINT lineNum)
{
    (VOID) flags;
    (VOID) pFileName;
    (VOID) lineNum;
    return std::calloc(1, (numBytes == 0) ? 1 : numBytes);
}

VOID KrenFree(VOID* pMem, KrenMemFlags flags, const CHAR* pFileName, UINT lineNum)
{
    (VOID) flags;
    (VOID) pFileName;
    (VOID) lineNum;
    std::free(pMem);
}
