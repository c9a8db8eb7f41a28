// Where loaded code comes from: only files of the target architecture, from the device roots.
//
// Under qemu-aarch64 -L, an absolute path that is missing from the emulator's root silently
// opens the host's file of the same name instead; these tests make sure no test of the
// suite can pass on a file that was never meant to be loaded.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "wrapper_fixture.h"

namespace
{

using zuvtest::Record;
using zuvtest::WrapperTest;

#if defined(__aarch64__)
constexpr Elf64_Half kTargetMachine  = EM_AARCH64;
constexpr Elf64_Half kForeignMachine = EM_X86_64;
#elif defined(__x86_64__)
constexpr Elf64_Half kTargetMachine  = EM_X86_64;
constexpr Elf64_Half kForeignMachine = EM_AARCH64;
#else
#error "unknown target architecture"
#endif

struct LoadedImage
{
    std::string name;
    Elf64_Half  machine      = EM_NONE;
    bool        hasElfHeader = false;
};

// Every module the loader has mapped, with the machine field of the ELF header as it lies
// in memory: what runs, not what a path names now.
std::vector<LoadedImage> LoadedImages()
{
    std::vector<LoadedImage> images;
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void* pData) -> int {
            LoadedImage image;
            image.name = (pInfo->dlpi_name != nullptr) ? pInfo->dlpi_name : "";
            for (ElfW(Half) i = 0; i < pInfo->dlpi_phnum; ++i)
            {
                const ElfW(Phdr)& phdr = pInfo->dlpi_phdr[i];
                if ((phdr.p_type == PT_LOAD) && (phdr.p_offset == 0))
                {
                    const auto* pHeader = reinterpret_cast<const ElfW(Ehdr)*>(pInfo->dlpi_addr + phdr.p_vaddr);
                    image.hasElfHeader  = (std::memcmp(pHeader->e_ident, ELFMAG, SELFMAG) == 0);
                    image.machine       = pHeader->e_machine;
                    break;
                }
            }
            static_cast<std::vector<LoadedImage>*>(pData)->push_back(image);
            return 0;
        },
        &images);
    return images;
}

// The files mapped into this process as the kernel names them: under the emulator these are
// the host files that were really opened, after the emulator's own path rewriting.
std::set<std::string> MappedFiles()
{
    std::set<std::string> files;
    std::ifstream         maps("/proc/self/maps");
    std::string           line;
    while (std::getline(maps, line))
    {
        const auto slash = line.find('/');
        if (slash != std::string::npos)
        {
            files.insert(line.substr(slash));
        }
    }
    return files;
}

bool ReadElfHeader(const std::string& path, Elf64_Ehdr& header)
{
    std::ifstream file(path, std::ios::binary);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&header), sizeof(header))) &&
           (std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0);
}

std::string Canonical(const std::string& path)
{
    return std::filesystem::weakly_canonical(path).string();
}

class LoadingTest : public WrapperTest
{
};

// A library of the build host's architecture reached through the emulator's fall-back to a
// host path would make an expected load failure pass for the wrong reason, and a file of the
// wrong machine that did get mapped would run foreign code.
TEST_F(LoadingTest, EveryLoadedModuleIsOfTheTargetArchitecture)
{
    ASSERT_NE(InitializeOneModel(), nullptr);
    const auto images = LoadedImages();
    ASSERT_GE(images.size(), 4U); // at least the program, zuvmldw, the driver and the C library
    for (const auto& image : images)
    {
        ASSERT_TRUE(image.hasElfHeader) << image.name;
        EXPECT_EQ(image.machine, kTargetMachine) << image.name;
    }
}

