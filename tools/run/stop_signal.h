// The stop that SIGINT and SIGTERM ask of mldw-run: caught once, read by the frames and the report.
#ifndef MLDWTOOLS_STOP_SIGNAL_H
#define MLDWTOOLS_STOP_SIGNAL_H

namespace mldwtools
{

// From here on the first SIGINT or SIGTERM asks for a stop; a second one, of either kind, ends
// the process at once with 128 + its number.
void CatchStopSignals();

// The first SIGINT or SIGTERM; 0 while none has come. Workers stop handing out frames then.
int StopSignal();

} // namespace mldwtools

#endif // MLDWTOOLS_STOP_SIGNAL_H
