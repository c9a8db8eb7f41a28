// mldw-run's options, declared once: the command line is read and the usage written from this.
#ifndef MLDWTOOLS_RUN_OPTIONS_H
#define MLDWTOOLS_RUN_OPTIONS_H

#include "run_model.h"
#include "tool_common.h"

namespace mldwtools
{

inline const OptionTable<RunOptions>& RunOptionTable()
{
    static const OptionTable<RunOptions> table = {
        {"--device-root", Directory("DIR"), &RunOptions::deviceRoot,
         "set ZUV_DEVICE_ROOT=DIR for the loader shim: the driver's device path\n"
         "/usr/lib/camera/components/libmldriver.so.0 is opened below DIR\n"
         "(default: ZUV_DEVICE_ROOT from the environment; unset, the device path\n"
         "itself is opened, as on the device)"},
        {"--input", Text("FILE"), &RunOptions::input,
         "frames from a binary PPM (P6, 8-bit RGB), whose size must equal the\n"
         "model's input dimensions; converted to BGR for BGR models\n"
         "(default: a generated test pattern)"},
        {"--output-dir", Text("DIR"), &RunOptions::outputDir,
         "write each model's last output frame as DIR/INDEX-NAME.ppm, and a\n"
         "contact sheet of every model's input beside its output as\n"
         "DIR/contact-sheet-CONFIG.png (CONFIG the configuration file's name)"},
        {"--frames", Whole("N", 1, 1000000000), &RunOptions::frames, "frames per thread and model (default 10)"},
        {"--threads", Whole("N", 1, 256), &RunOptions::threads,
         "threads per model running Process at once, each on its own frames\n"
         "(default 1)"},
        {"--json", Flag(), &RunOptions::json, "one JSON document on standard output instead of the table"},
        {"--progress", Flag(), &RunOptions::progress,
         "a progress line on standard error even when it is not a terminal"},
        {"--allow-rejected", Flag(), &RunOptions::allowRejected,
         "a model whose Init failed (no context) is reported but does not make\n"
         "the exit status 1, as long as at least one model ran; for configurations\n"
         "that list models for other runtimes"},
    };
    return table;
}

} // namespace mldwtools

#endif // MLDWTOOLS_RUN_OPTIONS_H
