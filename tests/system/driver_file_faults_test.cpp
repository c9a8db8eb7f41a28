// Faults of the driver file, made from real files in the device root: each must end in the
// loader's own text in both log outputs, RokResultEInvalidPointer, no Init, a free lock, and a
// wrapper that loads a good driver afterwards.
#include <dlfcn.h>
#include <elf.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "log_expectations.h"
#include "test_cases.h"
#include "wrapper_fixture.h"

namespace
{

namespace fs = std::filesystem;
using zuvtest::DeviceRoot;
using zuvtest::Record;
using zuvtest::WrapperTest;

std::string ReadFile(const std::string& path)
{
    std::ifstream     file(path, std::ios::binary);
    std::string       bytes;
    std::vector<char> block(1 << 16);
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || (file.gcount() > 0))
    {
        bytes.append(block.data(), static_cast<std::size_t>(file.gcount()));
    }
    return bytes;
}

// What the loader itself says about a file when asked directly.
std::string LoaderErrorFor(const std::string& hostPath)
{
    void* pHandle = dlopen(hostPath.c_str(), RTLD_NOW);
    if (pHandle != nullptr)
    {
        (void)dlclose(pHandle);
        return "(the loader accepts this file)";
    }
    const char* pText = dlerror();
    return (pText != nullptr) ? pText : "(no loader text)";
}

Elf64_Ehdr HeaderOf(const std::string& bytes)
{
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data(), std::min(sizeof(header), bytes.size()));
    return header;
}

