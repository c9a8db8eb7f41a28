// mldw-run's progress line on standard error: on a terminal for long runs, or when asked.
#ifndef MLDWTOOLS_PROGRESS_H
#define MLDWTOOLS_PROGRESS_H

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "records_output.h"
#include "run_model.h"

namespace mldwtools
{

using Clock = std::chrono::steady_clock;

// Chooses between redrawing one line in place on a terminal and appending whole lines elsewhere,
// such as to a log. Both flags are fixed at construction, and each Update passes a series of early
// returns before it prints. lastLine_ carries state between calls and has no lock, so calls to
// Update must not overlap.
class Progress
{
public:
    Progress(bool forced, std::size_t models)
        : forced_(forced)
        , terminal_(isatty(STDERR_FILENO) == 1)
        , models_(models)
    {
    }

    bool Enabled() const
    {
        return forced_ || terminal_;
    }

    void Update(const ModelRun& run, std::size_t done, std::size_t total, Clock::duration elapsed, bool final)
    {
        if (!Enabled())
        {
            return;
        }
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // On a terminal only runs that take a while get a line; --progress always gets one.
        if (!forced_ && seconds < 1.0)
        {
            return;
        }
        const auto now = Clock::now();
        // The limit of one line a second holds only off a terminal, where each line stays. The
        // final call skips it, so the closing line isn't dropped.
        if (!final && !terminal_ && now - lastLine_ < std::chrono::seconds(1))
        {
            return;
        }
        lastLine_ = now;
        char line[512];
        std::snprintf(line, sizeof(line), "mldw-run: model %zu/%zu %s: %zu/%zu frames, %.1f s", run.index + 1, models_,
                      NameText(run.params.mlModelName).c_str(), done, total, seconds);
        if (terminal_)
        {
            // \r returns to the start of the row, and \033[K erases what is left of a longer
            // earlier line.
            std::fprintf(stderr, "\r%s\033[K", line);
            if (final)
            {
                // A forced line is kept by moving to the next row; otherwise it is wiped.
                std::fputs(forced_ ? "\n" : "\r\033[K", stderr);
            }
        }
        else
        {
            std::fprintf(stderr, "%s%s\n", line, final ? ", done" : "");
        }
        std::fflush(stderr);
    }

private:
    bool              forced_;
    bool              terminal_;
    std::size_t       models_;
    Clock::time_point lastLine_{};
};

} // namespace mldwtools

#endif // MLDWTOOLS_PROGRESS_H
