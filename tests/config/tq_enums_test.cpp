#include "config/tq_enums.h"

#include <gtest/gtest.h>

TEST(TqEnums, Placeholder) {
  EXPECT_STREQ(tq::StreamDeckAction_to_str(tq::StreamDeckAction::Pause), "Pause");
}
