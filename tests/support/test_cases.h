// Naming and printing of the cases of parameterised tests: every case type has a `name`.
#ifndef ZUVTEST_TEST_CASES_H
#define ZUVTEST_TEST_CASES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace zuvtest
{

// Names each test of INSTANTIATE_TEST_SUITE_P after its case: ..., zuvtest::CaseName()).
struct CaseName
{
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
    // A case that is only its name.
    std::string operator()(const ::testing::TestParamInfo<const char*>& info) const
    {
        return info.param;
    }
};

// A case prints as its name in failure messages. Without a printer GoogleTest dumps the raw
// bytes of a parameter, padding included, which valgrind reports as uninitialised reads. A test
// file takes it in with `using zuvtest::operator<<;` beside its case types, so that it is found
// through them; it is a template so that it only applies to types with a `name`.
template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& out, const Case& testCase)
{
    return out << testCase.name;
}

} // namespace zuvtest

#endif // ZUVTEST_TEST_CASES_H
