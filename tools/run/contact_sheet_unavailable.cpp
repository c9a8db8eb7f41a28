// mldw-run built without contact sheets (OpenCV's imgproc and libpng): a contact sheet asked
// for is answered with why there is none.
#include "contact_sheet.h"

namespace mldwtools
{

void WriteContactSheet(RunReport& report, const RunOptions& options, const RgbImage& /*input*/)
{
    if (!options.outputDir.empty())
    {
        report.contactSheetError =
            "this build of mldw-run writes none: it was built without OpenCV's imgproc and libpng "
            "(ZUV_CONTACT_SHEET=OFF); the output frames are written all the same";
    }
}

} // namespace mldwtools
