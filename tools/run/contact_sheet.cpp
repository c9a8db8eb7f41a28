// The contact sheet, drawn with OpenCV's imgproc and encoded as PNG with libpng.
//
// A title line, then one row per record, top to bottom in the file's order. A row is a label
// of two lines (the model, then its result and median latency) and, for a model that ran, its
// input and output side by side, each enlarged by a whole factor with nearest-neighbour
// sampling (every pixel a square block; a frame larger than 1024 pixels shrunk by a whole
// divisor instead) and captioned with its size and factor. The inputs
// line up in one column, the outputs in a second. docs/tools.md gives the numbers.
#include "contact_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>

#include "records_output.h"
#include "test_pattern.h"

namespace mldwtools
{

namespace
{

constexpr int kMargin  = 8;   // around the sheet
constexpr int kGap     = 16;  // between the input and the output column
constexpr int kTitle   = 28;  // the title line, below the top margin
constexpr int kLabel   = 40;  // a row's two label lines, above its pictures
constexpr int kCaption = 20;  // a picture's caption, below it
constexpr int kRowGap  = 12;  // after every row
constexpr int kMinimum = 480; // the narrowest sheet, so that the labels have room
// A picture is enlarged until its longer side would pass this: a 16x16 output becomes 256x256.
constexpr int kTarget = 256;
// A picture whose longer side passes this is shrunk by the least whole divisor that fits it.
constexpr int kLargest = 1024;
// What the tool draws at most, some 200 MB of pixels; larger sheets are refused.
constexpr std::int64_t kMaxPixels = std::int64_t{64} * 1024 * 1024;

// Colours as R, G, B; OpenCV draws in B, G, R.
struct Colour
{
    int r = 0;
    int g = 0;
    int b = 0;

    cv::Scalar Bgr() const
    {
        return {static_cast<double>(b), static_cast<double>(g), static_cast<double>(r)};
    }
};

constexpr Colour kBackground{40, 40, 40};
constexpr Colour kMissing{72, 72, 72};
constexpr Colour kText{235, 235, 235};
constexpr Colour kCaptionText{170, 170, 170};
constexpr Colour kGood{120, 220, 120}; // green: the model ran cleanly
constexpr Colour kBad{255, 150, 60};   // orange: anything else

constexpr int    kFont      = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.5;

// A whole factor up, or a whole divisor down for a frame larger than kLargest.
struct Zoom
{
    int up   = 1;
    int down = 1;

    int operator()(int length) const
    {
        return down > 1 ? (length + down - 1) / down : length * up;
    }
    std::string Text() const
    {
        return down > 1 ? "x1/" + std::to_string(down) : "x" + std::to_string(up);
    }
};

Zoom ZoomFor(int width, int height)
{
    const int longer = std::max(width, height);
    if (longer > kLargest)
    {
        return {1, (longer + kLargest - 1) / kLargest};
    }
    return {std::max(1, kTarget / longer), 1};
}

// Hershey fonts draw printable ASCII only.
std::string Printable(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char byte) { return byte < ' ' || byte > '~'; }, '?');
    return text;
}

std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

std::string DimsText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string ResultText(const ModelRun& run)
{
    if (run.framesRun == 0)
    {
        const std::string& why = run.driverReason.empty() ? run.reason : run.driverReason;
        if (why.find("not run") != std::string::npos)
        {
            return why;
        }
        return why.empty() ? "not run" : "not run: " + why;
    }
    std::string text = std::to_string(run.processOk) + "/" + std::to_string(run.framesRun) + " ok";
    for (const auto& [result, count] : run.failures)
    {
        text += ", " + std::to_string(count) + "x result " + std::to_string(result);
    }
    if (run.status == Status::Stopped)
    {
        text += ", stopped";
    }
    if (run.deinitResult.value_or(RokResultSuccess) != RokResultSuccess)
    {
        text += ", Deinit " + std::to_string(*run.deinitResult);
    }
    return text + ", median " + Fixed(run.medianUs) + " us";
}

