// MLDWrapper::ReadConfiguration when memory runs out while a key or value grows: the allocation
// failure reaches the caller instead of passing for the end of the file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"
#include "test_cases.h"

// The replacement pairs malloc with free on purpose; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{

// The program's own operator new, which zuvmldw.so.0 binds to as well. While armed it fails
// every allocation of at least the given size, as a heap that is nearly used up would.
std::atomic<std::size_t> g_failFromSize{0};
std::atomic<long>        g_failures{0};

} // namespace

void* operator new(std::size_t size)
{
    const std::size_t failFrom = g_failFromSize.load();
    if ((failFrom != 0) && (size >= failFrom))
    {
        ++g_failures;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

constexpr std::size_t kFailFromSize = 64 * 1024;

using zuvtest::OpenDescriptors;

class ConfigAllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 0);
        zuvtest::ClearLogs();
    }

    void TearDown() override
    {
        g_failFromSize = 0;
    }

    std::string WriteFile(const std::string& bytes)
    {
        return scratch_.WriteFile("models.cfg", bytes);
    }

    zuvtest::ScratchDir scratch_{"zuvconfig"};
};

struct OversizedFieldCase
{
    const char* name;
    std::string file; // "" reads the character device below instead
};

using zuvtest::operator<<; // a case prints as its name

const std::string kLarge(4 * kFailFromSize, '7');

const OversizedFieldCase kOversizedFieldCases[] = {
    {"ModelNameOfLaterModel", "model_path=a\nin_width=1\nmodel_path=" + kLarge + "\nin_width=2\n"},
    {"LastModelNameWithoutLineFeed", "model_path=a\nmodel_path=" + kLarge},
    {"NumericValue", "model_path=a\nin_width=" + kLarge + "\n"},
    {"Key", "model_path=a\n" + kLarge + "=1\n"},
    // An endless key: the reader used to hand back one empty record as if a file had been read.
    {"CharacterDeviceWithoutEnd", ""},
};

class OversizedFieldTest : public ConfigAllocationTest, public ::testing::WithParamInterface<OversizedFieldCase>
{
};

// Catches an allocation failure that getline turns into a failed stream, which the reader then
// took for the end of the file: fewer records, or a record cut short, and "done" in the log.
TEST_P(OversizedFieldTest, AllocationFailureReachesTheCaller)
{
    std::string path = GetParam().file.empty() ? std::string("/dev/zero") : WriteFile(GetParam().file);

    const std::size_t descriptorsBefore = OpenDescriptors();
    std::string       outcome           = "no exception";
    g_failFromSize                      = kFailFromSize;
    try
    {
        (void)MLDWrapper::GetInstance()->ReadConfiguration(path);
    }
    catch (const std::bad_alloc&)
    {
        outcome = "bad_alloc";
    }
    g_failFromSize = 0;

    EXPECT_EQ(outcome, "bad_alloc");
    EXPECT_GT(g_failures.load(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    EXPECT_EQ(zuvtest::LoggedMessages(), (std::vector<std::string>{"Reading configuration from: " + path}));
}

INSTANTIATE_TEST_SUITE_P(Fields, OversizedFieldTest, ::testing::ValuesIn(kOversizedFieldCases), zuvtest::CaseName());

// The same under a real limit: a process whose address space cannot hold the model name.
// The file is sparse, a short entry and then a hole far larger than the limit, so it costs no
// disk. Sanitizer runtimes reserve terabytes of address space up front, and qemu's user mode
// does not apply the limit to the emulated program, so there it is skipped.
TEST_F(ConfigAllocationTest, AddressSpaceLimitReachesTheCaller)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's reservations exceed any useful limit";
#endif
    constexpr off_t       kNameBytes = off_t{4} << 30;
    constexpr std::size_t kHeadroom  = std::size_t{256} << 20;

    const std::string head = "model_path=a\nmodel_path=";
    std::string       path = WriteFile(head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size()) + kNameBytes), 0);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        zuvtest::LimitAddressSpaceOrExit(kHeadroom);
        try
        {
            (void)MLDWrapper::GetInstance()->ReadConfiguration(path);
        }
        catch (const std::bad_alloc&)
        {
            _exit(zuvtest::LoggedMessages() == std::vector<std::string>{"Reading configuration from: " + path} ? 0 : 4);
        }
        catch (...)
        {
            _exit(2);
        }
        _exit(1);
    }

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == zuvtest::kLimitNotApplied)
    {
        GTEST_SKIP() << "RLIMIT_AS is not applied in this environment";
    }
    // 1: records returned as if the file had ended; 2: another exception; 4: wrong log lines.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
