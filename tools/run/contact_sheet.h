// mldw-run's contact sheet: one picture per run of each model's input beside its output.
#ifndef MLDWTOOLS_CONTACT_SHEET_H
#define MLDWTOOLS_CONTACT_SHEET_H

#include "ppm.h"
#include "run_model.h"

namespace mldwtools
{

// With --output-dir, writes DIR/contact-sheet-CONFIG.png (CONFIG the configuration file's
// name, bytes that could surprise a shell or a file system replaced by '_') after the run, and
// sets report.contactSheet to its path or report.contactSheetError to why there is none. The
// models' inputs are input (from --input) or the test pattern, their outputs the frames the run
// wrote. A sheet never changes the run's exit status.
void WriteContactSheet(RunReport& report, const RunOptions& options, const RgbImage& input);

} // namespace mldwtools

#endif // MLDWTOOLS_CONTACT_SHEET_H
