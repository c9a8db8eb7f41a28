// The loaded driver found through the loader's own records: dlopen of the device path with
// RTLD_NOLOAD hands back the wrapper's library (the shim maps the path just as it did for the
// wrapper) without loading anything, dlinfo gives its link map, and dl_iterate_phdr its program
// headers, whose PT_NOTE segments hold the build id in the mapped image itself.
#include "driver_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tool_common.h"

namespace mldwtools
{

namespace
{

// The loader's own ELF types for this process's word size, named without the ElfW macro.
using Phdr    = std::remove_const_t<std::remove_pointer_t<decltype(dl_phdr_info::dlpi_phdr)>>;
using Address = decltype(dl_phdr_info::dlpi_addr);
using Count   = decltype(dl_phdr_info::dlpi_phnum);
using Nhdr    = std::conditional_t<sizeof(void*) == 8, Elf64_Nhdr, Elf32_Nhdr>;

struct Search
{
    const link_map* pMap  = nullptr;
    bool            found = false;
    std::string     buildId;
};

std::size_t AlignUp(std::size_t value, std::size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Only a note that lies in a loaded segment is read: a PT_NOTE outside every PT_LOAD is not in memory.
bool InLoadedSegment(const dl_phdr_info& info, Address begin, Address end)
{
    for (Count i = 0; i < info.dlpi_phnum; ++i)
    {
        const Phdr& segment = info.dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && begin >= segment.p_vaddr && end <= segment.p_vaddr + segment.p_memsz)
        {
            return true;
        }
    }
    return false;
}

std::string BuildIdOf(const dl_phdr_info& info)
{
    static const char kHex[] = "0123456789abcdef";
    for (Count i = 0; i < info.dlpi_phnum; ++i)
    {
        const Phdr& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE || !InLoadedSegment(info, segment.p_vaddr, segment.p_vaddr + segment.p_memsz))
        {
            continue;
        }
        // Notes are padded to 4 bytes, or to 8 in a segment aligned so (as .note.gnu.property is).
        const std::size_t alignment = segment.p_align == 8 ? 8 : 4;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the loader gives the object's base as a number
        const auto* pBytes = reinterpret_cast<const unsigned char*>(info.dlpi_addr + segment.p_vaddr);
        std::size_t at     = 0;
        while (at + sizeof(Nhdr) <= segment.p_memsz)
        {
            Nhdr header{};
            std::memcpy(&header, pBytes + at, sizeof(header));
            const std::size_t name = at + sizeof(header);
            const std::size_t desc = name + AlignUp(header.n_namesz, alignment);
            const std::size_t next = desc + AlignUp(header.n_descsz, alignment);
            if (desc + header.n_descsz > segment.p_memsz || next <= at)
            {
                break;
            }
            if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(pBytes + name, "GNU", 4) == 0 &&
                header.n_descsz > 0)
            {
                std::string hex;
                for (std::size_t b = 0; b < header.n_descsz; ++b)
                {
                    hex += kHex[pBytes[desc + b] >> 4U];
                    hex += kHex[pBytes[desc + b] & 15U];
                }
                return hex;
            }
            at = next;
        }
    }
    return "none";
}

int FindObject(dl_phdr_info* pInfo, std::size_t /*size*/, void* pData)
{
    auto& search = *static_cast<Search*>(pData);
    if (pInfo->dlpi_addr != search.pMap->l_addr || pInfo->dlpi_name == nullptr ||
        std::strcmp(pInfo->dlpi_name, search.pMap->l_name) != 0)
    {
        return 0;
    }
    search.found   = true;
    search.buildId = BuildIdOf(*pInfo);
    return 1;
}

} // namespace

DriverFile LoadedDriverFile()
{
    DriverFile driver;
    void*      handle = dlopen(kDriverDevicePath, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        return driver; // not loaded: the wrapper's "dlopen failed" line says why
    }
    driver.loaded  = true;
    link_map* pMap = nullptr;
    Search    search;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr || pMap->l_name == nullptr)
    {
        const char* pError = dlerror();
        driver.unknown     = std::string("the loader does not tell which file it loaded") +
                         (pError != nullptr ? std::string(": ") + pError : std::string());
        dlclose(handle);
        return driver;
    }
    driver.path = pMap->l_name;
    search.pMap = pMap;
    dl_iterate_phdr(FindObject, &search);
    if (search.found)
    {
        driver.buildId = search.buildId;
    }
    else
    {
        driver.buildId.clear();
        driver.unknown = "build id unknown: the loader lists no object at the driver's address";
    }
    dlclose(handle); // the wrapper keeps its own reference

    struct stat status
    {
    };
    if (stat(driver.path.c_str(), &status) == 0)
    {
        driver.size = static_cast<std::uint64_t>(status.st_size);
    }
    else
    {
        driver.unknown += (driver.unknown.empty() ? "" : "; ") + std::string("size unknown: ") + ErrnoText(errno);
    }
    char resolved[PATH_MAX];
    if (realpath(driver.path.c_str(), resolved) != nullptr && driver.path != resolved)
    {
        driver.resolvedPath = resolved;
    }
    return driver;
}

} // namespace mldwtools
