// Pages that operator new serves from while a protectable record is being built.
#ifndef MLDW_DRIVER_CHECK_RECORD_ARENA_H
#define MLDW_DRIVER_CHECK_RECORD_ARENA_H

#include <cstddef>

namespace drivercheck
{

// Until EndArena, operator new on this thread takes its blocks from [begin, end), and
// operator delete of such a block (the driver may take over or grow the name) does nothing:
// the pages go with the record. Returns false when another arena is in use on this thread.
bool BeginArena(unsigned char* begin, unsigned char* end);
void EndArena();
// Blocks of [begin, end) are no longer told apart from the C allocator's after this.
void ForgetArena(unsigned char* begin, unsigned char* end);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_RECORD_ARENA_H
