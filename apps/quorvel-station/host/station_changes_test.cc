/*
 * Runs CompareStations over a table of list pairs and checks both position lists, and that Any()
 * is true exactly when either expected list is filled.
 */
#include "host/station_changes.h"

#include <gtest/gtest.h>

namespace quorvel::station {
namespace {

using Positions = std::vector<std::size_t>;

struct Row {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<StationArg> running, wanted;
  Positions removed, added;
};

class StationChangesTest : public ::testing::TestWithParam<Row> {};

TEST_P(StationChangesTest, NamesTheRemovedAndTheAddedOnly) {
  const StationChanges c = CompareStations(GetParam().running, GetParam().wanted);
  EXPECT_EQ(c.removed, GetParam().removed);
  EXPECT_EQ(c.added, GetParam().added);
  EXPECT_EQ(c.Any(), !GetParam().removed.empty() || !GetParam().added.empty());
}

// These differ in the number alone; the rows for another machine or designation build their own
// station from a's values.
const StationArg a{1, 1, "M7"}, b{2, 1, "M7"}, c{3, 1, "M7"};

INSTANTIATE_TEST_SUITE_P(
    Lists, StationChangesTest,
    ::testing::Values(
        Row{"Unchanged", {a, b}, {a, b}, {}, {}},
        Row{"ReorderedIsUnchanged", {a, b}, {b, a}, {}, {}},
        Row{"OneAddedOneRemoved", {a, b}, {a, c}, {1}, {1}},
        Row{"AllRemoved", {a, b}, {}, {0, 1}, {}}, Row{"AddedToNone", {}, {a}, {}, {0}},
        Row{"OtherMachineIsAnotherStation", {a}, {StationArg{1, 2, "M7"}}, {0}, {0}},
        Row{"OtherDesignationIsAnotherStation", {a}, {StationArg{1, 1, "M8"}}, {0}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::station
