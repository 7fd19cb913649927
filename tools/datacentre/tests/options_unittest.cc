#include "tools/datacentre/options.h"

#include <gtest/gtest.h>

namespace datacentre {
namespace {

std::optional<Options> Parse(std::vector<std::string_view> arguments, std::string* error) {
  return ParseOptions(arguments, error);
}

TEST(OptionsTest, TakesTheTlsAndAccessOptions) {
  std::string error;
  const auto options = Parse({"--tls-cert", "s.pem", "--tls-key=s.key", "--tls-port", "0",
                              "--no-plain", "--access", "a.txt"},
                             &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->tls_certificate_file, "s.pem");
  EXPECT_EQ(options->tls_key_file, "s.key");
  EXPECT_EQ(options->tls_port, 0);
  EXPECT_FALSE(options->plain);
  EXPECT_EQ(options->access_file, "a.txt");

  const auto plain = Parse({}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_TRUE(plain->plain);
  EXPECT_TRUE(plain->tls_certificate_file.empty());
  EXPECT_TRUE(plain->access_file.empty());
  EXPECT_FALSE(plain->hash_token);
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
    std::string error;
    EXPECT_FALSE(Parse(c.arguments, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace datacentre
