// What the driver file says about itself before it is loaded: ELF header, dynamic section and
// dynamic symbol table, read from the file with no help from the loader.
#ifndef MLDW_DRIVER_CHECK_ELF_FILE_H
#define MLDW_DRIVER_CHECK_ELF_FILE_H

#include <string>
#include <vector>

namespace drivercheck
{

struct ElfFacts
{
    bool                     readable = false; // the file could be read at all
    bool                     isElf    = false;
    std::string              problem;     // why it is not a shared object of this machine
    std::string              description; // e.g. "ELF 64-bit little-endian shared object, AArch64"
    bool                     sharedObjectOfHost = false;
    bool                     hasSections        = false; // dynamic symbols and section headers present
    std::string              soname;
    std::vector<std::string> needed;
    std::string              runpath;  // DT_RUNPATH
    std::string              rpath;    // DT_RPATH (searched before LD_LIBRARY_PATH)
    std::vector<std::string> exported; // defined global and weak dynamic symbols
    std::vector<std::string> imported; // undefined dynamic symbols
};

ElfFacts ReadElf(const std::string& path);

// The ELF machine name of this build's target, e.g. "x86-64" or "AArch64".
std::string HostMachineName();

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_ELF_FILE_H
