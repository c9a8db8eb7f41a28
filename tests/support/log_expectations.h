// Expectations on the captured log calls of the wrapper, field by field.
#ifndef ZUVTEST_LOG_EXPECTATIONS_H
#define ZUVTEST_LOG_EXPECTATIONS_H

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"

namespace zuvtest
{

enum class LogLevel
{
    Error,
    Info
};

// What a test states of one LogSystem call: the level (its tag and letter), the function, the
// format and the formatted message; the file is the wrapper's source unless given.
struct ExpectedLogCall
{
    LogLevel    level;
    std::string functionName;
    std::string format;
    std::string message;
    std::string fileName = "tyxmldwrapper.cpp";
};

// EXPECT_TRUE(LogCallIs(call, {...})) names every field that differs in one failure.
inline ::testing::AssertionResult LogCallIs(const LogSystemCall& call, const ExpectedLogCall& expected)
{
    const bool        error  = expected.level == LogLevel::Error;
    const std::string tag    = error ? "[ERROR  ]" : "[INFO   ]";
    const std::string letter = error ? "E" : "I";
    std::string       differences;
    const auto        compare = [&differences](const char* field, const std::string& got, const std::string& want) {
        if (got != want)
        {
            differences += std::string("\n  ") + field + ": \"" + got + "\", expected \"" + want + "\"";
        }
    };
    compare("level tag", call.levelTag, tag);
    compare("level letter", call.levelLetter, letter);
    compare("file", call.fileName, expected.fileName);
    compare("function", call.functionName, expected.functionName);
    compare("format", call.format, expected.format);
    compare("message", call.message, expected.message);
    if (differences.empty())
    {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "log call differs:" << differences;
}

} // namespace zuvtest

#endif // ZUVTEST_LOG_EXPECTATIONS_H
