// The stop signal: an atomic that the handler sets and every thread may read.
#include "stop_signal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace mldwtools
{

namespace
{

std::atomic<int> g_stopSignal{0};

void OnStopSignal(int signal)
{
    if (g_stopSignal.exchange(signal) != 0)
    {
        _exit(128 + signal);
    }
}

} // namespace

void CatchStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal()
{
    return g_stopSignal.load(std::memory_order_relaxed);
}

} // namespace mldwtools
