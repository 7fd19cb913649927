/*
 * Checks who is let in: how a token is hashed, how the access list is parsed and searched by
 * token, how a token is taken from an Authorization header, and whether a login fits the entries
 * admitted for it. The list texts are built in the tests with HashTokenHex, so the hashes in them
 * match the tokens asked for later. The larger tests run tables of cases and print the input of a
 * failing one. Refusals get as much room as acceptances, since a near miss must not be admitted.
 */
#include "tools/datacentre/access_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace datacentre {
namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(HashTokenTest, IsTheSha256OfTheTokenInLowercaseHex) {
  // The test vectors of FIPS 180-2.
  EXPECT_EQ(HashTokenHex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashTokenHex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(AccessListTest, AdmitsExactlyTheLinesOfTheToken) {
  // Mixes the spellings the parser must accept: a comment, a blank line, both line endings,
  // leading spaces, a tab as separator and a hash in upper case.
  const std::string text = "# code role user token-hash\r\n"
                           "\n"
                           "1001 gateway gw " + HashTokenHex("gw-token") + "\r\n"
                           "  1001\treceiver rx " + Upper(HashTokenHex("rx-token")) + "\n"
                           "2002 receiver rx " + HashTokenHex("gw-token") + "\n";
  std::string error;
  const auto list = AccessList::Parse(text, &error);
  ASSERT_TRUE(list) << error;
  // Three of the five lines are entries; the comment and the blank line do not count.
  EXPECT_EQ(list->size(), 3u);

  const auto gateway = list->Admit("gw-token");
  // One token may stand on several lines. Both entries come back, in the order of the lines, which
  // the indexes below rely on.
  ASSERT_EQ(gateway.size(), 2u);
  EXPECT_EQ(DescribeIdentity(gateway[0].role, gateway[0].code, gateway[0].user), "gateway FT1001?gw");
  EXPECT_EQ(DescribeIdentity(gateway[1].role, gateway[1].code, gateway[1].user),
            "receiver FT2002?rx");
  const auto receiver = list->Admit("rx-token");
  ASSERT_EQ(receiver.size(), 1u);
  EXPECT_EQ(receiver[0].role, PeerRole::kReceiver);

  // Near misses of listed tokens: added space, other case, one character short, one too many.
  for (const char* stranger : {"", "gw-token ", "GW-TOKEN", "rx-toke", "gw-tokenx"}) {
    EXPECT_TRUE(list->Admit(stranger).empty()) << stranger;
  }
  // A token whose hash starts like a listed one is a stranger too: the whole hash is compared.
  const TokenHash listed = HashToken("gw-token");
  std::string near;
  // Two given bytes match about once in 65536 hashes, so a million candidates should yield around
  // fifteen. The candidates are fixed, so the outcome is the same on each run.
  for (int i = 0; near.empty() && i < 1000000; ++i) {
    const std::string candidate = "near-" + std::to_string(i);
    const TokenHash hash = HashToken(candidate);
    if (hash[0] == listed[0] && hash[1] == listed[1]) near = candidate;
  }
  // Without a candidate the check below would merely repeat the empty token from the list above.
  ASSERT_FALSE(near.empty());
  EXPECT_TRUE(list->Admit(near).empty()) << near;
}

TEST(AccessListTest, NamesTheFirstLineItCannotRead) {
  // A well-formed hash, so that a case fails for the one thing it breaks. Dropping the first digit
  // gives a wrong length; adding "g" restores the length but is no hex digit.
  const std::string hash = HashTokenHex("t");
  struct Case {
    std::string text;
    const char* error_start;
  } const kCases[] = {
      {"1001 gateway gw\n", "line 1: expected"},
      {"# fine\n1001 gateway gw " + hash + " extra\n", "line 2: expected"},
      {"1001 operator gw " + hash + "\n", "line 1: role"},
      {"1001 Gateway gw " + hash + "\n", "line 1: role"},
      {"1001 gateway gw " + hash.substr(1) + "\n", "line 1: token-hash"},
      {"1001 gateway gw " + hash.substr(1) + "g\n", "line 1: token-hash"},
      {"10|01 gateway gw " + hash + "\n", "line 1: code and user"},
      {"1001 gateway g?w " + hash + "\n", "line 1: code and user"},
      {"1001 gateway gw " + hash + "\n\n1002 receiver rx\n", "line 3: expected"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(AccessList::Parse(c.text, &error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.text << " -> " << error;
  }
}

TEST(AccessListTest, LoadReportsAMissingFileByName) {
  std::string error;
  EXPECT_FALSE(AccessList::Load("/nonexistent/access.txt", &error));
  // The path must appear in the message so that the operator can tell which file was meant.
  EXPECT_NE(error.find("/nonexistent/access.txt"), std::string::npos) << error;
}

// The scheme matches in any case and extra spaces around the token are dropped, but a space within
// it, a control character or a non-ASCII byte refuses the header.
TEST(BearerTokenTest, TakesTheTokenOfABearerAuthorizationOnly) {
  struct Case {
    const char* header;
    const char* token;  // nullptr: no token
  } const kCases[] = {
      {"Bearer abc.DEF-123_~+/=", "abc.DEF-123_~+/="},
      {"bearer abc", "abc"},
      {"BEARER   abc  ", "abc"},
      {"", nullptr},
      {"Bearer", nullptr},
      {"Bearer ", nullptr},
      {"Bearerabc", nullptr},
      {"Basic dXNlcjpwYXNz", nullptr},
      {"Digest abc", nullptr},  // a scheme of as many letters
      {"bearer-abc", nullptr},
      {"Bearer abc def", nullptr},
      {"Bearer abc\x01", nullptr},
      {"Bearer \xC3\xA9t\xC3\xA9", nullptr},
  };
  for (const auto& c : kCases) {
    const auto token = BearerToken(c.header);
    if (c.token) {
      // ASSERT rather than EXPECT, as the next line dereferences the token.
      ASSERT_TRUE(token) << c.header;
      EXPECT_EQ(*token, c.token) << c.header;
    } else {
      EXPECT_FALSE(token) << c.header << " -> " << token.value_or("");
    }
  }
}

TEST(LoginMatchesTest, WantsCodeRoleAndUserOfOneLine) {
  // The hashes stay empty in both entries: the cases differ in role, code and user alone.
  std::vector<AccessEntry> admitted(2);
  admitted[0] = {"1001", PeerRole::kGateway, "gw", {}};
  admitted[1] = {"2002", PeerRole::kReceiver, "rx", {}};
  struct Case {
    Login login;
    bool matches;
  } const kCases[] = {
      {{PeerRole::kGateway, "1001", "gw"}, true},
      {{PeerRole::kReceiver, "2002", "rx"}, true},
      {{PeerRole::kGateway, "2002", "gw"}, false},   // another code
      {{PeerRole::kReceiver, "1001", "gw"}, false},  // another role
      {{PeerRole::kGateway, "1001", "gw2"}, false},  // another user
      {{PeerRole::kGateway, "2002", "rx"}, false},   // code and user of one line, role of the other
  };
  for (const auto& c : kCases) {
    // In the last case all three values occur in the list, but not together, so a check of one
    // field at a time across entries would wrongly accept it.
    EXPECT_EQ(LoginMatches(c.login, admitted), c.matches)
        << DescribeIdentity(c.login.role, c.login.code, c.login.user);
  }
  // With nothing admitted, even a login that matched above is refused.
  EXPECT_FALSE(LoginMatches({PeerRole::kGateway, "1001", "gw"}, {}));
}

}  // namespace
}  // namespace datacentre
