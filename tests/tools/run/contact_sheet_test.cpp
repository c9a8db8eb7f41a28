// mldw-run's contact sheet, as a user gets it: a PNG beside the output frames, decoded here
// with libpng and held against the layout of docs/tools.md and the frames of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#if ZUV_TEST_CONTACT_SHEET
#include <png.h>
#endif

#include "tool_runner.h"

namespace
{

using zuvtest::ParseJsonOutput;
using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolResult;

struct Model
{
    const char* name;
    int         runtime; // 1 (DSP) is refused by the reference driver
    int         order;   // 0 BGR, 1 RGB
    int         outWidth;
    int         outHeight;
};

// The input is 8x6; outputs of 16x16 (enlarged 16 times) and 48x32 (5 times), and one model
// that does not run, which gets a label and no pictures.
constexpr Model kModels[] = {{"square", 0, 1, 16, 16}, {"wide", 0, 0, 48, 32}, {"refused", 1, 1, 4, 3}};
constexpr int   kInWidth  = 8;
constexpr int   kInHeight = 6;

std::string Config()
{
    std::string text;
    for (const Model& m : kModels)
    {
        text += std::string("model_path=") + m.name + "\nruntime=" + std::to_string(m.runtime) +
                "\nin_width=" + std::to_string(kInWidth) + "\nin_height=" + std::to_string(kInHeight) +
                "\nout_width=" + std::to_string(m.outWidth) + "\nout_height=" + std::to_string(m.outHeight) +
                "\nchannel_order=" + std::to_string(m.order) + "\n";
    }
    return text;
}

// Every pixel of its own colour, so that a sample taken from the wrong place shows.
std::vector<std::uint8_t> InputPixel(int x, int y)
{
    return {static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(40 * y), 7};
}

std::string InputPpm()
{
    std::string ppm = "P6\n" + std::to_string(kInWidth) + " " + std::to_string(kInHeight) + "\n255\n";
    for (int y = 0; y < kInHeight; ++y)
    {
        for (int x = 0; x < kInWidth; ++x)
        {
            for (const std::uint8_t sample : InputPixel(x, y))
            {
                ppm += static_cast<char>(sample);
            }
        }
    }
    return ppm;
}

nlohmann::json RunSheet(const ScratchDir& dir, std::vector<std::string> args, ToolResult& result)
{
    args.insert(args.begin(), {"--device-root", ZUV_TEST_DEVICE_ROOT, "--frames", "2", "--allow-rejected"});
    result = RunTool(MLDW_RUN_TOOL, args, dir);
    return ParseJsonOutput(result);
}

#if ZUV_TEST_CONTACT_SHEET

// The layout of docs/tools.md: margins 8, a title of 28, per row a label of 40, the pictures, a
// caption of 20 and a gap of 12; the outputs' column 16 right of the inputs'; at least 480 wide.
// A picture is enlarged by 256 / its longer side, whole, at least 1.
constexpr int kMargin = 8, kTitle = 28, kLabel = 40, kCaption = 20, kRowGap = 12, kGap = 16, kMinWidth = 480;

int Zoom(int width, int height)
{
    return std::max(1, 256 / std::max(width, height));
}

struct Ppm
{
    int         width = 0, height = 0;
    std::string samples;
};

Ppm ReadPpm(const std::string& bytes)
{
    Ppm               ppm;
    const std::string header = "P6\n";
    std::size_t       pos    = header.size();
    ppm.width                = std::stoi(bytes.substr(pos));
    pos                      = bytes.find(' ', pos) + 1;
    ppm.height               = std::stoi(bytes.substr(pos));
    pos                      = bytes.find("\n255\n", pos) + 5;
    ppm.samples              = bytes.substr(pos);
    return ppm;
}

// Reads the PNG's own header: its signature and the IHDR's width and height.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes)
{
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const auto word = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
        {
            value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
        }
        return value;
    };
    return {word(16), word(20)};
}

// The sheet as libpng's simplified API reads it: R, G, B rows, top first.
struct Sheet
{
    png_uint_32               format = 0; // the file's own: 8-bit RGB without alpha is PNG_FORMAT_RGB
    int                       width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    std::vector<std::uint8_t> At(int x, int y) const
    {
        const auto at = rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3;
        return {at, at + 3};
    }
};

// Empty where libpng does not read the file, with its message in error.
Sheet DecodePng(const std::string& path, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Sheet sheet;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    {
        error = image.message;
        return sheet;
    }
    sheet.format = image.format;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0)
    {
        error = image.message;
        return sheet;
    }
    sheet.width  = static_cast<int>(image.width);
    sheet.height = static_cast<int>(image.height);
    sheet.rgb    = std::move(rgb);
    return sheet;
}

// Checks that the picture at (left, top) of the sheet holds the image enlarged zoom times:
// both corners of every sample's block, and the background right after the picture.
void ExpectPicture(const Sheet& sheet, int left, int top, int width, int height, int zoom,
                   const std::function<std::vector<std::uint8_t>(int, int)>& pixel, const std::string& what)
{
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const std::vector<std::uint8_t> expected = pixel(x, y);
            for (const int corner : {0, zoom - 1})
            {
                ASSERT_EQ(sheet.At(left + x * zoom + corner, top + y * zoom + corner), expected)
                    << what << " sample " << x << "," << y << " at the block's corner " << corner;
            }
        }
    }
    EXPECT_EQ(sheet.At(left + width * zoom, top), std::vector<std::uint8_t>({40, 40, 40}))
        << what << ": the background follows the picture";
}

