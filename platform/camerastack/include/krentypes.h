// Stand-in for the camera stack's installed basic type names and result codes.
#ifndef KRENTYPES_H
#define KRENTYPES_H

#include <cstdint>

typedef int32_t  BOOL;
typedef int32_t  INT32;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef uint8_t  UINT8;
typedef char     CHAR;
typedef void     VOID;

typedef INT32 RokResult;

static const RokResult RokResultSuccess         = 0;
static const RokResult RokResultEInvalidPointer = 5;

#endif // KRENTYPES_H
