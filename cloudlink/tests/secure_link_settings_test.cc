/*
 * Writes keys into the "DataCentre" section of an ini file in a temporary directory and checks the
 * settings read from it. Reading has a side effect: a clear token is used and, in the same call,
 * replaced in the file by its protected form. The token test therefore writes, reads the settings
 * and then inspects the file, in that order.
 */
#include "cloudlink/secure_link_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cloudlink/tests/temp_dir.h"

namespace cloudlink {
namespace {

class SecureLinkSettingsTest : public ::testing::Test {
 protected:
  // File("") gives the directory with its trailing backslash, so a file name can be appended
  // directly.
  std::wstring Ini() const { return text::ToWide(dir_.File("")) + L"license.ini"; }
  void Write(const wchar_t* key, const wchar_t* value) const {
    WritePrivateProfileStringW(L"DataCentre", key, value, Ini().c_str());
  }
  std::wstring Read(const wchar_t* key) const {
    wchar_t buffer[8192] = {};
    // The default "\x1" marks a key that is absent; a key present with an empty value would read
    // as an empty string.
    GetPrivateProfileStringW(L"DataCentre", key, L"\x1", buffer, 8192, Ini().c_str());
    return buffer;
  }
  std::string FileText() const {
    std::ifstream file(Ini().c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  SecureLinkSettings ReadSettings() const { return ReadSecureLinkSettings(Ini(), text::ToWide(dir_.File(""))); }

  testing::TempDir dir_;
};

TEST_F(SecureLinkSettingsTest, NothingSetIsAPlainLinkWithoutToken) {
  Write(L"Host", L"127.0.0.1");
  const SecureLinkSettings settings = ReadSettings();
  EXPECT_FALSE(settings.secure);
  EXPECT_TRUE(settings.security.caFile.empty());
  EXPECT_TRUE(settings.security.serverName.empty());
  EXPECT_TRUE(settings.security.token.empty());
}

TEST_F(SecureLinkSettingsTest, CaFileResolvesBesideTheProgramUnlessItIsAFullPath) {
  Write(L"Secure", L"1");
  Write(L"CaFile", L"site-ca.pem");
  Write(L"ServerName", L"dc.example.net");
  SecureLinkSettings settings = ReadSettings();
  EXPECT_TRUE(settings.secure);
  EXPECT_EQ(settings.security.caFile, text::ToWide(dir_.File("")) + L"site-ca.pem");
  EXPECT_EQ(settings.security.serverName, "dc.example.net");
  // A path with a drive is taken as it stands, without the program's folder in front.
  Write(L"CaFile", L"D:\\certs\\ca.pem");
  EXPECT_EQ(ReadSettings().security.caFile, L"D:\\certs\\ca.pem");
}

TEST_F(SecureLinkSettingsTest, ClearTokenIsReplacedByItsProtectedFormAndReadsBack) {
  const std::string token = "s3cret-Token_0123456789abcdef";
  Write(L"Token", text::ToWide(token).c_str());
  EXPECT_EQ(ReadSettings().security.token, token);
  // The file no longer holds the token in clear.
  EXPECT_EQ(Read(L"Token"), L"\x1");
  const std::wstring sealed = Read(L"TokenProtected");
  ASSERT_NE(sealed, L"\x1");
  EXPECT_GT(sealed.size(), token.size());
  // Searches the raw bytes, so a copy of the token under another key would be found too.
  EXPECT_EQ(FileText().find(token), std::string::npos);
  // The next start reads it back from the protected form.
  EXPECT_EQ(ReadSettings().security.token, token);
  EXPECT_EQ(UnprotectToken(text::ToNarrow(sealed)), token);
}

TEST_F(SecureLinkSettingsTest, ProtectedTokenThatDoesNotOpenGivesNoToken) {
  // The clear "Token" key is not set, so there is no other source the token could come from.
  Write(L"TokenProtected", L"bm90IGEgcHJvdGVjdGVkIGJsb2I=");
  EXPECT_TRUE(ReadSettings().security.token.empty());
}

}  // namespace
}  // namespace cloudlink
