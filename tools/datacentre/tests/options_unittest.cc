/*
 * Checks how command-line arguments and a configuration file become Options, and which
 * combinations are refused. Parse feeds argument lists to ParseOptions; the file tests call
 * ParseCommandLine with a lambda that supplies the file's text, so they need no file on disk.
 * Refusals are compared with the whole error text, so rewording a message means changing its table
 * entry too.
 */
#include "tools/datacentre/options.h"

#include <gtest/gtest.h>

namespace datacentre {
namespace {

// Lets a test write its arguments as a braced list; the vector lives until ParseOptions returns.
std::optional<Options> Parse(std::vector<std::string_view> arguments, std::string* error) {
  return ParseOptions(arguments, error);
}

TEST(OptionsTest, TakesTheTlsAndAccessOptions) {
  std::string error;
  // Mixes both ways of giving a value, as the next argument and after '='.
  const auto options = Parse({"--tls-cert", "s.pem", "--tls-key=s.key", "--tls-port", "0",
                              "--no-plain", "--access", "a.txt"},
                             &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->tls_certificate_file, "s.pem");
  EXPECT_EQ(options->tls_key_file, "s.key");
  EXPECT_EQ(options->tls_port, 0);
  EXPECT_FALSE(options->plain);
  EXPECT_EQ(options->access_file, "a.txt");

  // No arguments at all is valid and shows the defaults.
  const auto plain = Parse({}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_TRUE(plain->plain);
  EXPECT_TRUE(plain->tls_certificate_file.empty());
  EXPECT_TRUE(plain->access_file.empty());
  EXPECT_FALSE(plain->hash_token);
  // value_or keeps a refused parse from dereferencing an empty optional.
  EXPECT_TRUE(Parse({"--hash-token"}, &error).value_or(Options{}).hash_token) << error;
}

TEST(OptionsTest, RefusesCombinationsThatCannotWork) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* error;
  } const kCases[] = {
      {{"--tls-cert", "s.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", "s.key"}, "--tls-cert and --tls-key go together"},
      {{"--no-plain"}, "--no-plain needs --tls-cert and --tls-key"},
      {{"--access", "a.txt"}, "--access needs --tls-cert and --tls-key"},
      {{"--tls-cert", "", "--tls-key", "s.key"}, "--tls-cert needs a file name"},
      {{"--tls-port", "65536"}, "--tls-port takes a port number 0 to 65535"},
      {{"--no-plain=yes"}, "--no-plain takes no value"},
      {{"--access"}, "--access needs a value"},
  };
  for (const auto& c : kCases) {
    // Fresh for each case, so a message left by an earlier one cannot match.
    std::string error;
    EXPECT_FALSE(Parse(c.arguments, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(OptionsTest, ReadsTheConfigurationFileAndTheCommandLineWins) {
  // Covers a comment, a blank line, indentation, a CR before the newline, and space, tab or '='
  // between name and value.
  const std::string file =
      "# the plant's data centre\n"
      "\n"
      "port 11000\n"
      "  probe-seconds = 7\r\n"
      "control-port\t11001\n"
      "redis 10.0.0.9:6379\n";
  // Records each path asked for, to show when the file is read.
  std::vector<std::string> asked;
  const auto read_file = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    return file;
  };
  std::string error;
  // --port stands before --config, yet 12000 must beat the file's 11000: order does not decide.
  const auto options = ParseCommandLine({"--port", "12000", "--config", "dc.conf"}, read_file, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(asked, std::vector<std::string>{"dc.conf"});
  EXPECT_EQ(options->port, 12000);  // the command line wins
  EXPECT_EQ(options->probe_seconds, 7);
  EXPECT_EQ(options->control_port, 11001);
  EXPECT_EQ(options->redis, "10.0.0.9:6379");
  EXPECT_EQ(options->config_file, "dc.conf");

  const auto without = ParseCommandLine({"--port", "12000"}, read_file, &error);
  ASSERT_TRUE(without) << error;
  // The default; had the file been read, this would be 7.
  EXPECT_EQ(without->probe_seconds, 30);
  EXPECT_EQ(asked.size(), 1u);  // no file named, none read
}

TEST(OptionsTest, RefusesConfigurationFilesThatCannotBeUsed) {
  struct Case {
    // nullopt plays a file that cannot be read.
    std::optional<std::string> file;
    const char* error;
  } const kCases[] = {
      {std::nullopt, "cannot read the configuration file dc.conf"},
      {"port 1\nconfig other.conf\n", "dc.conf, line 2: config is not an option of the file"},
      {"--port 1\n", "dc.conf, line 1: --port is not an option of the file"},
      {"port 1\ncolour blue\n", "with dc.conf: unknown option --colour"},
      {"probe-seconds 0\n", "with dc.conf: --probe-seconds takes 1 to 86400"},
      {"redis localhost\n", "with dc.conf: --redis takes HOST:PORT"},
  };
  for (const auto& c : kCases) {
    std::string error;
    const auto read_file = [&](const std::string&) { return c.file; };
    EXPECT_FALSE(ParseCommandLine({"--config=dc.conf"}, read_file, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace datacentre
