// Peak of the bytes live on the heap, from a program-wide operator new that counts: exact, and
// the same in plain, sanitizer and valgrind runs, where the process's RSS is not.
#ifndef ZUVTEST_HEAP_PEAK_H
#define ZUVTEST_HEAP_PEAK_H

#include <cstddef>

namespace zuvtest
{

// Starts a measurement: the peak is reset to what is live now.
void ResetHeapPeak();
// Highest number of live bytes since the last reset, less what was live at that reset.
std::size_t HeapPeakSinceReset();

} // namespace zuvtest

#endif // ZUVTEST_HEAP_PEAK_H
