// The engine driver's entry points: what Init refuses, bad model files, null pointers, threads.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_library.h"
#include "scratch_dir.h"
#include "test_cases.h"

namespace
{

using enginetest::EngineTest;
using enginetest::Frame;
using enginetest::FrameBytes;
using enginetest::MakeParams;
using enginetest::ModelFile;
using enginetest::PatternFrame;
using enginetest::RefusedModelFile;
using Kren::BufferDims;
using Kren::MLInputChannelOrder;
using Kren::MLRuntime;
namespace ed = enginedriver;

// Drives the driver through its three calls, Init, Process and Deinit, and checks both the result
// codes and what is left behind. Most refusal tests start from the valid record of Blur, spoil one
// thing and hand it to ExpectRefused, which also checks the context slot and standard output. The
// tests that run a network compare bytes or repeat rounds, and release each context once, after
// its last Process. In the threaded tests every worker is joined before its context is released.
std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators copy raw bytes, whitespace included. A file that cannot be opened
    // gives an empty vector, so callers assert on the size before using it.
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder of model files made by a test, removed afterwards.
class ScratchFiles
{
public:
    // Returns the path to put into a record. The files belong to this object, so it must outlive
    // each Init that reads them.
    std::string Write(const std::string& name, const std::vector<char>& bytes)
    {
        // Built from a range rather than a C string, because model bytes may contain zeros that
        // would end the text early.
        return dir_.WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
    // Makes a directory whose name looks like a model file, so only its file type can give it
    // away.
    std::string Folder()
    {
        const std::string path = dir_.PathOf("folder.onnx");
        std::filesystem::create_directory(path);
        return path;
    }
    const std::string& Dir() const
    {
        return dir_.Path();
    }

private:
    zuvtest::ScratchDir dir_{"enginedriver-test"};
};

// A record that Init accepts, used as the starting point for edits: with one field changed, a
// refusal can be put down to that field.
Kren::MLDConfigParams Blur()
{
    return MakeParams(ModelFile("blur"), {16, 16}, {16, 16});
}

// Every refusal leaves the slot as it was and prints nothing to standard output.
void ExpectRefused(const enginetest::EngineLibrary& driver, const Kren::MLDConfigParams& params, int expected)
{
    // The address of a local serves as a recognisable non-null value. Had the slot started as
    // null, an Init that cleared it on failure would go unnoticed.
    int   marker   = 0;
    void* pContext = &marker;
    ::testing::internal::CaptureStdout();
    // Capture must end before the expectations below, or their failure messages would be swallowed
    // as driver output.
    const int         result  = driver.Init(&pContext, params);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expected) << params.mlModelName;
    EXPECT_EQ(pContext, &marker);
    EXPECT_EQ(printed, "");
}

// One row of the refusal table: the record is held by value, and the expected code is specific, so
// being refused for another reason fails the test.
struct RecordCase
{
    const char*           name;
    Kren::MLDConfigParams params;
    int                   expected;
};

using zuvtest::operator<<; // a case prints as its name

// Applies the edit to a fresh copy of the valid record, so the cases cannot affect one another.
template <typename Edit>
Kren::MLDConfigParams Edited(Edit edit)
{
    Kren::MLDConfigParams params = Blur();
    edit(params);
    return params;
}

// Joins the fixture that supplies driver_ with the parameter interface that supplies the case.
class RecordRefused : public EngineTest, public ::testing::WithParamInterface<RecordCase>
{
};

// Each field of the record that the driver cannot serve gets its own result.
TEST_P(RecordRefused, WithItsOwnResult)
{
    ExpectRefused(driver_, GetParam().params, GetParam().expected);
}

using P = Kren::MLDConfigParams;
// Some cases also pin which check wins. The value-initialised record has no model name either, yet
// must be refused for its dimensions, so those are checked before the file is read. Likewise the
// oversized output differs from the network's 16x16, yet must report its size and not a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordRefused,
    ::testing::Values(
        RecordCase{"RuntimeDsp", Edited([](P& p) { p.mlInferenceRuntime = MLRuntime::RuntimeDSP; }),
                   ed::kResultUnsupportedRuntime},
        RecordCase{"RuntimeUnknown", Edited([](P& p) { p.mlInferenceRuntime = static_cast<MLRuntime>(7); }),
                   ed::kResultUnsupportedRuntime},
        RecordCase{"ChannelOrderUnknown",
                   Edited([](P& p) { p.mlInputChannelOrder = static_cast<MLInputChannelOrder>(2); }),
                   ed::kResultUnknownChannelOrder},
        RecordCase{"InputHeightZero", Edited([](P& p) { p.inBufDims.height = 0; }), ed::kResultInvalidDimensions},
        RecordCase{"OutputWidthNegative", Edited([](P& p) { p.outBufDims.width = -16; }), ed::kResultInvalidDimensions},
        RecordCase{"ValueInitialisedRecord", Kren::MLDConfigParams{}, ed::kResultInvalidDimensions},
        RecordCase{"InputOver2GiB", Edited([](P& p) {
                       // 32768 x 32768 x 3 is 3,221,225,472 bytes, or 3 GiB. In signed 32-bit
                       // arithmetic that wraps to a negative number, so the size has to be worked
                       // out in a wider type.
                       p.inBufDims = {32768, 32768};
                   }),
                   ed::kResultBufferTooLarge},
        RecordCase{"OutputLargestDims", Edited([](P& p) {
                       // The pixel count alone is about 4.6e18, which still fits a signed 64-bit
                       // integer, but three bytes per pixel make about 1.4e19, which does not. A
                       // check that multiplies first and compares afterwards can therefore
                       // overflow.
                       p.outBufDims = {INT32_MAX, INT32_MAX};
                   }),
                   ed::kResultBufferTooLarge},
        // The network gives 16x16; the output buffer must be exactly that.
        RecordCase{"OutputSmallerThanNetwork", Edited([](P& p) {
                       // An 8x8 buffer holds 192 bytes where the network yields 768. The
                       // transposed case after it has the same 4608 bytes as the correct 32x48, so
                       // a comparison of byte counts alone would let it through.
                       p.outBufDims = {8, 8};
                   }),
                   ed::kResultOutputMismatch},
        RecordCase{"OutputTransposed", MakeParams(ModelFile("chain"), {16, 24}, {48, 32}), ed::kResultOutputMismatch},
        RecordCase{"ModelMissing", Edited([](P& p) { p.mlModelName = "/nonexistent/model.onnx"; }),
                   ed::kResultModelUnreadable},
        RecordCase{"ModelNameEmpty", Edited([](P& p) { p.mlModelName.clear(); }), ed::kResultModelUnreadable},
        RecordCase{"ModelIsDevice", Edited([](P& p) { p.mlModelName = "/dev/zero"; }), ed::kResultModelUnreadable},
        RecordCase{"ModelIsFolder", Edited([](P& p) { p.mlModelName = "/"; }), ed::kResultModelUnreadable},
        RecordCase{"OneChannelInput",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_one_channel_input"); }),
                   ed::kResultModelContract},
        RecordCase{"OneChannelOutput",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_one_channel_output"); }),
                   ed::kResultModelContract},
        RecordCase{"Uint8Input", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_uint8_input"); }),
                   ed::kResultModelContract},
        RecordCase{"Rank3", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_rank3"); }),
                   ed::kResultModelContract},
        // Checked before the first run, which would otherwise try to allocate some 170 GB.
        RecordCase{"NetworkNeedsTooMuchMemory",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_huge_padding"); }),
                   ed::kResultOutOfMemory},
        RecordCase{"InputTensorOver2GiB", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_huge_input"); }),
                   ed::kResultModelContract},
        RecordCase{"TwoInputs", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_two_inputs"); }),
                   ed::kResultModelContract},
        // Models OpenCV's importer would crash on or read past, refused before it sees them.
        RecordCase{"UndefinedInput", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_undefined_input"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"OutputMadeNowhere",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_output_made_nowhere"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"ShortWeights", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_short_weights"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"ExternalWeights", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_external_weights"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"EmptyConvWeights",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_empty_conv_weights"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"KernelShapeMismatch",
                   Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_kernel_shape_mismatch"); }),
                   ed::kResultModelNotOnnx},
        RecordCase{"GroupZero", Edited([](P& p) { p.mlModelName = RefusedModelFile("refuse_group_zero"); }),
                   ed::kResultModelNotOnnx}),
    zuvtest::CaseName());

