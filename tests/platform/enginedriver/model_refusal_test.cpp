// What the engine driver refuses before OpenCV sees a model, with the reason it logs, and the
// unusual but sound models it must still run.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "address_space_limit.h"
#include "engine_library.h"
#include "hostile_models.h"
#include "log_capture.h"
#include "test_cases.h"
#include "tyxdebugprint.h"

namespace
{

using enginetest::EngineTest;
using enginetest::Frame;
using enginetest::FrameBytes;
using enginetest::HostileCase;
using enginetest::MakeParams;
using enginetest::PatternFrame;
using zuvtest::operator<<; // a case prints as its name
namespace ed = enginedriver;

class HostileModel : public EngineTest, public ::testing::WithParamInterface<HostileCase>
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK, 0);
        zuvtest::ClearLogs();
    }
};

// Each hostile family is refused with its own result, leaves the slot as it was, and logs one
// error line through the camera stack's log that names the model and says why; a refusal
// without a reason, or with the wrong result, fails here.
TEST_P(HostileModel, RefusedWithItsResultAndReason)
{
    const HostileCase& testCase = GetParam();
    int                marker   = 0;
    void*              pContext = &marker;
    const int          result =
        driver_.Init(&pContext, MakeParams(enginetest::HostileModelPath(testCase), testCase.in, testCase.out));
    EXPECT_EQ(result, testCase.result);
    EXPECT_EQ(pContext, &marker);
    const std::vector<zuvtest::LogSystemCall> calls = zuvtest::TakeLogSystemCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].levelLetter, "E");
    EXPECT_EQ(calls[0].functionName, "Init");
    EXPECT_EQ(calls[0].message.rfind(enginetest::RefusalPrefix(testCase), 0), 0u) << calls[0].message;
    EXPECT_NE(calls[0].message.find(testCase.reason), std::string::npos) << calls[0].message;
}

INSTANTIATE_TEST_SUITE_P(Families, HostileModel, ::testing::ValuesIn(enginetest::HostileCases()), zuvtest::CaseName());

struct UnusualCase
{
    const char*      name;
    const char*      file;
    Kren::BufferDims in;
    Kren::BufferDims out;
};

class UnusualModel : public EngineTest, public ::testing::WithParamInterface<UnusualCase>
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK, 0);
        zuvtest::ClearLogs();
    }
};

// A check that refuses sound work is as wrong as one that lets a hostile file through: each of
// these is created, runs a frame and is released, without a line in the log.
TEST_P(UnusualModel, RunsWithoutComplaint)
{
    const UnusualCase& testCase = GetParam();
    void*              pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(std::string(ENGINE_UNUSUAL_MODEL_DIR) + "/" + testCase.file + ".onnx",
                                                 testCase.in, testCase.out)),
              ed::kResultSuccess)
        << ::testing::PrintToString(zuvtest::LoggedMessages());
    const Frame in = PatternFrame(testCase.in, 7);
    Frame       out(FrameBytes(testCase.out));
    EXPECT_EQ(driver_.Process(pContext, in.data(), out.data()), ed::kResultSuccess);
    EXPECT_EQ(driver_.Deinit(pContext), ed::kResultSuccess);
    EXPECT_EQ(zuvtest::LoggedMessages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Accepted, UnusualModel,
                         ::testing::Values(
                             // Batch, height and width all open: the frame's size is the network's.
                             UnusualCase{"EverySizeOpen", "open_sizes", {20, 30}, {20, 30}},
                             // IR version 3 lists the weights among the graph inputs too; they are not inputs.
                             UnusualCase{"Ir3WeightsAmongInputs", "ir3_weights_as_inputs", {16, 16}, {16, 16}},
                             UnusualCase{"ClipWithAttributes", "clip_opset10", {16, 16}, {16, 16}},
                             // IR 8, opset 17, weights from a Constant node, Transpose and Reshape of static shapes,
                             // pooling, normalisation, a concatenation of two branches.
                             UnusualCase{"NewestVersionsMixedOperators", "newest_versions_mixed", {16, 16}, {16, 16}},
                             UnusualCase{"PixelShuffleUpscale", "pixel_shuffle", {16, 16}, {32, 32}},
                             // A frame twice the network's fixed input: resized, and still within the memory cap.
                             UnusualCase{"LargerFrameThanNetwork", "../models/mobilenet_like", {448, 448}, {224, 224}}),
                         zuvtest::CaseName());

// The bounds of Clip's attributes reach the output: each sample within 0.25 .. 0.75 x 255.
TEST_F(EngineTest, ClipAttributesBoundTheOutput)
{
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(std::string(ENGINE_UNUSUAL_MODEL_DIR) + "/clip_opset10.onnx", {16, 16},
                                                 {16, 16})),
              0);
    const Frame in = PatternFrame({16, 16}, 3);
    Frame       out(in.size());
    ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 64);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 191);
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

// Memory that runs out while a model the cap admits is loaded is result 7, the documented
// one, with its reason, never 10 ("not an ONNX model"): a child process whose address space
// ends 64 MiB above what it uses loads a network of some 400 MB. Sanitizer runtimes reserve
// terabytes up front, and qemu's user mode does not apply the limit, so there it is skipped.
TEST_F(EngineTest, MemoryRunningOutIsResult7)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's reservations exceed any useful limit";
#endif
    constexpr std::size_t kHeadroom = std::size_t{64} << 20;
    // Once without a limit, so that the engine's and ONNX's one-time set-up is done before.
    void* pContext = nullptr;
    ASSERT_EQ(driver_.Init(&pContext, MakeParams(enginetest::ModelFile("blur"), {16, 16}, {16, 16})), 0);
    ASSERT_EQ(driver_.Deinit(pContext), 0);
    zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK, 0);
    zuvtest::ClearLogs();

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        zuvtest::LimitAddressSpaceOrExit(kHeadroom);
        void*     pLarge = nullptr;
        const int result = driver_.Init(
            &pLarge, MakeParams(std::string(ENGINE_UNUSUAL_MODEL_DIR) + "/upscale_x256.onnx", {16, 16}, {4096, 4096}));
        const std::vector<std::string> messages = zuvtest::LoggedMessages();
        const bool logged = messages.size() == 1 && messages[0].find("(result 7): ") != std::string::npos;
        _exit(result == ed::kResultOutOfMemory && pLarge == nullptr ? (logged ? 0 : 4)
                                                                    : (result == 0 ? 1 : 10 + result));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == zuvtest::kLimitNotApplied)
    {
        GTEST_SKIP() << "RLIMIT_AS is not applied in this environment";
    }
    // 1: accepted after all; 4: no reason logged; 10 + N: Init returned N.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