// One record's row: its pictures where the model ran.
struct Row
{
    const ModelRun* pRun   = nullptr;
    bool            ran    = false;
    const RgbImage* pInput = nullptr; // --input's image; without one, the pattern
    RgbImage        pattern;
    RgbImage        output;        // empty where no output frame was written or it does not read back
    std::string     outputMissing; // why output is empty
    Zoom            inZoom;
    Zoom            outZoom;
    int             outWidth  = 0;
    int             outHeight = 0;

    const RgbImage& Input() const
    {
        return pInput != nullptr ? *pInput : pattern;
    }
    int PicturesHeight() const
    {
        return std::max(inZoom(Input().height), outZoom(outHeight));
    }
    int Height() const
    {
        return ran ? kLabel + PicturesHeight() + kCaption : kLabel;
    }
};

Row MakeRow(const ModelRun& run, const RunOptions& options, const RgbImage& input)
{
    Row row;
    row.pRun = &run;
    row.ran  = run.framesRun > 0;
    if (!row.ran)
    {
        return row;
    }
    const Kren::MLDConfigParams& p = run.params;
    if (options.input.empty())
    {
        row.pattern = TestPattern(p.inBufDims);
    }
    else
    {
        row.pInput = &input;
    }
    row.outWidth  = p.outBufDims.width;
    row.outHeight = p.outBufDims.height;
    std::string error;
    if (run.outputFile.empty())
    {
        row.outputMissing = "no output written"; // the last frame failed, or the write did
    }
    else if (!ReadPpm(run.outputFile, row.output, error))
    {
        row.outputMissing = "its file does not read back: " + error;
    }
    else if (row.output.width != row.outWidth || row.output.height != row.outHeight)
    {
        row.output        = {};
        row.outputMissing = "its file was replaced by one of another size";
    }
    row.inZoom  = ZoomFor(row.Input().width, row.Input().height);
    row.outZoom = ZoomFor(row.outWidth, row.outHeight);
    return row;
}

void Text(cv::Mat& sheet, const std::string& text, int x, int baseline, const Colour& colour)
{
    cv::putText(sheet, Printable(text), cv::Point(x, baseline), kFont, kFontScale, colour.Bgr(), 1, cv::LINE_AA);
}

// The picture zoomed into the sheet at (x, y); its samples are R, G, B.
void Picture(cv::Mat& sheet, const RgbImage& image, const Zoom& zoom, int x, int y)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): OpenCV's header takes a non-const pointer and only reads
    const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.rgb.data()));
    cv::Mat       bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::Mat target = sheet(cv::Rect(x, y, zoom(image.width), zoom(image.height)));
    // Up exact for whole factors: each sample becomes an up x up block. Down averaged.
    cv::resize(bgr, target, target.size(), 0.0, 0.0, zoom.down > 1 ? cv::INTER_AREA : cv::INTER_NEAREST_EXACT);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the row's top, then the output column's left
void DrawRow(cv::Mat& sheet, const Row& row, int top, int outputX)
{
    const ModelRun&    run  = *row.pRun;
    const std::string& name = run.params.mlModelName;
    const std::string  base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    Text(sheet, "#" + std::to_string(run.index) + " " + (base.empty() ? name : base), kMargin, top + 16, kText);
    Text(sheet, ResultText(run), kMargin, top + 34, run.Good() ? kGood : kBad);
    if (!row.ran)
    {
        return;
    }
    const int       y     = top + kLabel;
    const RgbImage& input = row.Input();
    Picture(sheet, input, row.inZoom, kMargin, y);
    Text(sheet,
         "input " + DimsText(input.width, input.height) + " " + row.inZoom.Text() +
             (run.params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR ? ", fed as BGR" : ""),
         kMargin, y + row.inZoom(input.height) + 15, kCaptionText);
    const int   outWidth  = row.outZoom(row.outWidth);
    const int   outHeight = row.outZoom(row.outHeight);
    std::string caption   = "output " + DimsText(row.outWidth, row.outHeight) + " " + row.outZoom.Text();
    if (!row.output.rgb.empty())
    {
        Picture(sheet, row.output, row.outZoom, outputX, y);
    }
    else
    {
        cv::rectangle(sheet, cv::Rect(outputX, y, outWidth, outHeight), kMissing.Bgr(), cv::FILLED);
        caption += ", " + row.outputMissing;
    }
    Text(sheet, caption, outputX, y + outHeight + 15, kCaptionText);
}

