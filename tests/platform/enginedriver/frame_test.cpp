// The driver's share of a frame: its conversions against the arithmetic it always had, and
// the worker threads a context may be given.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "engine_library.h"
#include "log_capture.h"
#include "test_cases.h"
#include "tyxdebugprint.h"

namespace
{

using enginetest::EngineTest;
using enginetest::Frame;
using enginetest::FrameBytes;
using enginetest::MakeParams;
using enginetest::ModelFile;
using enginetest::PatternFrame;
using Kren::BufferDims;
using Kren::MLInputChannelOrder;
namespace ed = enginedriver;

const auto kRgb = MLInputChannelOrder::RGB;
const auto kBgr = MLInputChannelOrder::BGR;

// What the driver computed before its conversions were fused: OpenCV's convertTo, resize and
// split on the way in, merge and convertTo on the way out, around the same network called
// directly. The conversions must give these bytes exactly.
Frame ComposedConversions(const std::string& model, const Frame& in, BufferDims inDims, BufferDims netDims,
                          BufferDims outDims, MLInputChannelOrder order)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

    const cv::Size inSize(inDims.width, inDims.height);
    const cv::Size netSize(netDims.width, netDims.height);
    const cv::Mat  frame(inSize, CV_8UC3, const_cast<std::uint8_t*>(in.data()));
    cv::Mat        unit;
    frame.convertTo(unit, CV_32F, 1.0 / 255.0);
    cv::Mat resized = unit;
    if (netSize != inSize)
    {
        cv::resize(unit, resized, netSize, 0, 0, cv::INTER_LINEAR);
    }
    const int            shape[] = {1, 3, netDims.height, netDims.width};
    cv::Mat              blob(4, shape, CV_32F);
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c)
    {
        const int plane = (order == kBgr) ? 2 - c : c;
        planes.emplace_back(netSize, CV_32F, blob.ptr<float>() + static_cast<std::ptrdiff_t>(netSize.area()) * plane);
    }
    cv::split(resized, planes);
    net.setInput(blob);
    const cv::Mat output = net.forward();

    const cv::Size       outSize(outDims.width, outDims.height);
    std::vector<cv::Mat> outPlanes;
    for (int c = 0; c < 3; ++c)
    {
        outPlanes.emplace_back(
            outSize, CV_32F, const_cast<float*>(output.ptr<float>() + static_cast<std::ptrdiff_t>(outSize.area()) * c));
    }
    cv::Mat interleaved;
    cv::merge(outPlanes, interleaved);
    Frame   result(FrameBytes(outDims));
    cv::Mat out(outSize, CV_8UC3, result.data());
    interleaved.convertTo(out, CV_8U, 255.0);
    return result;
}

struct ConversionCase
{
    const char*         name;
    const char*         model;
    BufferDims          in;
    BufferDims          net; // the network's input
    BufferDims          out;
    MLInputChannelOrder order;
};

using zuvtest::operator<<; // a case prints as its name

class Conversions : public EngineTest, public ::testing::WithParamInterface<ConversionCase>
{
};

// Catches a tap, weight, clamp at the border, rounding or channel plane of the fused
// conversions that differs from the composed ones, for every path through them: no resize,
// the exact halving (OpenCV's area path), up, down, one axis only, and a mix.
TEST_P(Conversions, GiveTheComposedConversionsBytes)
{
    const ConversionCase& c        = GetParam();
    void*                 pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile(c.model), c.in, c.out, c.order)), 0);
    for (std::uint32_t seed : {3u, 4u})
    {
        const Frame in = PatternFrame(c.in, seed);
        Frame       out(FrameBytes(c.out), 0xa5);
        ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
        const Frame expected = ComposedConversions(ModelFile(c.model), in, c.in, c.net, c.out, c.order);
        std::size_t differ   = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            if ((out[i] != expected[i]) && (++differ <= 5))
            {
                ADD_FAILURE() << "seed " << seed << " byte " << i << ": got " << int{out[i]} << ", composed "
                              << int{expected[i]};
            }
        }
        EXPECT_EQ(differ, 0U);
    }
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, Conversions,
                         ::testing::Values(
                             // Open height and width: the frame goes in at its own size, odd ones included.
                             ConversionCase{"OddSizeAsItIs", "swap_any_size", {7, 5}, {7, 5}, {7, 5}, kRgb},
                             ConversionCase{"OnePixelAsItIs", "swap_any_size", {1, 1}, {1, 1}, {1, 1}, kBgr},
                             ConversionCase{"OneRowAsItIs", "swap_any_size", {1, 641}, {1, 641}, {1, 641}, kBgr},
                             ConversionCase{"SameSize", "chain", {16, 24}, {16, 24}, {32, 48}, kRgb},
                             ConversionCase{"UpFromOnePixel", "swap", {1, 1}, {16, 16}, {16, 16}, kRgb},
                             ConversionCase{"UpFromOddSize", "swap", {5, 7}, {16, 16}, {16, 16}, kBgr},
                             ConversionCase{"ExactHalving", "edges", {32, 32}, {16, 16}, {16, 16}, kBgr},
                             ConversionCase{"DownFromOddSize", "edges", {31, 47}, {16, 16}, {16, 16}, kRgb},
                             ConversionCase{"HalvedWidthOnly", "swap", {16, 32}, {16, 16}, {16, 16}, kBgr},
                             ConversionCase{"OneColumnMore", "swap", {16, 17}, {16, 16}, {16, 16}, kRgb},
                             ConversionCase{"OneRowMore", "swap", {17, 16}, {16, 16}, {16, 16}, kBgr},
                             ConversionCase{"UpOneAxisDownTheOther", "chain", {10, 48}, {16, 24}, {32, 48}, kBgr},
                             ConversionCase{"ThreeTimesDown", "grey", {48, 48}, {16, 16}, {16, 16}, kRgb}),
                         zuvtest::CaseName());

