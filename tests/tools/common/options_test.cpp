// Each tool's option table against what a user meets: the parser, --help and docs/tools.md.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check_options.h"
#include "config_options.h"
#include "run_options.h"
#include "tool_common.h"
#include "tool_runner.h"

namespace
{

using mldwtools::OptionKind;
using mldwtools::OptionSpec;
using zuvtest::RunTool;
using zuvtest::ScratchDir;

struct ToolTable
{
    const char*              tool; // as --help names it
    const char*              path;
    std::vector<std::string> operands;
    std::vector<OptionSpec>  options;
};

std::vector<ToolTable> Tools()
{
    return {
        {"mldw-config", MLDW_CONFIG_TOOL, {"a.cfg"}, mldwtools::Specs(mldwtools::ConfigOptionTable())},
        {"mldw-run", MLDW_RUN_TOOL, {"a.cfg"}, mldwtools::Specs(mldwtools::RunOptionTable())},
        {"mldw-driver-check",
         MLDW_DRIVER_CHECK_TOOL,
         {"driver.so", "a.cfg"},
         mldwtools::Specs(drivercheck::CheckOptionTable())},
    };
}

// A value the option must take: the ends of its range, an existing directory.
std::vector<std::string> GoodValues(const OptionSpec& option)
{
    const auto text = [](double bound) {
        char buffer[32] = {};
        (void)std::snprintf(buffer, sizeof(buffer), "%.15g", bound);
        return std::string(buffer);
    };
    switch (option.syntax.kind)
    {
    case OptionKind::Flag:
        return {};
    case OptionKind::Text:
        return {"x"};
    case OptionKind::Directory:
        return {ZUV_SOURCE_DIR};
    case OptionKind::Whole:
    case OptionKind::Number:
        return {text(option.syntax.low), text(option.syntax.high)};
    }
    return {};
}

int Parse(const ToolTable& tool, std::vector<std::string> args)
{
    mldwtools::CommandLine commandLine(tool.tool, "", tool.options, "", tool.operands);
    args.insert(args.begin(), tool.tool);
    args.insert(args.end(), tool.operands.begin(), tool.operands.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
    {
        argv.push_back(arg.data());
    }
    return commandLine.Parse(static_cast<int>(argv.size()), argv.data());
}

std::string Synopsis(const OptionSpec& option)
{
    return option.syntax.kind == OptionKind::Flag ? option.name : option.name + " " + option.syntax.valueName;
}

// Whether text holds words as a whole: "--json" is not in "--json-lines".
bool HoldsWords(const std::string& text, const std::string& words)
{
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
    {
        const std::size_t end = at + words.size();
        if (end == text.size() || (text[end] != '-' && std::isalnum(static_cast<unsigned char>(text[end])) == 0))
        {
            return true;
        }
    }
    return false;
}

// The usage block of the tool's section in docs/tools.md: the first code block after the heading.
std::string DocumentedUsage(const std::string& tool)
{
    std::ifstream      file(std::string(ZUV_SOURCE_DIR) + "/docs/tools.md");
    std::ostringstream text;
    text << file.rdbuf();
    const std::string doc     = text.str();
    const std::size_t heading = doc.find("\n## `" + tool + "`");
    if (heading == std::string::npos)
    {
        return "";
    }
    const std::size_t start = doc.find("```\n", heading);
    const std::size_t end   = doc.find("```", start + 4);
    return start == std::string::npos || end == std::string::npos ? "" : doc.substr(start + 4, end - start - 4);
}

// An option added to a table must reach the user: read by the parser in both spellings, listed by
// --help with its value's name, and in the usage that docs/tools.md shows for the tool. Catches a
// table whose help the program does not print, an option the parser refuses, and a document that
// was not kept in step.
TEST(OptionTables, EveryOptionIsParsedShownByHelpAndDocumented)
{
    ScratchDir dir;
    for (const ToolTable& tool : Tools())
    {
        SCOPED_TRACE(tool.tool);
        const std::string lines    = mldwtools::OptionLines(tool.options);
        const std::string usage    = DocumentedUsage(tool.tool);
        const auto        helpText = RunTool(tool.path, {"--help"}, dir);
        EXPECT_EQ(helpText.exitCode, 0);
        EXPECT_NE(helpText.out.find(lines), std::string::npos) << helpText.out << "\nwithout\n" << lines;
        EXPECT_NE(usage, "") << "no usage block for " << tool.tool << " in docs/tools.md";
        for (const OptionSpec& option : tool.options)
        {
            SCOPED_TRACE(option.name);
            EXPECT_NE(("\n" + lines).find("\n  " + Synopsis(option) + "  "), std::string::npos) << lines;
            EXPECT_TRUE(HoldsWords(usage, Synopsis(option))) << usage;
            if (option.syntax.kind == OptionKind::Flag)
            {
                EXPECT_EQ(Parse(tool, {option.name}), -1);
            }
            for (const std::string& value : GoodValues(option))
            {
                EXPECT_EQ(Parse(tool, {option.name, value}), -1) << value;
                EXPECT_EQ(Parse(tool, {option.name + "=" + value}), -1) << value;
            }
        }
    }
}

} // namespace