// The same over the kernel's view, which also covers files mapped by other means than the
// loader, and names the real files behind the emulator's path rewriting.
TEST_F(LoadingTest, EveryMappedElfFileIsOfTheTargetArchitecture)
{
    ASSERT_NE(InitializeOneModel(), nullptr);
    std::size_t elfFiles = 0;
    for (const auto& file : MappedFiles())
    {
        Elf64_Ehdr header{};
        if (ReadElfHeader(file, header))
        {
            ++elfFiles;
            EXPECT_EQ(header.e_machine, kTargetMachine) << file;
        }
    }
    EXPECT_GE(elfFiles, 4U);
}

// The loader shim must send the driver's device path into this test's own device root, also
// under the emulator, whose root holds a different driver at the same device path.
TEST_F(LoadingTest, DriverIsTheFileInThisTestsDeviceRoot)
{
    ASSERT_NE(InitializeOneModel(), nullptr);
    EXPECT_EQ(zuvtest::fakemld::InitCalls().size(), 1U);

    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(Wrapper().init_func), &info), 0);
    EXPECT_EQ(Canonical(info.dli_fname), Canonical(root_.DriverHostPath()));
    EXPECT_EQ(MappedFiles().count(Canonical(root_.DriverHostPath())), 1U)
        << "the driver mapped is not the file in " << root_.DriverHostPath();
}

// An empty device root is a missing driver, even where the device path itself holds one
// (the emulator's root does): a fall-back there would hide every missing-driver failure.
TEST_F(LoadingTest, EmptyDeviceRootNeverFallsBackToTheDevicePath)
{
#ifdef ZUV_EMULATOR_DEVICE_ROOT
    // Opened, not stat()ed: the emulator rewrites the paths of open() calls only.
    ASSERT_TRUE(std::ifstream(zuvtest::kDriverDevicePath).is_open())
        << "the emulator's device root should hold a driver at " << zuvtest::kDriverDevicePath;
#endif
    auto records = std::vector<Kren::MLDConfigParams>{Record("a")};
    EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);
    EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
    EXPECT_EQ(Wrapper().init_func, nullptr);
    for (const auto& file : MappedFiles())
    {
        EXPECT_EQ(file.find("libmldriver"), std::string::npos) << file;
    }
}

// A driver built for another machine (the build host's, when emulated) is refused by the
// loader, so a host file that slipped in could never pass as a working driver.
TEST_F(LoadingTest, DriverOfAnotherArchitectureIsRefused)
{
    std::string   bytes(static_cast<std::size_t>(std::filesystem::file_size(FAKEMLD_FULL)), '\0');
    std::ifstream source(FAKEMLD_FULL, std::ios::binary);
    ASSERT_TRUE(source.read(&bytes[0], static_cast<std::streamsize>(bytes.size())));
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data(), sizeof(header));
    ASSERT_EQ(header.e_machine, kTargetMachine);
    header.e_machine = kForeignMachine;
    std::memcpy(&bytes[0], &header, sizeof(header));
    root_.InstallDriverBytes(bytes);

    auto records = std::vector<Kren::MLDConfigParams>{Record("a")};
    EXPECT_EQ(Wrapper().Initialize(records), RokResultEInvalidPointer);
    EXPECT_TRUE(zuvtest::fakemld::InitCalls().empty());
    EXPECT_EQ(Wrapper().init_func, nullptr);
}

#ifdef ZUV_EMULATOR_DEVICE_ROOT
// Without a per-test root the unchanged device path reaches the build tree's device root
// through the emulator, never a file of the same path on the build host.
TEST(EmulatorRootTest, DevicePathReachesTheBuildTreeDeviceRoot)
{
    unsetenv("ZUV_DEVICE_ROOT");
    void* pHandle = dlopen(zuvtest::kDriverDevicePath, RTLD_NOW);
    ASSERT_NE(pHandle, nullptr) << dlerror();
    const std::string expected = Canonical(std::string(ZUV_EMULATOR_DEVICE_ROOT) + zuvtest::kDriverDevicePath);
    EXPECT_EQ(MappedFiles().count(expected), 1U) << "not mapped: " << expected;
    dlclose(pHandle);
}
#endif

} // namespace
