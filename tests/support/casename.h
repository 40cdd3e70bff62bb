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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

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

// The rows of `rows` named in `kept` (`wantKept`), or the others. A kept name that no row has stops
// the test program as it starts, before any test runs (CTest's discovery of its tests fails).
template <typename Rows>
auto rowsSplit(const Rows& rows, std::initializer_list<const char*> kept, bool wantKept)
{
    using Row = std::decay_t<decltype(*std::begin(rows))>;
    const auto hasRow = [&rows](const char* name) {
        return std::any_of(std::begin(rows), std::end(rows),
                           [name](const Row& row) { return std::string(row.name) == name; });
    };
    for (const char* name : kept) {
        if (!hasRow(name)) {
            std::fprintf(stderr, "No row of the table is named %s: rename it where the table is instantiated\n", name);
            std::abort();
        }
    }
    std::vector<Row> split;
    std::copy_if(std::begin(rows), std::end(rows), std::back_inserter(split), [&](const Row& row) {
        const bool isKept =
            std::any_of(kept.begin(), kept.end(), [&row](const char* name) { return std::string(row.name) == name; });
        return isKept == wantKept;
    });
    return split;
}

}  // namespace orvtest

// A table whose rows each take the agent through one more variant of a road: the rows named run in
// the sanitizer tree, as "<prefix>/<suite>.<test>/<row>"; the others are its variants, as
// "<prefix>Variants/...", which run in the development tree. The rule that decides it is the name
// (tests/CMakeLists.txt: a suite or an instantiation whose name ends in "Variants"), so a new row is
// a variant only where its table says so, and a renamed kept row stops the test program (above).
#define ORVTEST_INSTANTIATE_WITH_VARIANTS(prefix, suite, rows, ...)                                                    \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::ValuesIn(::orvtest::rowsSplit(rows, {__VA_ARGS__}, true)),      \
                             ::orvtest::CaseName());                                                                   \
    INSTANTIATE_TEST_SUITE_P(prefix##Variants, suite,                                                                  \
                             ::testing::ValuesIn(::orvtest::rowsSplit(rows, {__VA_ARGS__}, false)),                    \
                             ::orvtest::CaseName())

#define ORVTEST_PRINT_BY_NAME(Row)                                                                                     \
    inline void PrintTo(const Row& row, std::ostream* out)                                                             \
    {                                                                                                                  \
        ::orvtest::printCaseName(row, out);                                                                            \
    }

#endif