// A copy of the good driver with its ELF header changed.
std::string GoodDriverWithHeader(const std::function<void(Elf64_Ehdr&)>& change)
{
    std::string bytes  = ReadFile(FAKEMLD_FULL);
    Elf64_Ehdr  header = HeaderOf(bytes);
    change(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    return bytes;
}

// The good driver cut short after the given number of bytes. Cuts inside the ELF header or the
// program header table are refused by the loader; a cut inside a loadable segment is not (see
// docs/reliability.md: the loader maps past the end of the file and the process dies of SIGBUS).
std::string GoodDriverCutAt(const std::function<std::size_t(const Elf64_Ehdr&)>& length)
{
    const std::string bytes = ReadFile(FAKEMLD_FULL);
    return bytes.substr(0, length(HeaderOf(bytes)));
}

// A shared library of another architecture, where the system has one (Debian's cross libc).
std::string ForeignLibrary()
{
    const Elf64_Ehdr own = HeaderOf(ReadFile(FAKEMLD_FULL));
    for (const char* pCandidate : {"/usr/aarch64-linux-gnu/lib/libc.so.6", "/usr/x86_64-linux-gnu/lib/libc.so.6",
                                   "/usr/riscv64-linux-gnu/lib/libc.so.6", "/usr/powerpc64le-linux-gnu/lib/libc.so.6"})
    {
        std::error_code error;
        if (fs::is_regular_file(pCandidate, error))
        {
            const Elf64_Ehdr header = HeaderOf(ReadFile(pCandidate));
            if ((header.e_ident[EI_CLASS] == ELFCLASS64) && (header.e_machine != own.e_machine))
            {
                return pCandidate;
            }
        }
    }
    return "";
}

using zuvtest::operator<<; // a case prints as its name

struct FileFault
{
    std::string                      name;
    std::string                      loaderTextPart; // the part of the loader's text naming this fault
    std::function<void(DeviceRoot&)> install;
};

std::vector<FileFault> FileFaults()
{
    std::vector<FileFault> faults{
        {"DirectoryInItsPlace", "Is a directory",
         [](DeviceRoot& root) { fs::create_directory(root.DriverHostPath()); }},
        {"TextFile", "invalid ELF header",
         [](DeviceRoot& root) {
             std::string text;
             for (int i = 0; i < 8; ++i)
             {
                 text += "model_path=/usr/share/camera/models/detector.bin\nruntime=1\n";
             }
             root.InstallDriverBytes(text);
         }},
        {"TextShorterThanAnElfHeader", "file too short",
         [](DeviceRoot& root) { root.InstallDriverBytes("not a driver\n"); }},
        {"EmptyFile", "file too short", [](DeviceRoot& root) { root.InstallDriverBytes(""); }},
        {"CutInsideTheElfHeader", "file too short",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(GoodDriverCutAt([](const Elf64_Ehdr&) { return std::size_t{40}; }));
         }},
        {"CutAfterTheElfHeader", "cannot read file data",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(GoodDriverCutAt([](const Elf64_Ehdr&) { return sizeof(Elf64_Ehdr); }));
         }},
        {"CutInsideTheProgramHeaders", "cannot read file data",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(GoodDriverCutAt([](const Elf64_Ehdr& header) {
                 return static_cast<std::size_t>(header.e_phoff + header.e_phentsize * (header.e_phnum / 2U));
             }));
         }},
        // glibc rejects a foreign e_machine as if the file were not there at all.
        {"ForeignMachine", "cannot open shared object file",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(GoodDriverWithHeader([](Elf64_Ehdr& header) {
                 header.e_machine = (header.e_machine == EM_AARCH64) ? EM_X86_64 : EM_AARCH64;
             }));
         }},
        {"ThirtyTwoBitClass", "wrong ELF class: ELFCLASS32",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(
                 GoodDriverWithHeader([](Elf64_Ehdr& header) { header.e_ident[EI_CLASS] = ELFCLASS32; }));
         }},
        {"OtherByteOrder", "data encoding",
         [](DeviceRoot& root) {
             root.InstallDriverBytes(GoodDriverWithHeader([](Elf64_Ehdr& header) {
                 header.e_ident[EI_DATA] = (header.e_ident[EI_DATA] == ELFDATA2LSB) ? ELFDATA2MSB : ELFDATA2LSB;
             }));
         }},
        {"PositionIndependentExecutable", "cannot dynamically load",
         [](DeviceRoot& root) { root.InstallDriver("/proc/self/exe"); }},
        {"DanglingSymlink", "No such file or directory",
         [](DeviceRoot& root) { fs::create_symlink("/nonexistent/libmldriver.so.0", root.DriverHostPath()); }},
        {"SymlinkLoop", "Too many levels of symbolic links",
         [](DeviceRoot& root) { fs::create_symlink(root.DriverHostPath(), root.DriverHostPath()); }},
        // Loading with RTLD_NOW refuses it; a lazy binding would crash at the first Init.
        {"UnresolvedSymbol", "undefined symbol: zuvtest_symbol_nobody_defines",
         [](DeviceRoot& root) { root.InstallDriver(FAKEMLD_UNRESOLVED); }},
        {"MissingDependency", "libzuvtest_absent.so.0: cannot open shared object file",
         [](DeviceRoot& root) { root.InstallDriver(FAKEMLD_DEPENDENT); }},
    };
    const std::string foreign = ForeignLibrary();
    if (!foreign.empty())
    {
        faults.push_back({"ForeignArchitectureLibrary", "cannot open shared object file",
                          [foreign](DeviceRoot& root) { root.InstallDriver(foreign); }});
    }
    return faults;
}

char g_in[16];
char g_out[16];

class DriverFileFaultTest : public WrapperTest
{
protected:
    // Checks the whole state after the failed load, then repairs the file and expects the same
    // wrapper to load the good driver and serve a model end to end.
    void ExpectCleanFailureThenRecovery(const std::string& loaderTextPart, const std::function<void()>& repair)
    {
        std::vector<Kren::MLDConfigParams> records{Record("faulty-model", {11, 12}, {13, 14})};
        zuvtest::ClearLogs();

        EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);

