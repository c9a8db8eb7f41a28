// ELF reading for the loading rules: bounds-checked, since the file may be anything at all.
#include "elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drivercheck
{

namespace
{

#if defined(__x86_64__)
// Turns the bytes of a driver file into ElfFacts without loading it. ReadElf takes the whole file
// into memory and tests it in stages, from the magic number to the machine; the first stage that
// fails sets problem and returns the facts gathered so far. Only a shared object for this machine
// reaches ReadSections, which walks the section headers for dynamic entries and symbols.
// Structures and names are fetched through ReadAt and StringAt, which check positions against the
// bytes present.
constexpr unsigned kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kHostMachine = EM_AARCH64;
#else
#error "mldw-driver-check knows the ELF machine of x86-64 and AArch64 only"
#endif

std::string MachineName(unsigned machine)
{
    switch (machine)
    {
    case EM_X86_64:
        return "x86-64";
    case EM_AARCH64:
        return "AArch64";
    case EM_386:
        return "Intel 80386";
    case EM_ARM:
        return "ARM (32-bit)";
    case EM_RISCV:
        return "RISC-V";
    default:
        // An unlisted machine keeps its number, so the message still tells which one it was: 8
        // becomes "machine 8".
        return "machine " + std::to_string(machine);
    }
}

template <typename T>
bool ReadAt(const std::string& bytes, std::size_t offset, T& value)
{
    // The first test keeps the subtraction from wrapping below zero. In a 100-byte file, offset 90
    // leaves 10 bytes, too few for a 64-byte header.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    {
        return false;
    }
    // Copied rather than read through a cast pointer, because an offset in the file need not be
    // aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

std::string StringAt(const std::string& bytes, const Elf64_Shdr& table, std::size_t index)
{
    // The name's index must lie in the table and the table in the file. An empty result stands for
    // any failure as well as for a name that is really empty.
    if (index >= table.sh_size || table.sh_offset > bytes.size() || bytes.size() - table.sh_offset < table.sh_size)
    {
        return "";
    }
    const char* begin = bytes.data() + table.sh_offset + index;
    const char* end   = bytes.data() + table.sh_offset + table.sh_size;
    // The terminator is looked for within the table first; only then may the string constructor
    // run to it without leaving the buffer.
    const void* nul   = std::memchr(begin, '\0', static_cast<std::size_t>(end - begin));
    return nul == nullptr ? "" : std::string(begin);
}

void ReadSections(const std::string& bytes, const Elf64_Ehdr& header, ElfFacts& facts)
{
    // An offset of 0 means that there is no section header table. With another entry size, the
    // index arithmetic below would land between headers.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr))
    {
        return;
    }
    // All headers are loaded before any is used, since sh_link may name a section further on. The
    // count is a 16-bit field, which bounds this allocation at 65535 entries.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        if (!ReadAt(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
        {
            return;
        }
    }
    for (const Elf64_Shdr& section : sections)
    {
        if (section.sh_link >= sections.size())
        {
            continue;
        }
        // For the dynamic section and the dynamic symbol table, sh_link is the index of the string
        // table that holds their names.
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNAMIC)
        {
            // A partial entry at the end is ignored: with 16-byte entries, a section of 40 bytes
            // is read at 0 and 16 only.
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn))
            {
                Elf64_Dyn entry{};
                // DT_NULL closes the dynamic array; entries after it are padding and must not be
                // taken as facts.
                if (!ReadAt(bytes, section.sh_offset + at, entry) || entry.d_tag == DT_NULL)
                {
                    break;
                }
                const std::size_t index = entry.d_un.d_val;
                switch (entry.d_tag)
                {
                case DT_NEEDED:
                    facts.needed.push_back(StringAt(bytes, strings, index));
                    break;
                case DT_SONAME:
                    facts.soname = StringAt(bytes, strings, index);
                    break;
                case DT_RUNPATH:
                    facts.runpath = StringAt(bytes, strings, index);
                    break;
                case DT_RPATH:
                    facts.rpath = StringAt(bytes, strings, index);
                    break;
                default:
                    break;
                }
            }
        }
        else if (section.sh_type == SHT_DYNSYM)
        {
            facts.hasSections = true;
            // Entry 0 is the reserved null symbol.
            for (std::size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym))
            {
                Elf64_Sym symbol{};
                if (!ReadAt(bytes, section.sh_offset + at, symbol))
                {
                    break;
                }
                const unsigned    binding = ELF64_ST_BIND(symbol.st_info);
                const std::string name    = StringAt(bytes, strings, symbol.st_name);
                if (name.empty() || binding == STB_LOCAL)
                {
                    continue;
                }
                // Undefined symbols are those that another object has to supply. Absolute and
                // hidden ones go into neither list.
                if (symbol.st_shndx == SHN_UNDEF)
                {
                    facts.imported.push_back(name);
                }
                else if (symbol.st_shndx != SHN_ABS && ELF64_ST_VISIBILITY(symbol.st_other) != STV_HIDDEN)
                {
                    facts.exported.push_back(name);
                }
            }
        }
    }
}

} // namespace