// OpenCV would run a GPU model on the CPU with only a warning; the driver refuses instead.
// Where the machine has an OpenCL GPU, Init succeeds and the model runs there.
TEST_F(EngineTest, GpuRuntimeNeedsAnOpenClGpu)
{
    // Only the runtime differs from the accepted record, so the outcome depends on the machine and
    // not on the model.
    P params                  = Blur();
    params.mlInferenceRuntime = MLRuntime::RuntimeGPU;
    void* pContext            = nullptr;
    ::testing::internal::CaptureStdout();
    const int result = driver_.Init(&pContext, params);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    if (result == ed::kResultSuccess)
    {
        // Released before the skip, because GTEST_SKIP returns from the test at once.
        EXPECT_EQ(driver_.Deinit(pContext), 0);
        GTEST_SKIP() << "this machine has an OpenCL GPU";
    }
    EXPECT_EQ(result, ed::kResultGpuUnavailable);
    // The slot is still null after the refusal, so there is nothing to release on this path.
    EXPECT_EQ(pContext, nullptr);
}

// Separates two results: an empty file or a folder counts as unreadable, while a file that has
// bytes but no valid model in them counts as not ONNX.
TEST_F(EngineTest, ModelFilesThatAreNotModels)
{
    ScratchFiles            files;
    const std::vector<char> model = ReadFile(ModelFile("blur"));
    // Stops the test if the model could not be read, and guarantees that the sixteen bytes
    // overwritten below exist.
    ASSERT_GT(model.size(), 64u);
    std::vector<char> garbled = model;
    // An ONNX file is a protobuf message, which opens with a variable-length number of at most ten
    // bytes, each with its top bit set if another follows. Sixteen bytes of 0xff never end that
    // number, so parsing fails at the start.
    std::fill(garbled.begin(), garbled.begin() + 16, '\xff');
    const std::string text = "model_path=/usr/lib/camera/models/blur.onnx\n";

    struct BadFile
    {
        std::string path;
        int         expected;
    };
    // The half file begins exactly like a real model and only stops too early, so looking at the
    // first bytes is not enough to refuse it.
    const std::vector<BadFile> bad = {
        {files.Write("empty.onnx", {}), ed::kResultModelUnreadable},
        {files.Folder(), ed::kResultModelUnreadable},
        {files.Write("text.onnx", std::vector<char>(text.begin(), text.end())), ed::kResultModelNotOnnx},
        {files.Write("garbled.onnx", garbled), ed::kResultModelNotOnnx},
        {files.Write("half.onnx",
                     std::vector<char>(model.begin(), model.begin() + static_cast<long>(model.size() / 2))),
         ed::kResultModelNotOnnx},
    };
    for (const BadFile& file : bad)
    {
        P params           = Blur();
        params.mlModelName = file.path;
        // The path is printed when the code differs, which tells the files apart in this loop.
        ExpectRefused(driver_, params, file.expected);
    }
}