        const std::string loaderText = LoaderErrorFor(root_.DriverHostPath());
        EXPECT_NE(loaderText.find(loaderTextPart), std::string::npos) << "another fault than intended: " << loaderText;
        const std::string message =
            std::string("dlopen failed ") + zuvtest::kDriverDevicePath + ", error " + loaderText;
        const auto calls = zuvtest::LogSystemCalls();
        ASSERT_EQ(calls.size(), 1U) << ::testing::PrintToString(zuvtest::LoggedMessages());
        EXPECT_TRUE(zuvtest::LogCallIs(
            calls[0], {zuvtest::LogLevel::Error, "Initialize", "dlopen failed %s, error %s", message}));
        const auto lines = zuvtest::SyslogCalls();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].priority, LOG_ERR);
        EXPECT_EQ(lines[0].line.rfind("ZUVUSECASE ", 0), 0U) << lines[0].line;
        const std::string lineEnd = "Initialize() " + message + "\n";
        EXPECT_TRUE(lines[0].line.size() > lineEnd.size() &&
                    lines[0].line.compare(lines[0].line.size() - lineEnd.size(), lineEnd.size(), lineEnd) == 0)
            << lines[0].line;

        EXPECT_EQ(Wrapper().init_func, nullptr);
        EXPECT_EQ(Wrapper().process_func, nullptr);
        EXPECT_EQ(Wrapper().deinit_func, nullptr);
        EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
        Kren::MLDConfigParams stored{};
        Wrapper().GetParams(0, stored);
        EXPECT_EQ(stored, records[0]) << "the list is stored even when the load fails";

        // Another thread gets the lock: Initialize released it on its way out.
        void*       seen = &stored;
        std::string name = "faulty-model";
        std::thread([&] { seen = Wrapper().GetContext(name); }).join();
        EXPECT_EQ(seen, nullptr);

        repair();
        zuvtest::ClearLogs();
        ASSERT_EQ(Wrapper().Initialize(records), RokResultSuccess)
            << ::testing::PrintToString(zuvtest::LoggedMessages());
        void* context = Wrapper().GetContext(name);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(Wrapper().Process(context, g_in, g_out), RokResultSuccess);
        EXPECT_EQ(Wrapper().Deinit(context), RokResultSuccess);
        ASSERT_EQ(zuvtest::fakemld::InitCalls().size(), 1U);
        EXPECT_EQ(zuvtest::fakemld::InitCalls()[0].params, records[0]);
        EXPECT_EQ(zuvtest::fakemld::DeinitCalls(), std::vector<void*>{context});
    }

    void InstallGoodDriverInPlaceOfTheFault()
    {
        fs::remove_all(root_.DriverHostPath());
        root_.InstallDriver(FAKEMLD_FULL);
    }
};

class FileFaultTest : public DriverFileFaultTest, public ::testing::WithParamInterface<FileFault>
{
};

TEST_P(FileFaultTest, FailsCleanlyAndRecovers)
{
    GetParam().install(root_);
    ExpectCleanFailureThenRecovery(GetParam().loaderTextPart, [this] { InstallGoodDriverInPlaceOfTheFault(); });
}

INSTANTIATE_TEST_SUITE_P(DriverFile, FileFaultTest, ::testing::ValuesIn(FileFaults()), zuvtest::CaseName());

// A driver file the process may not read. Root reads a file whatever its mode, so under root
// the load runs in a child process that has dropped to an ordinary user.
TEST_F(DriverFileFaultTest, UnreadableFile)
{
    root_.InstallDriver(FAKEMLD_FULL);
    const std::string path = root_.DriverHostPath();
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    auto body = [&] {
        ASSERT_NE(access(path.c_str(), R_OK), 0) << "the file is still readable";
        ExpectCleanFailureThenRecovery("Permission denied", [&] { ASSERT_EQ(chmod(path.c_str(), 0644), 0); });
    };
    if (geteuid() != 0)
    {
        body();
        return;
    }

    const passwd* pNobody = getpwnam("nobody");
    const uid_t   uid     = (pNobody != nullptr) ? pNobody->pw_uid : 65534;
    const gid_t   gid     = (pNobody != nullptr) ? pNobody->pw_gid : 65534;
    // The user owns the file, so that it can repair the mode itself, and can reach it.
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    for (fs::path directory = fs::path(path).parent_path(); directory != fs::path(root_.HostPath("")).parent_path();
         directory          = directory.parent_path())
    {
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0) << directory;
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if ((setgroups(0, nullptr) != 0) || (setgid(gid) != 0) || (setuid(uid) != 0))
        {
            std::perror("dropping privileges");
            std::_Exit(3);
        }
        // Changing the user makes the process undumpable, which would hide /proc/self from the
        // sanitizer runtimes' leak check at exit.
        (void)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the unprivileged child failed: see its output above (3: could not drop to uid " << uid << ")";
}

} // namespace
