// The engine driver takes no heap block of its own per frame: each block taken during Process
// is traced back to the library whose code asked for it, and only the engine's may ask.
//
// This program replaces malloc and its relatives (glibc's allocator underneath), so it is not
// built with a sanitizer, which brings its own.
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine_library.h"
#include "test_cases.h"

extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pBlock, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void  __libc_free(void* pBlock);
}

namespace
{

std::atomic<bool>        g_watching{false};
std::atomic<const void*> g_driverBase{nullptr};
std::atomic<unsigned>    g_driverBlocks{0};
std::atomic<unsigned>    g_engineBlocks{0};
std::atomic<const char*> g_driverFunction{nullptr}; // of the first block the driver took
std::atomic<bool>        g_untilFirst{false};       // stop tracing at the driver's first block
thread_local bool        t_inside = false;
thread_local bool        t_caller = false; // the thread that calls the driver

bool InRuntime(const char* pFile)
{
    static const char* const kRuntime[] = {"libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux"};
    for (const char* pName : kRuntime)
    {
        if (std::strstr(pFile, pName) != nullptr)
        {
            return true;
        }
    }
    return false;
}

// Walks the stack outward from the allocation. On the thread that called the driver, a block
// is the engine's when OpenCV's dnn module comes before the driver (the network's own work)
// and the driver's when the driver comes first, even through OpenCV's core or the C++ library
// (a vector, a cv::Mat, a conversion the driver calls). A worker thread's stack starts in the
// driver's pool, so there the first library outside the C and C++ runtimes decides.
void Note()
{
    if (!g_watching.load(std::memory_order_relaxed) || t_inside ||
        (g_untilFirst.load() && (g_driverBlocks.load() != 0)))
    {
        return;
    }
    t_inside = true;
    void*     frames[64];
    const int depth = backtrace(frames, 64);
    for (int i = 1; i < depth; ++i)
    {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0)
        {
            continue;
        }
        if (info.dli_fbase == g_driverBase.load())
        {
            if (g_driverBlocks.fetch_add(1) == 0)
            {
                g_driverFunction.store(info.dli_sname);
            }
            break;
        }
        if (info.dli_fname == nullptr)
        {
            continue;
        }
        const bool engine = t_caller ? (std::strstr(info.dli_fname, "libopencv_dnn") != nullptr)
                                     : (std::strstr(info.dli_fname, "libopencv_") != nullptr);
        if (engine)
        {
            g_engineBlocks.fetch_add(1);
            break;
        }
        if (!t_caller && (i > 1) && !InRuntime(info.dli_fname) && (info.dli_fbase != nullptr))
        {
            // Neither the driver nor the engine (the test program itself): nobody's of interest.
            Dl_info self{};
            if ((dladdr(reinterpret_cast<void*>(&Note), &self) != 0) && (self.dli_fbase != info.dli_fbase))
            {
                break;
            }
        }
    }
    t_inside = false;
}

} // namespace

extern "C"
{
    void* malloc(std::size_t size)
    {
        Note();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        Note();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pBlock, std::size_t size)
    {
        Note();
        return __libc_realloc(pBlock, size);
    }
    void free(void* pBlock)
    {
        __libc_free(pBlock);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        Note();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        Note();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** ppBlock, std::size_t alignment, std::size_t size)
    {
        if ((alignment == 0U) || ((alignment & (alignment - 1U)) != 0U) || ((alignment % sizeof(void*)) != 0U))
        {
            return EINVAL;
        }
        Note();
        void* pBlock = __libc_memalign(alignment, size);
        if (pBlock == nullptr)
        {
            return ENOMEM;
        }
        *ppBlock = pBlock;
        return 0;
    }
}

namespace
{

using enginetest::EngineTest;
using enginetest::Frame;
using enginetest::FrameBytes;
using enginetest::MakeParams;
using enginetest::ModelFile;
using enginetest::PatternFrame;
using Kren::BufferDims;

struct Counts
{
    unsigned driver = 0;
    unsigned engine = 0;
};

template <typename Fn>
Counts Watch(Fn&& fn, bool untilFirst = false)
{
    g_driverBlocks   = 0;
    g_engineBlocks   = 0;
    g_driverFunction = nullptr;
    g_untilFirst     = untilFirst;
    t_caller         = true;
    g_watching       = true;
    fn();
    g_watching = false;
    t_caller   = false;
    return {g_driverBlocks.load(), g_engineBlocks.load()};
}

struct AllocationCase
{
    const char* name;
    const char* model;
    BufferDims  in;
    BufferDims  out;
    const char* threads; // ZUV_ENGINE_THREADS, or nullptr
};

using zuvtest::operator<<; // a case prints as its name

class ProcessAllocations : public EngineTest, public ::testing::WithParamInterface<AllocationCase>
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The unwinder loads itself at its first use; not while a block is being traced.
        void* frames[4];
        ASSERT_GT(backtrace(frames, 4), 0);
        void* pHandle = dlopen(driver_.File(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(pHandle, nullptr) << "the driver is not loaded";
        Dl_info   info{};
        const int found = dladdr(dlsym(pHandle, "Process"), &info);
        dlclose(pHandle);
        ASSERT_NE(found, 0);
        g_driverBase = info.dli_fbase;
    }
    void TearDown() override
    {
        unsetenv("ZUV_ENGINE_THREADS");
        EngineTest::TearDown();
    }
};

// Catches any heap block the driver itself takes per frame, on every conversion path and with
// worker threads: scratch matrices, a vector of planes, a buffer of a conversion it calls.
// Init is watched too, to show that a block the driver takes is seen and traced to it.
TEST_P(ProcessAllocations, NoneOfTheDriversOwn)
{
    const AllocationCase& c = GetParam();
    if (c.threads != nullptr)
    {
        setenv("ZUV_ENGINE_THREADS", c.threads, 1);
    }
    void*        pContext = nullptr;
    const Counts init =
        Watch([&] { ASSERT_EQ(driver_.Init(&pContext, MakeParams(ModelFile(c.model), c.in, c.out)), 0); }, true);
    ASSERT_NE(pContext, nullptr);
    EXPECT_GT(init.driver, 0U) << "Init's own blocks were not traced to the driver";

    const Frame in = PatternFrame(c.in, 2);
    Frame       out(FrameBytes(c.out));
    // The engine may still set things up at its first frames.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
    }
    const Counts frames    = Watch([&] {
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_EQ(driver_.Process(pContext, in.data(), out.data()), 0);
        }
    });
    const char*  pFunction = g_driverFunction.load();
    EXPECT_EQ(frames.driver, 0U) << "first in " << (pFunction != nullptr ? pFunction : "(no symbol)")
                                 << "; the engine took " << frames.engine;
    EXPECT_EQ(driver_.Deinit(pContext), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProcessAllocations,
                         ::testing::Values(AllocationCase{"SameSize", "blur", {16, 16}, {16, 16}, nullptr},
                                           AllocationCase{"Halving", "blur", {32, 32}, {16, 16}, nullptr},
                                           AllocationCase{"Resize", "chain", {31, 50}, {32, 48}, nullptr},
                                           AllocationCase{"OpenSize", "swap_any_size", {120, 160}, {120, 160}, nullptr},
                                           AllocationCase{"ResizeWithWorkers", "chain", {31, 50}, {32, 48}, "3"},
                                           AllocationCase{
                                               "OpenSizeWithWorkers", "swap_any_size", {120, 160}, {120, 160}, "4"}),
                         zuvtest::CaseName());

} // namespace