// Catches a sheet that is not written, not a PNG, of another layout, or whose pictures are not
// the run's own frames at the stated scale.
TEST(ContactSheet, ShowsEachModelsInputBesideItsOutput)
{
    ScratchDir dir;
    dir.Write("t.cfg", Config());
    dir.Write("in.ppm", InputPpm());
    ToolResult           result;
    const nlohmann::json report =
        RunSheet(dir, {"--json", "--input", "in.ppm", "--output-dir", "out", "t.cfg"}, result);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    ASSERT_EQ(report.at("contact_sheet"), "out/contact-sheet-t.cfg.png") << report.dump();
    EXPECT_TRUE(report.at("contact_sheet_error").is_null());
    const std::string png = dir.Read("out/contact-sheet-t.cfg.png");

    const int inZoom      = Zoom(kInWidth, kInHeight);
    int       outColumn   = 0;
    int       height      = 2 * kMargin + kTitle;
    const int inputColumn = kInWidth * inZoom;
    for (const Model& m : kModels)
    {
        const bool ran = m.runtime != 1;
        if (ran)
        {
            outColumn = std::max(outColumn, m.outWidth * Zoom(m.outWidth, m.outHeight));
        }
        const int pictures = std::max(kInHeight * inZoom, m.outHeight * Zoom(m.outWidth, m.outHeight));
        height += kLabel + (ran ? pictures + kCaption : 0) + kRowGap;
    }
    const int width = std::max(kMinWidth, 2 * kMargin + inputColumn + kGap + outColumn);
    EXPECT_EQ(PngSize(png), std::make_pair(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));

    std::string error;
    const Sheet sheet = DecodePng(dir.PathOf("out/contact-sheet-t.cfg.png"), error);
    ASSERT_FALSE(sheet.rgb.empty()) << "libpng does not decode the sheet: " << error;
    ASSERT_EQ(sheet.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << "not 8-bit RGB";
    ASSERT_EQ(sheet.width, width);
    ASSERT_EQ(sheet.height, height);

    int top = kMargin + kTitle;
    for (std::size_t i = 0; i < std::size(kModels); ++i)
    {
        const Model& m = kModels[i];
        if (m.runtime == 1)
        {
            break; // the last row: a label only
        }
        const int             outZoom = Zoom(m.outWidth, m.outHeight);
        const nlohmann::json& model   = report.at("models").at(i);
        const Ppm             output  = ReadPpm(dir.Read(model.at("output").get<std::string>()));
        ASSERT_EQ(output.width, m.outWidth);
        ASSERT_EQ(output.height, m.outHeight);
        const int pictures = top + kLabel;
        ExpectPicture(sheet, kMargin, pictures, kInWidth, kInHeight, inZoom, InputPixel,
                      std::string(m.name) + "'s input");
        ExpectPicture(
            sheet, kMargin + inputColumn + kGap, pictures, m.outWidth, m.outHeight, outZoom,
            [&output](int x, int y) {
                const auto at = static_cast<std::size_t>((y * output.width + x) * 3);
                return std::vector<std::uint8_t>(output.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                 output.samples.begin() + static_cast<std::ptrdiff_t>(at + 3));
            },
            std::string(m.name) + "'s output");
        top += kLabel + std::max(kInHeight * inZoom, m.outHeight * outZoom) + kCaption + kRowGap;
    }

    const ToolResult text = RunTool(
        MLDW_RUN_TOOL,
        {"--device-root", ZUV_TEST_DEVICE_ROOT, "--frames", "1", "--allow-rejected", "--output-dir", "out", "t.cfg"},
        dir);
    EXPECT_NE(text.out.find("\ncontact sheet written to out/contact-sheet-t.cfg.png\n"), std::string::npos) << text.out;
}

// A configuration file's name with bytes a shell would trip on gives a name without them.
TEST(ContactSheet, IsNamedAfterTheConfigurationFile)
{
    ScratchDir dir;
    dir.Write("my models.cfg", Config());
    ToolResult           result;
    const nlohmann::json report = RunSheet(dir, {"--json", "--output-dir", "out", "my models.cfg"}, result);
    EXPECT_EQ(report.at("contact_sheet"), "out/contact-sheet-my_models.cfg.png") << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.PathOf("out/contact-sheet-my_models.cfg.png")));
}

#else

// A build without OpenCV writes the frames and says that it writes no sheet, without failing.
TEST(ContactSheet, BuildWithoutOpenCvSaysItWritesNone)
{
    ScratchDir dir;
    dir.Write("t.cfg", Config());
    dir.Write("in.ppm", InputPpm());
    ToolResult           result;
    const nlohmann::json report =
        RunSheet(dir, {"--json", "--input", "in.ppm", "--output-dir", "out", "t.cfg"}, result);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.PathOf("out/0-square.ppm"))) << "the frames are written";
    EXPECT_TRUE(report.at("contact_sheet").is_null());
    EXPECT_NE(report.at("contact_sheet_error").get<std::string>().find("this build of mldw-run writes none"),
              std::string::npos)
        << report.dump();
    EXPECT_FALSE(std::filesystem::exists(dir.PathOf("out/contact-sheet-t.cfg.png")));
}

#endif

// Without --output-dir nothing is written and nothing is said of a sheet.
TEST(ContactSheet, NoneWithoutOutputDir)
{
    ScratchDir dir;
    dir.Write("t.cfg", Config());
    ToolResult           result;
    const nlohmann::json report = RunSheet(dir, {"--json", "t.cfg"}, result);
    EXPECT_TRUE(report.at("contact_sheet").is_null()) << result.out;
    EXPECT_TRUE(report.at("contact_sheet_error").is_null()) << result.out;
}

} // namespace