std::string SheetPath(const RunOptions& options)
{
    const std::string base = PortableFileName(std::filesystem::path(options.config).filename().string());
    return (std::filesystem::path(options.outputDir) / ("contact-sheet-" + (base.empty() ? "config" : base) + ".png"))
        .string();
}

// The sheet as an 8-bit RGB PNG, in memory for WriteFileReplacing; empty, with why in error,
// where libpng fails. libpng's simplified API takes OpenCV's B, G, R rows as they are and keeps
// its error handling (setjmp and longjmp) inside libpng: a failure comes back as 0 with the
// reason in the png_image's message, having jumped past no C++ frame. The size is asked for
// first, so that the one buffer fits the bytes. png_image_write_to_memory came with libpng 1.6.22.
std::string EncodePng(const cv::Mat& bgr, std::string& error)
{
    std::string png;
    png_image   image{};
    image.version            = PNG_IMAGE_VERSION;
    image.width              = static_cast<png_uint_32>(bgr.cols);
    image.height             = static_cast<png_uint_32>(bgr.rows);
    image.format             = PNG_FORMAT_BGR;
    const auto       stride  = static_cast<png_int_32>(bgr.step[0]); // in samples: one byte each
    png_alloc_size_t size    = 0;
    bool             encoded = png_image_write_get_memory_size(image, size, 0, bgr.data, stride, nullptr) != 0;
    if (encoded)
    {
        png.resize(size);
        encoded = png_image_write_to_memory(&image, png.data(), &size, 0, bgr.data, stride, nullptr) != 0;
    }
    if (!encoded || PNG_IMAGE_FAILED(image))
    {
        error = "libpng could not encode the PNG";
        if (image.message[0] != '\0')
        {
            error += std::string(": ") + image.message;
        }
        return {};
    }
    png.resize(size);
    return png;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the PNG's bytes out, then the reason out
bool Draw(const RunReport& report, const RunOptions& options, const RgbImage& input, std::string& png,
          std::string& error)
{
    std::vector<Row> rows;
    int              inputColumn  = 0;
    int              outputColumn = 0;
    std::int64_t     height       = 2 * kMargin + kTitle;
    for (const ModelRun& run : report.runs)
    {
        rows.push_back(MakeRow(run, options, input));
        const Row& row = rows.back();
        if (row.ran)
        {
            inputColumn  = std::max(inputColumn, row.inZoom(row.Input().width));
            outputColumn = std::max(outputColumn, row.outZoom(row.outWidth));
        }
        height += row.Height() + kRowGap;
    }
    const std::int64_t width =
        std::max<std::int64_t>(kMinimum, std::int64_t{2} * kMargin + inputColumn + kGap + outputColumn);
    if (width * height > kMaxPixels)
    {
        error = "the sheet would be " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, more than the " + std::to_string(kMaxPixels) + " this tool draws";
        return false;
    }
    cv::Mat sheet(static_cast<int>(height), static_cast<int>(width), CV_8UC3, kBackground.Bgr());
    Text(sheet, "mldw-run " + options.config + ", input: " + (options.input.empty() ? "test pattern" : options.input),
         kMargin, kMargin + 18, kText);
    const int outputX = kMargin + inputColumn + kGap;
    int       top     = kMargin + kTitle;
    for (const Row& row : rows)
    {
        DrawRow(sheet, row, top, outputX);
        top += row.Height() + kRowGap;
    }
    png = EncodePng(sheet, error);
    return !png.empty();
}

} // namespace

void WriteContactSheet(RunReport& report, const RunOptions& options, const RgbImage& input)
{
    if (options.outputDir.empty())
    {
        return;
    }
    const std::string path = SheetPath(options);
    std::string       error;
    try
    {
        std::string png;
        if (Draw(report, options, input, png, error) && WriteFileReplacing(path, png, error))
        {
            report.contactSheet = path;
            return;
        }
    }
    catch (const std::exception& failure) // cv::Exception and std::bad_alloc among them
    {
        error = failure.what();
    }
    report.contactSheetError = NameText(path) + ": " + error;
}

} // namespace mldwtools
