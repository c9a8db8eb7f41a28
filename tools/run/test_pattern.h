// The frame mldw-run feeds a model when no --input is given.
#ifndef MLDWTOOLS_TEST_PATTERN_H
#define MLDWTOOLS_TEST_PATTERN_H

#include "krenmldriverinterface.h"
#include "ppm.h"

namespace mldwtools
{

// Red rises left to right, green top to bottom, blue is 96 throughout. A frame of 32x32 and
// more also carries two marks, so that a picture of a model's output shows what the model did
// to shapes and to which way is up: a white disc in the middle (a quarter of the shorter side
// in radius) and a black square in the upper left (a sixth of the shorter side wide).
RgbImage TestPattern(const Kren::BufferDims& dims);

} // namespace mldwtools

#endif // MLDWTOOLS_TEST_PATTERN_H
