// Table rows as test parameters: gtest prints a row by its name, so the listed test names (and
// the ctest names made from them) read as words rather than as a dump of the row's bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace testsupport {

template <class Row>
concept NamedRow = requires(const Row& row) {
  std::string_view(row.name);
};

// Found for a row type of a test file whose namespace says `using testsupport::PrintTo;`.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* os) {
  *os << std::string_view(row.name);
}

// The name generator for INSTANTIATE_TEST_SUITE_P over named rows.
struct RowName {
  template <NamedRow Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace testsupport
