// The item IDs that Duplicate gives the copies of an item.
#include "gateway/opcclient/dialogs/next_item_id.h"

#include <gtest/gtest.h>

namespace opcclient::dialogs {
namespace {

TEST(NextItemIdTest, CountsTheTrailingNumber) {
  struct Case {
    const char* id;
    bool bit;
    const char* next;
  };
  for (const Case& c : {
           Case{"Tag9", false, "Tag10"}, Case{"Tag09", false, "Tag10"}, Case{"Tag", false, "Tag0"},
           Case{"Tank001", false, "Tank002"}, Case{"Tank099", false, "Tank100"}, Case{"Tank999", false, "Tank1000"},
           Case{"", false, ""}, Case{"", true, ""}, Case{"W10.07", false, "W10.08"},
           Case{"W10.15", false, "W10.16"},  // not a bit: an ordinary number
           Case{"W10.07", true, "W10.08"}, Case{"W10.14", true, "W10.15"}, Case{"W10.15", true, "W11.00"},
           Case{"W09.15", true, "W10.00"}, Case{"Plant\\W10.7", true, "Plant\\W10.08"},
           Case{"Flag", true, "Flag0"},  // a bit item without a dot counts as usual
       }) {
    EXPECT_EQ(NextItemId(c.id, c.bit), c.next) << c.id << (c.bit ? " (bit)" : "");
  }
}

TEST(NextItemIdTest, TheWordOfABitIsTheIdBeforeTheLastDot) {
  EXPECT_EQ(BitWordId("Plant.W10.14"), "Plant.W10");
  EXPECT_EQ(BitWordId("W10"), "");
}

}  // namespace
}  // namespace opcclient::dialogs
