/*
 * Checks opccli's command-line rules without a server: each test feeds argument lists to
 * ParseCommandLine and looks at the filled options or the error text. The tables cover both option
 * forms, defaults that depend on the actions asked for, refused input and the help switches.
 */
#include "tools/opccli/command_line.h"

#include <gtest/gtest.h>

namespace opccli {
namespace {

using Args = std::vector<std::string>;

// A failed parse is only recorded, since ASSERT_TRUE cannot be used in a function that returns a
// value; the caller's checks then run on whatever was filled in.
ClientOptions Parse(const Args& args) {
  ClientOptions options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, &options, &error)) << error;
  return options;
}

TEST(CommandLine, FullRunInEitherOptionForm) {
  const ClientOptions o = Parse({"Ferrow.PlantSim.1", "--node", "plant-pc", "--status", "--browse", "--items",
                                 "A\\B,\xE6\xB8\xA9\xE5\xBA\xA6,,A\\B", "--item", "Odd,Name", "--rate=250",
                                 "--seconds", "2.5", "--read", "--write", "Setpoint=a=b", "--sync-write",
                                 "--group", "g1"});
  EXPECT_EQ(o.progId, "Ferrow.PlantSim.1");
  EXPECT_EQ(o.node, "plant-pc");
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.browse, ClientOptions::Browse::kTree);
  // Empty parts and repeats dropped; --item keeps its comma.
  EXPECT_EQ(o.items, (Args{"A\\B", "\xE6\xB8\xA9\xE5\xBA\xA6", "Odd,Name"}));
  EXPECT_EQ(o.updateRateMs, 250u);
  EXPECT_DOUBLE_EQ(o.listenSeconds, 2.5);
  EXPECT_TRUE(o.read);
  EXPECT_FALSE(o.readFromCache);
  ASSERT_EQ(o.writes.size(), 1u);
  EXPECT_EQ(o.writes[0].first, "Setpoint");
  EXPECT_EQ(o.writes[0].second, "a=b");  // a value may hold '='
  EXPECT_TRUE(o.syncWrite);
  EXPECT_EQ(o.groupName, "g1");
  // Items that are only written belong to the group too: Setpoint comes from --write and follows
  // the three listed ones.
  EXPECT_EQ(o.GroupItems(), (Args{"A\\B", "\xE6\xB8\xA9\xE5\xBA\xA6", "Odd,Name", "Setpoint"}));
}

TEST(CommandLine, Defaults) {
  struct Case {
    Args args;
    bool status;
    double listenSeconds;
  } cases[] = {
      {{"P"}, true, 0},                                      // nothing asked: status
      {{"P", "--browse-flat"}, false, 0},
      {{"P", "--items", "a"}, false, 5},                     // only items: watch them a while
      {{"P", "--items", "a", "--read"}, false, 0},           // a read is a one-shot
      {{"P", "--write", "a=1"}, false, 0},
      {{"P", "--items", "a", "--seconds", "0"}, false, 0},
  };
  // Items alone give 5 seconds, yet an explicit --seconds 0 must stay 0, so the parser has to tell
  // a given zero from no value.
  for (const Case& c : cases) {
    const ClientOptions o = Parse(c.args);
    EXPECT_EQ(o.status, c.status) << c.args.back();
    EXPECT_DOUBLE_EQ(o.listenSeconds, c.listenSeconds) << c.args.back();
    EXPECT_EQ(o.updateRateMs, 1000u);
  }
}

TEST(CommandLine, UsageErrors) {
  // Numbers need more than a syntax check: 99999999999 is above the 32-bit limit of 4294967295,
  // and nan slips through a test written as `x < low || x > high`.
  const Args cases[] = {
      {},
      {"--status"},                          // no server
      {"P", "Q"},                            // two servers
      {"P", "--bogus"},
      {"P", "--items"},                      // value missing
      {"P", "--items", ","},
      {"P", "--rate", "fast"},
      {"P", "--rate", "-1"},
      {"P", "--rate", "99999999999"},
      {"P", "--seconds", "-1"},
      {"P", "--items", "a", "--seconds", "nan"},
      {"P", "--items", "a", "--seconds", "1e9"},
      {"P", "--seconds", "3"},               // nothing to listen to
      {"P", "--read"},                       // nothing to read
      {"P", "--write", "noequals"},
      {"P", "--write", "=5"},
      {"P", "--sync-write"},
      {"P", "--status=yes"},
      {"P", "--node", ""},
  };
  for (const Args& args : cases) {
    ClientOptions options;
    std::string error;
    // back() on an empty vector is undefined, hence the label for the first case.
    EXPECT_FALSE(ParseCommandLine(args, &options, &error)) << (args.empty() ? "(none)" : args.back());
    EXPECT_FALSE(error.empty());
  }
}

TEST(CommandLine, HelpNeedsNoServer) {
  // A missing server is otherwise an error; the last list shows that help also counts after other
  // options.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"/?"}, Args{"P", "--status", "--help"}}) {
    ClientOptions options;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(args, &options, &error)) << error;
    EXPECT_TRUE(options.help);
  }
  EXPECT_NE(UsageText().find("Exit codes"), std::string::npos);
}

}  // namespace
}  // namespace opccli