std::string HostMachineName()
{
    return MachineName(kHostMachine);
}

ElfFacts ReadElf(const std::string& path)
{
    ElfFacts    facts;
    std::string bytes;
    const int   fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        facts.problem = "cannot open the file";
        return facts;
    }
    char    buffer[65536];
    ssize_t count = 0;
    // A read interrupted by a signal returns -1 with EINTR; the loop then appends nothing and
    // tries again.
    while ((count = read(fd, buffer, sizeof(buffer))) > 0 || (count < 0 && errno == EINTR))
    {
        bytes.append(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    close(fd);
    facts.readable = true;
    // The size test comes first, so that the magic number and the class and encoding bytes used
    // below are known to exist.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    {
        facts.problem = "not an ELF file (no ELF magic number at its start)";
        return facts;
    }
    facts.isElf         = true;
    const auto elfClass = static_cast<unsigned char>(bytes[EI_CLASS]);
    const auto encoding = static_cast<unsigned char>(bytes[EI_DATA]);
    facts.description   = std::string("ELF ") +
                        (elfClass == ELFCLASS64   ? "64-bit"
                         : elfClass == ELFCLASS32 ? "32-bit"
                                                  : "unknown-class") +
                        (encoding == ELFDATA2LSB   ? " little-endian"
                         : encoding == ELFDATA2MSB ? " big-endian"
                                                   : "");
    // Must precede reading the header: Elf64_Ehdr fits neither the 32-bit layout nor the other
    // byte order. The identification bytes tested here are the same in all of them.
    if (elfClass != ELFCLASS64 || encoding != ELFDATA2LSB)
    {
        facts.problem = facts.description + ": this machine loads 64-bit little-endian objects only";
        return facts;
    }
    Elf64_Ehdr header{};
    if (!ReadAt(bytes, 0, header))
    {
        facts.problem = "the ELF header is cut short";
        return facts;
    }
    // The description grows stage by stage, so each later problem text can begin with what is
    // known by then.
    facts.description += header.e_type == ET_DYN    ? " shared object, "
                         : header.e_type == ET_EXEC ? " executable, "
                         : header.e_type == ET_REL  ? " relocatable object, "
                                                    : " object of type " + std::to_string(header.e_type) + ", ";
    facts.description += MachineName(header.e_machine);
    if (header.e_type != ET_DYN)
    {
        facts.problem = facts.description + ": not a shared object";
        return facts;
    }
    if (header.e_machine != kHostMachine)
    {
        facts.problem = facts.description + ": built for another machine than this one (" + HostMachineName() + ")";
        return facts;
    }
    facts.sharedObjectOfHost = true;
    ReadSections(bytes, header, facts);
    return facts;
}

} // namespace drivercheck