// A network output far beyond [0, 1] (1e30 and more) is clamped to 255 like any other value
// above 1, not wrapped to 0 through an overflowing integer conversion.
TEST_F(EngineTest, OutputFarAboveOneIsWhite)
{
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("amplify"), {16, 16}, {16, 16})), 0);
    Frame in = PatternFrame({16, 16}, 9);
    for (std::size_t i = 0; i < in.size(); i += 5)
    {
        in[i] = 0; // some black samples: 0 x 1e30 stays 0
    }
    Frame out(FrameBytes({16, 16}), 0xa5);
    ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
    for (std::size_t pixel = 0; pixel < 16 * 16; ++pixel)
    {
        for (std::size_t c = 0; c < 3; ++c)
        {
            // The network exchanges red and blue.
            const std::uint8_t source = in[pixel * 3 + (2 - c)];
            EXPECT_EQ(int{out[pixel * 3 + c]}, source == 0 ? 0 : 255) << "pixel " << pixel << " channel " << c;
        }
    }
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

long ThreadCount()
{
    struct stat info
    {
    };
    return stat("/proc/self/task", &info) == 0 ? static_cast<long>(info.st_nlink) : -1L;
}

// The thread count once it has come down to `expected`, or after two seconds what it is then:
// a joined thread can stay listed for a moment after its join has returned, while the kernel
// finishes its exit.
long ThreadCountSettledAt(long expected)
{
    long count = ThreadCount();
    for (int i = 0; (i < 2000) && (count > expected); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

// Sets ZUV_ENGINE_THREADS for one test and takes it away afterwards.
class ThreadsSetting : public EngineTest
{
protected:
    void TearDown() override
    {
        unsetenv("ZUV_ENGINE_THREADS");
        EngineTest::TearDown();
    }
    static void Set(const char* pValue)
    {
        setenv("ZUV_ENGINE_THREADS", pValue, 1);
    }
};

struct ThreadsModel
{
    const char* model;
    BufferDims  in;
    BufferDims  out;
};

// Catches a context with workers whose loops split the work wrongly (a stripe done twice, left
// out or raced on): its frames must be the bytes of a context on one thread. Also catches
// workers that never start or outlive the context.
TEST_F(ThreadsSetting, WorkersGiveTheSameBytesAsOneThread)
{
    const std::vector<ThreadsModel> models = {
        {"swap_any_size", {240, 320}, {240, 320}}, {"chain", {48, 40}, {32, 48}}, {"blur", {16, 16}, {16, 16}}};
    // A sanitizer starts a thread of its own at the first thread a program makes: have it
    // made before threads are counted.
    std::thread([] {}).join();
    for (const ThreadsModel& m : models)
    {
        SCOPED_TRACE(m.model);
        const auto params = MakeParams(ModelFile(m.model), m.in, m.out, kBgr);
        void*      pOne   = nullptr;
        ASSERT_EQ(driver_.Init(&pOne, params), 0);
        const long before = ThreadCount();
        Set("4");
        void* pFour = nullptr;
        ASSERT_EQ(driver_.Init(&pFour, params), 0);
        unsetenv("ZUV_ENGINE_THREADS");
        EXPECT_EQ(ThreadCount(), before + 3) << "a context of 4 threads has 3 workers";
        for (std::uint32_t seed : {1u, 2u, 3u})
        {
            const Frame in = PatternFrame(m.in, seed);
            Frame       one(FrameBytes(m.out));
            Frame       four(FrameBytes(m.out), 0xa5);
            ASSERT_EQ(driver_.Process(pOne, in.data(), one.data()), 0);
            ASSERT_EQ(driver_.Process(pFour, in.data(), four.data()), 0);
            EXPECT_EQ(one, four) << "seed " << seed;
        }
        EXPECT_EQ(driver_.Deinit(pFour), 0);
        EXPECT_EQ(ThreadCountSettledAt(before), before) << "the workers end with their context";
        EXPECT_EQ(driver_.Deinit(pOne), 0);
    }
}

// Two contexts with workers, each on its own thread, alongside one without: every frame right.
TEST_F(ThreadsSetting, ContextsWithWorkersRunSideBySide)
{
    const BufferDims in{48, 40};
    const BufferDims out{32, 48};
    const auto       params  = MakeParams(ModelFile("chain"), in, out);
    void*            pPlain  = nullptr;
    void*            pFirst  = nullptr;
    void*            pSecond = nullptr;
    ASSERT_EQ(driver_.Init(&pPlain, params), 0);
    Set("3");
    ASSERT_EQ(driver_.Init(&pFirst, params), 0);
    Set("2");
    ASSERT_EQ(driver_.Init(&pSecond, params), 0);
    const Frame frame = PatternFrame(in, 11);
    Frame       expected(FrameBytes(out));
    ASSERT_EQ(driver_.Process(pPlain, frame.data(), expected.data()), 0);

    std::vector<int>         wrong(3, 0);
    std::vector<std::thread> threads;
    void* const              contexts[] = {pPlain, pFirst, pSecond};
    for (std::size_t t = 0; t < 3; ++t)
    {
        threads.emplace_back([&, t] {
            Frame result(FrameBytes(out));
            for (int round = 0; round < 6; ++round)
            {
                if ((driver_.Process(contexts[t], frame.data(), result.data()) != 0) || (result != expected))
                {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(3, 0));
    for (void* pContext : contexts)
    {
        EXPECT_EQ(driver_.Deinit(pContext), 0);
    }
}

struct SettingCase
{
    const char* name;
    const char* value;
};

class ThreadsRefused : public ThreadsSetting, public ::testing::WithParamInterface<SettingCase>
{
};

// Anything but a plain number of threads from 1 to 64 is refused before the model is read,
// with its own result and a log line that names the variable, the value and what it takes.
TEST_P(ThreadsRefused, WithItsResultAndReason)
{
    zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK, 0);
    zuvtest::ClearLogs();
    Set(GetParam().value);
    int   marker   = 0;
    void* pContext = &marker;
    EXPECT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("blur"), {16, 16}, {16, 16})), ed::kResultInvalidThreads);
    EXPECT_EQ(pContext, &marker);
    const std::vector<std::string> messages = zuvtest::LoggedMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find(std::string("ZUV_ENGINE_THREADS is \"") + GetParam().value + "\""), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("from 1 to 64"), std::string::npos) << messages[0];
}

INSTANTIATE_TEST_SUITE_P(Values, ThreadsRefused,
                         ::testing::Values(SettingCase{"Zero", "0"}, SettingCase{"AboveTheMost", "65"},
                                           SettingCase{"Hundreds", "100"}, SettingCase{"Negative", "-1"},
                                           SettingCase{"PlusSign", "+4"}, SettingCase{"LeadingBlank", " 4"},
                                           SettingCase{"TrailingBlank", "4 "}, SettingCase{"TrailingText", "4x"},
                                           SettingCase{"Word", "four"}, SettingCase{"Exponent", "1e1"},
                                           SettingCase{"Fraction", "2.5"}),
                         zuvtest::CaseName());

class ThreadsTaken : public ThreadsSetting, public ::testing::WithParamInterface<SettingCase>
{
};

// The whole range is taken, the bounds and a leading zero included, and an empty value means
// the default; each such context runs.
TEST_P(ThreadsTaken, AndTheContextRuns)
{
    Set(GetParam().value);
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile("blur"), {16, 16}, {16, 16})), 0);
    const Frame in = PatternFrame({16, 16}, 1);
    Frame       out(FrameBytes({16, 16}));
    EXPECT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, ThreadsTaken,
                         ::testing::Values(SettingCase{"Empty", ""}, SettingCase{"One", "1"}, SettingCase{"Two", "2"},
                                           SettingCase{"LeadingZero", "07"}, SettingCase{"TheMost", "64"}),
                         zuvtest::CaseName());

} // namespace
