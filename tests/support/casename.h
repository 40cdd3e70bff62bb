#ifndef ORVZELT_TESTS_CASENAME_H
#define ORVZELT_TESTS_CASENAME_H

// The rows of a parameterised test, named and printed by their `name` member:
//
//   struct StopCase { const char* name; ... };
//   ORVTEST_PRINT_BY_NAME(StopCase)
//   ...
//   INSTANTIATE_TEST_SUITE_P(Service, StopRows, ::testing::ValuesIn(kStops), orvtest::CaseName());
//
// The name is each case's CTest entry ("Service/StopRows.Case/<name>"), so it keeps to letters,
// digits and '_'. gtest prints a row ("GetParam() = ..." in a failure and in --gtest_list_tests)
// through a PrintTo it finds only beside the row's type, by argument-dependent lookup; a template
// found that way would tie with gtest's own catch-all template, so the macro declares a plain
// function for the one type. Use it in the namespace of the struct, after it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvtest {

// The test name of each row: its `name`.
struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

template <typename Row>
void printCaseName(const Row& row, std::ostream* out)
{
    *out << row.name;
}

}  // namespace orvtest

#define ORVTEST_PRINT_BY_NAME(Row)                                                                                     \
    inline void PrintTo(const Row& row, std::ostream* out)                                                             \
    {                                                                                                                  \
        ::orvtest::printCaseName(row, out);                                                                            \
    }

#endif
