// Comparison and printing of model parameter records for test expectations.
#ifndef ZUVTEST_PARAMS_PRINTING_H
#define ZUVTEST_PARAMS_PRINTING_H

#include <ostream>

#include "krenmldriverinterface.h"

namespace Kren
{

// Sits in Kren, the namespace of its operands, so that argument-dependent lookup finds it from
// GoogleTest's EXPECT_EQ.
inline bool operator==(const BufferDims& a, const BufferDims& b)
{
    return (a.height == b.height) && (a.width == b.width);
}

inline bool operator==(const MLDConfigParams& a, const MLDConfigParams& b)
{
    // The two dimension comparisons use the operator above, which must stay declared first. A
    // field not listed here can differ unnoticed.
    return (a.mlModelName == b.mlModelName) && (a.mlInferenceRuntime == b.mlInferenceRuntime) &&
           (a.inBufDims == b.inBufDims) && (a.outBufDims == b.outBufDims) &&
           (a.mlInputChannelOrder == b.mlInputChannelOrder);
}

// GoogleTest finds this by argument-dependent lookup when an expectation fails. Height comes
// before width: {480, 640} prints as 480x640.
inline void PrintTo(const MLDConfigParams& p, std::ostream* pOut)
{
    *pOut << "{name \"" << p.mlModelName << "\", runtime " << static_cast<int>(p.mlInferenceRuntime) << ", in "
          << p.inBufDims.height << "x" << p.inBufDims.width << ", out " << p.outBufDims.height << "x"
          << p.outBufDims.width << ", order " << static_cast<int>(p.mlInputChannelOrder) << "}";
}

} // namespace Kren

#endif // ZUVTEST_PARAMS_PRINTING_H
