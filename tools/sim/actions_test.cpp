#include "tools/sim/actions.h"

#include <gtest/gtest.h>

namespace tarn::sim {
namespace {

TEST(SimActions, NamesAsTheHeaderShows) {
  EXPECT_EQ(action_uuid(7), "com.brightwick.tarnvistrel.channel7");
  EXPECT_EQ(action_label(7), "7 Hide Menu & Tabs");
  EXPECT_EQ(action_label(101), "101 Zoom Toggle");
  for (const int unlisted : {0, 12, 100, -4}) {
    SCOPED_TRACE(unlisted);
    EXPECT_EQ(action_label(unlisted), std::to_string(unlisted) + " (no such action)");
  }
}

TEST(SimActions, ListsTheManifestsActions) {
  std::vector<int> numbers;
  for (const KeyAction& action : key_actions()) numbers.push_back(action.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 101, 102, 103}));
}

}  // namespace
}  // namespace tarn::sim
