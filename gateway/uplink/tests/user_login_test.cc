// The login command with the real dialog 214, driven from a second thread with window messages
// as a person would drive it, and the settings file beside the program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/opcclient/tests/recording_host.h"
#include "gateway/uplink/tests/uplink_test_support.h"
#include "gateway/uplink/uplink.h"
#include "gateway/uplink/uplink_resource.h"
#include "gateway/uplink/user_login.h"
#include "platform/app/job_pump.h"
#include "platform/text/text_convert.h"

namespace uplink::testing {
namespace {

// Polls for a window of this process until the deadline.
HWND WaitForWindow(const std::function<HWND()>& find) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = find()) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// Once shown: a modal dialog appears only when its queue first runs empty, and a click posted to it
// before then would be handled while nobody could see it.
HWND FindLoginDialog() {
  return WaitForWindow([] {
    HWND window = FindWindowW(L"#32770", L"登录");
    return window && GetDlgItem(window, IDC_LOGIN_FACTORY_CODE) && IsWindowVisible(window) ? window : nullptr;
  });
}

// The message box the dialog owns.
HWND FindMessageBoxOf(HWND dialog) {
  return WaitForWindow([dialog] {
    struct Search {
      HWND owner;
      HWND found;
    } search{dialog, nullptr};
    EnumThreadWindows(GetWindowThreadProcessId(dialog, nullptr), [](HWND window, LPARAM data) -> BOOL {
      auto* s = reinterpret_cast<Search*>(data);
      if (window != s->owner && GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window)) {
        s->found = window;
        return FALSE;
      }
      return TRUE;
    }, reinterpret_cast<LPARAM>(&search));
    return search.found;
  });
}

std::string ControlText(HWND dialog, int id) { return text::GetWindowTextUtf8(GetDlgItem(dialog, id)); }

void Press(HWND dialog, int id) {
  // Posted: the handler may open a modal message box, which a sent message would wait for.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    docHost_.SetDocument(&document_);
    host_.dialog = [](const Credentials& start) { return CUserLogin(start).DoModal(nullptr); };
  }
  void TearDown() override {
    uplink_.reset();
    WSACleanup();
  }

  // Runs the login command while `drive` works the dialog from another thread.
  void LoginWhile(const std::function<void()>& drive) {
    std::thread driver(drive);
    uplink_->Login();
    driver.join();
  }

  std::string Setting(const wchar_t* key) const {
    wchar_t buffer[256] = {};
    GetPrivateProfileStringW(L"RegInfo", key, L"<none>", buffer, 256, directory_.File(kSettingsFileName).c_str());
    return text::ToNarrow(buffer);
  }

  ProgramDirectory directory_;
  opcclient::testing::RecordingHost docHost_;
  opcclient::CKDocument document_{&docHost_, app::RunJobWhileDispatching};
  RecordingUplinkHost host_{document_};
  std::unique_ptr<CUplink> uplink_ = std::make_unique<CUplink>(document_, host_, directory_.path());
};

TEST_F(LoginTest, WhileLoggedInTheCommandOnlySaysSo) {
  host_.dialog = nullptr;  // should the dialog come, it is cancelled at once
  uplink_->socket().state().loggedIn = true;
  uplink_->Login();
  EXPECT_EQ(host_.messages, std::vector<std::string>{kAlreadyLoggedInText});
  EXPECT_TRUE(host_.dialogStarts.empty());
}

TEST_F(LoginTest, CancellingTheFirstLoginLeavesDefaultsAndConnectsNothing) {
  std::string shownCode, shownUser;
  LoginWhile([&] {
    HWND dialog = FindLoginDialog();
    if (!dialog) return;
    shownCode = ControlText(dialog, IDC_LOGIN_FACTORY_CODE);
    shownUser = ControlText(dialog, IDC_LOGIN_USER_NAME);
    Press(dialog, IDCANCEL);
  });
  // The settings file was created with "000000" for both, and those were the start values.
  EXPECT_EQ(Setting(L"FT_CODE"), "000000");
  EXPECT_EQ(Setting(L"USER_NM"), "000000");
  EXPECT_EQ(shownCode, "000000");
  EXPECT_EQ(shownUser, "000000");
  EXPECT_EQ(host_.statuses, std::vector<std::string>{kLoginCancelledText});
  EXPECT_FALSE(uplink_->socket().HasSocket());
  EXPECT_FALSE(uplink_->socket().state().reconnectWanted);
}

TEST_F(LoginTest, TwelveCharacterFactoryCodeIsStoredAsItsFirstNine) {
  directory_.PointSettingsAtDataCentre();
  const std::string typed = (UniqueCode("K") + "ABCDEFGHIJKL").substr(0, 12);
  const std::string kept = typed.substr(0, 9);
  LoginWhile([&] {
    HWND dialog = FindLoginDialog();
    if (!dialog) return;
    text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_FACTORY_CODE), typed);
    text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_USER_NAME), "gw");
    Press(dialog, IDC_LOGIN_CONFIRM);
  });
  EXPECT_EQ(Setting(L"FT_CODE"), kept);
  EXPECT_EQ(Setting(L"USER_NM"), "gw");
  EXPECT_EQ(uplink_->credentials().factoryCode, kept);
  EXPECT_TRUE(uplink_->socket().state().reconnectWanted);
  EXPECT_TRUE(host_.statuses.empty());
  // The connect sequence ran: the login message carries the nine characters.
  ASSERT_TRUE(docHost_.PumpUntil([&] { return uplink_->socket().state().loggedIn; }, 20000));
  EXPECT_EQ(uplink_->senderIdent(), "CL^FT" + kept + "?gw");
  EXPECT_NE(ControlCommand("list\n").find("gateway FT" + kept + "?gw "), std::string::npos);
}

TEST_F(LoginTest, AnEmptyFieldKeepsTheDialogOpenWithAHint) {
  struct Case {
    const char* code;
    const char* user;
  };
  for (const Case& c : {Case{"C1", ""}, Case{"", "gw"}}) {
    std::string boxText;
    bool dialogStayed = false;
    LoginWhile([&] {
      HWND dialog = FindLoginDialog();
      if (!dialog) return;
      text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_FACTORY_CODE), c.code);
      text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_USER_NAME), c.user);
      Press(dialog, IDC_LOGIN_CONFIRM);
      if (HWND box = FindMessageBoxOf(dialog)) {
        boxText = ControlText(box, 0xFFFF);  // the message box's text control
        dialogStayed = IsWindow(dialog) && IsWindowVisible(dialog);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        WaitForWindow([box] { return IsWindow(box) ? nullptr : HWND(1); });
      }
      Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(boxText, kLoginIncompleteText) << c.code << "/" << c.user;
    EXPECT_TRUE(dialogStayed) << c.code << "/" << c.user;
    EXPECT_EQ(host_.statuses.back(), kLoginCancelledText);
    EXPECT_FALSE(uplink_->socket().HasSocket());
    EXPECT_EQ(Setting(L"FT_CODE"), "000000");
  }
}

}  // namespace
}  // namespace uplink::testing