// Every prefix of a model file and every byte of it set to 0xff in turn: Init either refuses
// with a model result or creates a context that runs, and never crashes or prints.
TEST_F(EngineTest, DamagedModelFilesNeverCrash)
{
    ScratchFiles            files;
    const std::vector<char> model = ReadFile(ModelFile("chain"));
    // An empty vector would produce no variants, and the loops would then check nothing.
    ASSERT_FALSE(model.empty());
    std::vector<std::vector<char>> variants;
    // Takes lengths 1, 4, 7 and so on, stopping short of the full size, so the intact model is not
    // among the prefixes.
    for (std::size_t length = 1; length < model.size(); length += 3)
    {
        variants.emplace_back(model.begin(), model.begin() + static_cast<long>(length));
    }
    // Sets the bytes at even offsets, one per copy. Where the byte was 0xff already, the copy
    // equals the intact model and is rightly accepted.
    for (std::size_t i = 0; i < model.size(); i += 2)
    {
        variants.push_back(model);
        variants.back()[i] = '\xff';
    }
    const Frame in = PatternFrame({16, 24}, 3);
    // One output buffer serves all variants, sized for the 32x48 that Init is told. A variant
    // whose damage changes the network's output size must be refused, or Process could write
    // beyond it.
    Frame       out(FrameBytes({32, 48}));
    ::testing::internal::CaptureStdout();
    int accepted = 0;
    for (std::size_t v = 0; v < variants.size(); ++v)
    {
        // The variants share one file name, so each must be written and loaded before the next
        // takes its place.
        P         params   = MakeParams(files.Write("variant.onnx", variants[v]), {16, 24}, {32, 48});
        // A fresh null slot for each variant, so that the check after a refusal does not see an
        // earlier context.
        void*     pContext = nullptr;
        const int result   = driver_.Init(&pContext, params);
        // Damage inside a weight or a label can leave a well-formed model, so acceptance is a
        // valid outcome here.
        if (result == ed::kResultSuccess)
        {
            ++accepted;
            // Only the result is checked, since altered weights may rightly give different pixels.
            EXPECT_EQ(driver_.Process(pContext, in.data(), out.data()), 0) << "variant " << v;
            EXPECT_EQ(driver_.Deinit(pContext), 0);
        }
        else
        {
            // A damaged shape can still parse and then break the three-channel contract or give
            // another output size, hence three permitted codes. Unreadable is not among them,
            // because each variant has at least one byte.
            EXPECT_TRUE(result == ed::kResultModelNotOnnx || result == ed::kResultModelContract ||
                        result == ed::kResultOutputMismatch)
                << "variant " << v << ": " << result;
            EXPECT_EQ(pContext, nullptr);
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // At least one variant must have been refused; otherwise a driver that accepted everything
    // would pass.
    EXPECT_LT(accepted, static_cast<int>(variants.size()));
}

// ONNX's checker writes a warning to standard error for an experimental operator; the driver
// refuses such a model before, and prints nothing on either stream.
TEST_F(EngineTest, ExperimentalOperatorRefusedSilently)
{
    P params           = Blur();
    params.mlModelName = RefusedModelFile("refuse_experimental_operator");
    ::testing::internal::CaptureStderr();
    // Standard output is captured inside this call, so the two captures together cover both
    // streams.
    ExpectRefused(driver_, params, ed::kResultModelNotOnnx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(EngineTest, NullPointersAreRefused)
{
    // With no slot there is nowhere to store a context, even though the record itself is valid.
    EXPECT_EQ(driver_.Init(nullptr, Blur()), ed::kResultNullPointer);
    void* pContext = nullptr;
    // A real context is needed so that each of the later Process calls has exactly one null
    // argument, and the result can only come from that one.
    ASSERT_EQ(driver_.Init(&pContext, Blur()), 0);
    // Input and output are both 16x16 for this model, so one buffer can stand for either.
    Frame frame(FrameBytes({16, 16}));
    EXPECT_EQ(driver_.Process(nullptr, frame.data(), frame.data()), ed::kResultNullPointer);
    EXPECT_EQ(driver_.Process(pContext, nullptr, frame.data()), ed::kResultNullPointer);
    EXPECT_EQ(driver_.Process(pContext, frame.data(), nullptr), ed::kResultNullPointer);
    EXPECT_EQ(driver_.Deinit(nullptr), ed::kResultNullPointer);
    // The refused calls must leave the context intact, so it can still be released normally.
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

// Reads the name's characters during Init only: a record destroyed afterwards changes nothing.
TEST_F(EngineTest, KeepsNothingOfTheRecord)
{
    void* pContext = nullptr;
    {
        P params = MakeParams(ModelFile("swap"), {16, 16}, {16, 16});
        ASSERT_EQ(driver_.Init(&pContext, params), 0);
        // Overwrites the characters before the string is destroyed. Freed memory often keeps its
        // old contents, so a driver that held on to the pointer might otherwise still read the
        // right name.
        std::fill(params.mlModelName.begin(), params.mlModelName.end(), 'x');
    }
    const Frame in = PatternFrame({16, 16}, 9);
    Frame       out(in.size());
    ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
    // The swap network exchanges the first and third channel, so each pixel's first output byte
    // equals its third input byte. The frame has 768 bytes; the last step has i = 765 and reads
    // in[767], the final byte.
    for (std::size_t i = 0; i < in.size(); i += 3)
    {
        ASSERT_EQ(out[i], in[i + 2]);
    }
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

// The expected output of each input, computed one call at a time.
std::vector<Frame> SerialOutputs(const enginetest::EngineLibrary& driver, void* pContext,
                                 const std::vector<Frame>& inputs, std::size_t outBytes)
{
    std::vector<Frame> outputs;
    for (const Frame& in : inputs)
    {
        // Each output gets its own buffer of the full size before the driver writes into it.
        outputs.emplace_back(outBytes);
        // EXPECT rather than ASSERT, because fatal assertions work only in functions that return
        // void. After a failure the remaining inputs are still run.
        EXPECT_EQ(driver.Process(pContext, in.data(), outputs.back().data()), 0);
    }
    return outputs;
}

// Four threads with eight rounds each make 32 calls on the one shared context.
constexpr int kThreads = 4;
constexpr int kRounds  = 8;

// One context shared by several threads: the context's lock keeps the engine's buffers to one
// frame at a time, so every thread gets its own frame's result.
TEST_F(EngineTest, OneContextFromSeveralThreads)
{
    const BufferDims in{16, 24};
    const BufferDims out{32, 48};
    void*            pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("chain"), in, out)), 0);
    std::vector<Frame> inputs;
    for (int t = 0; t < kThreads; ++t)
    {
        // Seeds 100 to 103 give each thread a different frame, so a result delivered to the wrong
        // thread shows up as a mismatch.
        inputs.push_back(PatternFrame(in, static_cast<std::uint32_t>(100 + t)));
    }
    // Computed on the same context before a thread starts, so the later comparison can demand
    // identical bytes.
    const std::vector<Frame> expected = SerialOutputs(driver_, pContext, inputs, FrameBytes(out));

    // One counter per thread: distinct elements of a vector of int may be written concurrently
    // without a lock.
    std::vector<int>         mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds only because the threads are joined before those
        // locals go away.
        threads.emplace_back([&, t] {
            // Each thread writes to its own buffer, leaving the context as the only thing the
            // driver's calls share.
            Frame result(FrameBytes(out));
            for (int r = 0; r < kRounds; ++r)
            {
                const auto i = static_cast<std::size_t>(t);
                // A failed call and a wrong frame are both just counted; the main thread does the
                // reporting.
                if (driver_.Process(pContext, inputs[i].data(), result.data()) != 0 || result != expected[i])
                {
                    ++mismatches[i];
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        // Joining makes the counters readable without a race and ensures that no Process call is
        // running when the context is released.
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

// Separate contexts of different models run at the same time, each with its own result, while
// yet another context is created and released.
TEST_F(EngineTest, SeparateContextsConcurrently)
{
    struct Model
    {
        const char* name;
        BufferDims  in;
        BufferDims  out;
    };
    const std::vector<Model> models = {{"blur", {16, 16}, {16, 16}},
                                       {"edges", {16, 16}, {16, 16}},
                                       {"upscale", {16, 16}, {32, 32}},
                                       {"chain", {16, 24}, {32, 48}}};
    // Sized up front, so each Init can write straight into its own element.
    std::vector<void*>       contexts(models.size(), nullptr);
    std::vector<Frame>       inputs;
    std::vector<Frame>       expected;
    for (std::size_t m = 0; m < models.size(); ++m)
    {
        ASSERT_EQ(driver_.Init(&contexts[m], MakeParams(ModelFile(models[m].name), models[m].in, models[m].out)), 0);
        inputs.push_back(PatternFrame(models[m].in, static_cast<std::uint32_t>(m)));
        // Taken while no other thread is running, which makes it the reference for the concurrent
        // runs.
        expected.push_back(SerialOutputs(driver_, contexts[m], {inputs[m]}, FrameBytes(models[m].out))[0]);
    }
    std::vector<int>         mismatches(models.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t m = 0; m < models.size(); ++m)
    {
        // Worker m touches only the elements with its own index, so the vectors need no lock as
        // long as none of them is resized.
        threads.emplace_back([&, m] {
            Frame result(FrameBytes(models[m].out));
            for (int r = 0; r < kRounds; ++r)
            {
                if (driver_.Process(contexts[m], inputs[m].data(), result.data()) != 0 || result != expected[m])
                {
                    ++mismatches[m];
                }
            }
        });
    }
    // Runs on the main thread while the workers may still be in Process, so creating or releasing
    // one context must not disturb state that others depend on.
    for (int r = 0; r < 3; ++r)
    {
        void* pExtra = nullptr;
        EXPECT_EQ(driver_.Init(&pExtra, Blur()), 0);
        EXPECT_EQ(driver_.Deinit(pExtra), 0);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(models.size(), 0));
    for (void* pContext : contexts)
    {
        // Reached after the joins, when no worker can still be using a context.
        EXPECT_EQ(driver_.Deinit(pContext), 0);
    }
}

// Deinit gives back everything Init and Process took: the sanitizer and valgrind runs of the
// suite report any block left over from these rounds at exit.
TEST_F(EngineTest, ManyInitDeinitRounds)
{
    const Frame in = PatternFrame({16, 24}, 5);
    Frame       out(FrameBytes({32, 48}));
    // The input and output buffers are made once outside the loop, so what the rounds repeat is
    // the driver's own work.
    for (int round = 0; round < 20; ++round)
    {
        void* pContext = nullptr;
        ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("chain"), {16, 24}, {32, 48})), 0);
        ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
        ASSERT_EQ(driver_.Deinit(pContext), 0);
        // Covers the failing path as well: this model is refused after its file has been read, and
        // since the caller receives no context, Init itself has to free what it had taken.
        ExpectRefused(driver_, MakeParams(RefusedModelFile("refuse_two_inputs"), {16, 16}, {16, 16}),
                      ed::kResultModelContract);
    }
}

// Process runs on the caller's thread: no engine thread pool outlives the contexts.
TEST_F(EngineTest, NoThreadsLeftAfterDeinit)
{
    // Linux counts each thread's folder under /proc/self/task as a link, so the number is the
    // thread count plus a constant. Only equality between two readings matters.
    auto threadCount = [] {
        // The struct keyword is required because a function of the same name hides the type. This
        // defines a zeroed variable, not a new type.
        struct stat info
        {
        };
        return stat("/proc/self/task", &info) == 0 ? static_cast<long>(info.st_nlink) : -1L;
    };
    // Read with the driver already opened by the fixture, so threads started by loading it would
    // belong to the baseline.
    const long before = threadCount();
    for (int round = 0; round < 3; ++round)
    {
        void* pContext = nullptr;
        ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("chain"), {16, 24}, {32, 48})), 0);
        const Frame in = PatternFrame({16, 24}, 1);
        Frame       out(FrameBytes({32, 48}));
        ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
        ASSERT_EQ(driver_.Deinit(pContext), 0);
    }
    // Read only after the last context is gone; a pool kept beyond Deinit would raise the count.
    EXPECT_EQ(threadCount(), before);
}

} // namespace
