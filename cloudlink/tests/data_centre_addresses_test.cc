#include "cloudlink/data_centre_addresses.h"

#include <gtest/gtest.h>

namespace cloudlink {
namespace {

using Urls = std::vector<std::string>;

struct ListCase {
  const char* hosts;
  bool secure;
  Urls urls;
};

TEST(DataCentreUrls, EachHostOfTheListWithItsOwnPortOrTheDefault) {
  const ListCase cases[] = {
      {"127.0.0.1", false, {"ws://127.0.0.1:10538/test"}},
      {"dc.example.net", true, {"wss://dc.example.net:10538/test"}},
      {"a.example, b.example:10541", false, {"ws://a.example:10538/test", "ws://b.example:10541/test"}},
      {" a.example : 20000 ,, b.example ", true, {"wss://a.example:20000/test", "wss://b.example:10538/test"}},
      // Not a port: the whole entry stays the host, and the URL split refuses it later.
      {"a.example:x", false, {"ws://a.example:x:10538/test"}},
      {"a.example:70000", false, {"ws://a.example:70000:10538/test"}},
      {"", false, {}},
      {" , ", false, {}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(DataCentreUrls(c.hosts, 10538, c.secure, "/test"), c.urls) << c.hosts;
}

TEST(DataCentreAddresses, EveryConnectTakesTheNextAddressInTurn) {
  CDataCentreAddresses addresses;
  const Urls two{"ws://a:1/test", "ws://b:2/test"};
  EXPECT_EQ(addresses.Next(two), two[0]);
  EXPECT_EQ(addresses.Next(two), two[1]);
  EXPECT_EQ(addresses.Next(two), two[0]);
  // The list shrank to one (settings read again): that one, every time.
  const Urls one{"ws://c:3/test"};
  EXPECT_EQ(addresses.Next(one), one[0]);
  EXPECT_EQ(addresses.Next(one), one[0]);
  EXPECT_EQ(addresses.Next({}), "");
}

}  // namespace
}  // namespace cloudlink
