// The shipped file's dynamic symbol table and dynamic section, as the device's loader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct CommandOutput
{
    int         status = -1;
    std::string text;
};

CommandOutput RunCommand(const std::string& command)
{
    CommandOutput output;
    FILE*         pPipe = popen((command + " 2>&1").c_str(), "r");
    if (pPipe == nullptr)
    {
        return output;
    }
    char   buffer[4096];
    size_t length = 0;
    while ((length = std::fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
    {
        output.text.append(buffer, length);
    }
    output.status = pclose(pPipe);
    return output;
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Anything else exported (a hook, the table, a template instance) would let the camera stack
// or another plug-in bind to what must be reachable only through the table.
TEST(ExportsTest, OnlyTheEntryIsExported)
{
    const CommandOutput nm = RunCommand(Quoted(ZUV_NM) + " -D --defined-only " + Quoted(ZUVCUSTOMIZATION_LIBRARY));
    ASSERT_EQ(nm.status, 0) << nm.text;

    // Symbols the linker itself may define in any shared object.
    const std::set<std::string> linkerDefined = {"_edata", "_end", "__bss_start", "_init", "_fini"};

    std::set<std::string> exported;
    std::istringstream    lines(nm.text);
    std::string           line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string        address;
        std::string        type;
        std::string        name;
        ASSERT_TRUE(static_cast<bool>(fields >> address >> type >> name)) << "unexpected nm line: " << line;
        if (linkerDefined.count(name) == 0)
        {
            exported.insert(name);
            EXPECT_EQ(type, "T") << name;
        }
    }
    EXPECT_EQ(exported, (std::set<std::string>{"KRENCustomizeEntry"})) << nm.text;
}

// Entries of `readelf -d` as (type, bracketed value) pairs, e.g. ("SONAME", "libx.so.0").
// GNU readelf and llvm-readelf space the columns differently, so only the words are used.
std::multimap<std::string, std::string> DynamicEntries(const std::string& readelfText)
{
    std::multimap<std::string, std::string> entries;
    std::istringstream                      lines(readelfText);
    std::string                             line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string        tag;
        std::string        type;
        if (!(fields >> tag >> type) || (tag.rfind("0x", 0) != 0) || (type.size() < 3) || (type.front() != '(') ||
            (type.back() != ')'))
        {
            continue;
        }
        std::string value;
        std::getline(fields, value);
        const std::size_t open  = value.find('[');
        const std::size_t close = value.rfind(']');
        if ((open != std::string::npos) && (close != std::string::npos) && (close > open))
        {
            value = value.substr(open + 1, close - open - 1);
        }
        entries.emplace(type.substr(1, type.size() - 2), value);
    }
    return entries;
}

std::vector<std::string> ValuesOf(const std::multimap<std::string, std::string>& entries, const std::string& type)
{
    std::vector<std::string> values;
    const auto               range = entries.equal_range(type);
    for (auto it = range.first; it != range.second; ++it)
    {
        values.push_back(it->second);
    }
    return values;
}

// The camera stack loads the plug-in by its SONAME from its own library directory, where the
// plug-in finds libkrencommonutils in turn; dlopen must stay allowed.
TEST(ExportsTest, DynamicSectionNamesSonameRunpathAndDependency)
{
    const CommandOutput readelf = RunCommand(Quoted(ZUV_READELF) + " -d " + Quoted(ZUVCUSTOMIZATION_LIBRARY));
    ASSERT_EQ(readelf.status, 0) << readelf.text;
    const std::multimap<std::string, std::string> entries = DynamicEntries(readelf.text);
    ASSERT_FALSE(entries.empty()) << readelf.text;

    EXPECT_EQ(ValuesOf(entries, "SONAME"), std::vector<std::string>{"libzuvcustomization.so.0"}) << readelf.text;
    EXPECT_EQ(ValuesOf(entries, "RUNPATH"), std::vector<std::string>{ZUV_CAMERA_LIBDIR}) << readelf.text;
    EXPECT_TRUE(ValuesOf(entries, "RPATH").empty()) << readelf.text;
    const std::vector<std::string> needed = ValuesOf(entries, "NEEDED");
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libkrencommonutils.so.0"), needed.end()) << readelf.text;
    for (const std::string& flags : ValuesOf(entries, "FLAGS_1"))
    {
        EXPECT_EQ(flags.find("NODLOPEN"), std::string::npos) << readelf.text;
    }
}

} // namespace
