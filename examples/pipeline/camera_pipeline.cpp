// A camera pipeline in miniature: reads a model configuration, brings the models up through
// the wrapper, runs one synthetic frame through each, checks the result and releases them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace
{

// The switch has no default label, so a compiler can warn when a new runtime is added; a value
// outside the enumerators falls through to "?".
const char* RuntimeName(Kren::MLRuntime runtime)
{
    switch (runtime)
    {
    case Kren::MLRuntime::RuntimeCPU:
        return "CPU";
    case Kren::MLRuntime::RuntimeDSP:
        return "DSP";
    case Kren::MLRuntime::RuntimeGPU:
        return "GPU";
    }
    return "?";
}

const char* OrderName(Kren::MLInputChannelOrder order)
{
    switch (order)
    {
    case Kren::MLInputChannelOrder::BGR:
        return "BGR";
    case Kren::MLInputChannelOrder::RGB:
        return "RGB";
    }
    return "?";
}

// A frame whose red channel rises left to right, green top to bottom and blue is constant,
// stored in the model's channel order.
std::vector<uint8_t> TestFrame(const Kren::MLDConfigParams& params)
{
    const size_t         height = static_cast<size_t>(params.inBufDims.height);
    const size_t         width  = static_cast<size_t>(params.inBufDims.width);
    const bool           bgr    = params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR;
    // Rows are packed without padding, three bytes per pixel. Both dimensions must be positive,
    // because a negative one would become a huge size_t.
    std::vector<uint8_t> frame(height * width * 3);
    for (size_t y = 0; y < height; ++y)
    {
        for (size_t x = 0; x < width; ++x)
        {
            // The ramp spans the full byte range: a width of 4 gives 0, 85, 170, 255. A width of 1
            // would divide by zero, hence the test.
            const auto    red   = static_cast<uint8_t>(width > 1 ? (x * 255) / (width - 1) : 0);
            const auto    green = static_cast<uint8_t>(height > 1 ? (y * 255) / (height - 1) : 0);
            const uint8_t blue  = 96;
            uint8_t*      pixel = &frame[(y * width + x) * 3];
            pixel[0]            = bgr ? blue : red;
            pixel[1]            = green;
            pixel[2]            = bgr ? red : blue;
        }
    }
    return frame;
}

// The output is RGB: red must not fall along a row, green not down a column, blue stays put.
bool LooksResized(const std::vector<uint8_t>& out, const Kren::BufferDims& dims)
{
    const size_t height = static_cast<size_t>(dims.height);
    const size_t width  = static_cast<size_t>(dims.width);
    for (size_t y = 0; y < height; ++y)
    {
        for (size_t x = 0; x < width; ++x)
        {
            const uint8_t* pixel = &out[(y * width + x) * 3];
            // Blue must equal TestFrame's 96 exactly, which also catches swapped channels.
            // pixel[-3] is the red of the left neighbour and pixel[1 - 3 * width] the green of the
            // pixel above, offset -11 for a width of 4. The cast to long keeps that offset signed,
            // and the x and y tests keep both reads inside the buffer.
            if (pixel[2] != 96 || (x > 0 && pixel[0] < pixel[-3]) ||
                (y > 0 && pixel[1] < pixel[1 - 3 * static_cast<long>(width)]))
            {
                return false;
            }
        }
    }
    return true;
}

void WritePpm(const std::string& path, const std::vector<uint8_t>& rgb, const Kren::BufferDims& dims)
{
    // Binary mode keeps the pixel bytes from being altered as line ends. PPM stores RGB rows from
    // the top, so the output buffer is written unchanged.
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << dims.width << ' ' << dims.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

int Usage(const char* pProgram)
{
    std::fprintf(stderr, "usage: %s CONFIG_FILE [OUTPUT_DIR]\n", pProgram);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] exists by the time strcmp reads it.
    if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0)
    {
        return Usage(argv[0]);
    }
    std::string       config    = argv[1];
    const std::string outputDir = (argc == 3) ? argv[2] : "";

    MLDWrapper* pWrapper = MLDWrapper::GetInstance();

    std::vector<Kren::MLDConfigParams> models;
    try
    {
        models = pWrapper->ReadConfiguration(config);
    }
    catch (const std::invalid_argument& error)
    {
        std::fprintf(stderr, "%s: a value that must be a number holds no digits (%s)\n", config.c_str(), error.what());
        return 1;
    }
    catch (const std::out_of_range& error)
    {
        std::fprintf(stderr, "%s: a number does not fit 32 bits (%s)\n", config.c_str(), error.what());
        return 1;
    }
    std::printf("%s: %zu model(s)\n", config.c_str(), models.size());

    // The result is printed but does not end the run; the loop below asks for each model's context
    // separately.
    const RokResult initResult = pWrapper->Initialize(models);
    std::printf("Initialize: %d\n\n", initResult);

    // Starts at the length of the heading "model" and grows to the longest name; printf's * takes
    // an int, hence the cast.
    int nameWidth = 5;
    for (const Kren::MLDConfigParams& model : models)
    {
        nameWidth = std::max(nameWidth, static_cast<int>(model.mlModelName.size()));
    }
    std::printf("%-*s %-7s %-11s %-11s %-5s %-8s %s\n", nameWidth, "model", "runtime", "input", "output", "order",
                "process", "result");
    int failures = 0;
    // GetParams takes a UINT8 index, and this bound keeps the cast lossless. With 300 models,
    // indices 0 to 254 are run.
    for (size_t i = 0; i < models.size() && i < 255; ++i)
    {
        Kren::MLDConfigParams params{};
        pWrapper->GetParams(static_cast<UINT8>(i), params);
        // Fits the worst case exactly: two 11-character ints such as -2147483648, the x and the
        // terminator make 24.
        char input[24];
        char output[24];
        std::snprintf(input, sizeof(input), "%dx%d", params.inBufDims.width, params.inBufDims.height);
        std::snprintf(output, sizeof(output), "%dx%d", params.outBufDims.width, params.outBufDims.height);
        std::printf("%-*s %-7s %-11s %-11s %-5s ", nameWidth, params.mlModelName.c_str(),
                    RuntimeName(params.mlInferenceRuntime), input, output, OrderName(params.mlInputChannelOrder));

        VOID* context = pWrapper->GetContext(params.mlModelName);
        // A rejected model ends its table row here and is not counted as a failure, so the exit
        // status can still be 0.
        if (context == nullptr)
        {
            std::printf("%-8s %s\n", "-", "no context: the driver rejected the model");
            continue;
        }

        std::vector<uint8_t> frame = TestFrame(params);
        // Process receives bare pointers without lengths, so both buffers must match the
        // dimensions in params. The casts make the product size_t arithmetic, not int.
        std::vector<uint8_t> out(static_cast<size_t>(params.outBufDims.height) *
                                 static_cast<size_t>(params.outBufDims.width) * 3);
        const RokResult      processResult = pWrapper->Process(context, frame.data(), out.data());
        // The output is inspected only after a successful Process.
        const bool           good = (processResult == RokResultSuccess) && LooksResized(out, params.outBufDims);
        std::printf("%-8d %s\n", processResult, good ? "resized to RGB as expected" : "UNEXPECTED OUTPUT");
        failures += good ? 0 : 1;

        // An image is written even when the check above failed, so that a wrong result can be
        // looked at. The index names the file because a model name can be a path with slashes.
        if (!outputDir.empty() && processResult == RokResultSuccess)
        {
            WritePpm(outputDir + "/model-" + std::to_string(i) + ".ppm", out, params.outBufDims);
        }
        // Reached whether or not Process succeeded, so the context is given back either way, after
        // its last use.
        const RokResult deinitResult = pWrapper->Deinit(context);
        if (deinitResult != RokResultSuccess)
        {
            std::printf("  Deinit: %d\n", deinitResult);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
