// The real Ferrow.exe of this build, started by the tests and driven through window messages as a
// person (or a second start) would: single instance, hiding and showing, the hot key, the complete
// exit, the placement from the settings store, the login settings file and the command line, and
// the project of the plant simulator with its live values.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <dlgs.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testbed/child_process.h"
#include "platform/testbed/remote_controls.h"
#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"
#include "tools/plantsim/testing/plant_process.h"

namespace shell::testing {
namespace {

constexpr wchar_t kMainWindowClass[] = L"_Ferrow_BML";
constexpr UINT kExitCompletely = 32834;
constexpr wchar_t kSettingsKey[] = L"Software\\Tolman\\Ferrow";

std::wstring FerrowExe() { return testbed::ProgramDirectory() + L"\\Ferrow.exe"; }

bool WaitFor(const std::function<bool()>& done, DWORD deadlineMs = 20000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > deadlineMs) return false;
    Sleep(20);  // polling another process's window: nothing to wait on
  }
  return true;
}

HWND MainWindow() { return FindWindowW(kMainWindowClass, nullptr); }

int MainWindowCount() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM counter) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        if (wcscmp(name, kMainWindowClass) == 0) ++*reinterpret_cast<int*>(counter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

bool IsTopmost(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

class FerrowProgramTest : public ::testing::Test {
 protected:
  // The prefix's desktop process starts with the first window of the session and ends some time
  // after the last one. Started by a gateway, it would inherit the gateway's output pipe and keep
  // it open after the gateway's end; a window of the test's own, kept for the whole suite, makes
  // the test start it and keeps it up.
  static void SetUpTestSuite() {
    desktopKeeper_.reset(CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr));
  }
  static void TearDownTestSuite() { desktopKeeper_.reset(); }

  void SetUp() override { ASSERT_EQ(MainWindow(), nullptr) << "a gateway of an earlier test still runs"; }

  void TearDown() override {
    // Whatever a failed test left running leaves by the complete exit.
    if (HWND window = MainWindow()) {
      PostMessageW(window, WM_COMMAND, kExitCompletely, 0);
      WaitFor([] { return MainWindow() == nullptr; });
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Main Window").c_str());
  }

  // Starts the gateway and waits for its window to be shown.
  HWND Start(testbed::ChildProcess& gateway, const std::vector<std::string>& arguments = {}) {
    testbed::ChildOptions options;
    options.pipedInput = false;
    if (!gateway.Start(FerrowExe(), arguments, options)) return nullptr;
    HWND window = nullptr;
    WaitFor([&] { return (window = MainWindow()) != nullptr && IsWindowVisible(window); });
    return window;
  }

  // The complete exit; true when the program ended with 0.
  static bool ExitCompletely(testbed::ChildProcess& gateway, HWND window) {
    PostMessageW(window, WM_COMMAND, kExitCompletely, 0);
    return gateway.WaitForExit(20000) && gateway.ExitCode() == 0;
  }

  static win::ScopedWindow desktopKeeper_;
};

win::ScopedWindow FerrowProgramTest::desktopKeeper_;

TEST_F(FerrowProgramTest, ItShowsItsWindowMakesTheLoginFileAndEndsByTheCompleteExit) {
  const std::wstring settingsFile = testbed::ProgramDirectory() + L"\\ferrow.ini";
  DeleteFileW(settingsFile.c_str());
  testbed::ChildProcess gateway;
  HWND window = Start(gateway);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(text::GetWindowTextUtf8(window), "Ferrow-----工业通用云OPC系统");
  // The program writes the keys one after the other: the file may stand with the first alone.
  auto read = [&](const wchar_t* key) {
    wchar_t value[32] = {};
    GetPrivateProfileStringW(L"RegInfo", key, L"", value, 32, settingsFile.c_str());
    return std::wstring(value);
  };
  WaitFor([&] { return !read(L"USER_NM").empty(); });
  for (const wchar_t* key : {L"FT_CODE", L"USER_NM"}) EXPECT_EQ(read(key), L"000000") << text::ToNarrow(key);
  EXPECT_TRUE(ExitCompletely(gateway, window));
  EXPECT_EQ(MainWindow(), nullptr);
}

TEST_F(FerrowProgramTest, ASecondStartBringsTheFirstWindowForwardInItsNormalSizeAndEnds) {
  testbed::ChildProcess first;
  HWND window = Start(first);
  ASSERT_NE(window, nullptr);
  const std::pair<const char*, std::function<void()>> away[] = {
      {"minimized", [&] { ShowWindow(window, SW_MINIMIZE); }},
      {"hidden", [&] { PostMessageW(window, WM_CLOSE, 0, 0); }}};
  for (const auto& [how, putAway] : away) {
    SCOPED_TRACE(how);
    putAway();
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) || !IsWindowVisible(window); }));
    testbed::ChildProcess second;
    testbed::ChildOptions options;
    options.pipedInput = false;
    ASSERT_TRUE(second.Start(FerrowExe(), L"", options));
    ASSERT_TRUE(second.WaitForExit(20000));
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) && !IsIconic(window); }));
    EXPECT_EQ(MainWindowCount(), 1);
    EXPECT_TRUE(first.Running());
  }
  EXPECT_TRUE(ExitCompletely(first, window));
}

TEST_F(FerrowProgramTest, ASecondStartWhileTheFirstHoldsTheMutexWithoutAWindowEndsSilently) {
  // This test is the first gateway, between taking the mutex and making its window.
  win::ScopedHandle mutex(CreateMutexW(nullptr, TRUE, L"_Pemblex"));
  ASSERT_TRUE(mutex);
  testbed::ChildProcess second;
  testbed::ChildOptions options;
  options.pipedInput = false;
  ASSERT_TRUE(second.Start(FerrowExe(), L"", options));
  EXPECT_TRUE(second.WaitForExit(20000));  // a message box would keep it running
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_EQ(MainWindow(), nullptr);
  ReleaseMutex(mutex.get());
}

TEST_F(FerrowProgramTest, ClosingOnlyHidesTheWindowAndTheHotKeyBringsItBackTopmost) {
  testbed::ChildProcess gateway;
  HWND window = Start(gateway);
  ASSERT_NE(window, nullptr);
  // The gateway holds Ctrl+P: no other program gets it.
  EXPECT_FALSE(RegisterHotKey(nullptr, 0x7001, MOD_CONTROL, 'P'));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(window); }));
  EXPECT_TRUE(gateway.Running());
  const ATOM hotKey = GlobalFindAtomW(L"myHotKey");
  ASSERT_NE(hotKey, 0);
  PostMessageW(window, WM_HOTKEY, hotKey, MAKELPARAM(MOD_CONTROL, 'P'));
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) && IsTopmost(window); }));
  EXPECT_TRUE(ExitCompletely(gateway, window));
  // Its end gives the hot key back.
  EXPECT_TRUE(RegisterHotKey(nullptr, 0x7001, MOD_CONTROL, 'P'));
  UnregisterHotKey(nullptr, 0x7001);
}

TEST_F(FerrowProgramTest, TheWindowIsPlacedFromTheUsersSettingsOfTheProduct) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Main Window").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  win::ScopedRegistryKey placement(key);
  const std::pair<const wchar_t*, DWORD> values[] = {{L"x", 33}, {L"y", 44}};
  for (const auto& [name, value] : values)
    RegSetValueExW(placement.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  placement.reset();
  testbed::ChildProcess gateway;
  HWND window = Start(gateway);
  ASSERT_NE(window, nullptr);
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 33);
  EXPECT_EQ(rect.top, 44);
  // The fixed size, as far as the screen lets a window grow.
  EXPECT_EQ(rect.right - rect.left, std::min(900, GetSystemMetrics(SM_CXMAXTRACK)));
  EXPECT_EQ(rect.bottom - rect.top, std::min(800, GetSystemMetrics(SM_CYMAXTRACK)));
  EXPECT_TRUE(ExitCompletely(gateway, window));
}

TEST_F(FerrowProgramTest, AProjectFileOnTheCommandLineIsOpenedAndAnUnreadableOneEndsTheStart) {
  const std::wstring project = testbed::ProgramDirectory() + L"\\command_line_project.upt";
  {
    win::ScopedHandle file(CreateFileW(project.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const DWORD noServers = 0;
    DWORD written = 0;
    WriteFile(file.get(), &noServers, sizeof noServers, &written, nullptr);
  }

  testbed::ChildProcess gateway;
  HWND window = Start(gateway, {text::ToNarrow(project)});
  ASSERT_NE(window, nullptr);
  wchar_t recent[MAX_PATH] = {};
  DWORD size = sizeof recent;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Recent File List").c_str(), L"File1",
                         RRF_RT_REG_SZ, nullptr, recent, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(recent), project);
  EXPECT_TRUE(ExitCompletely(gateway, window));

  testbed::ChildProcess unreadable;
  testbed::ChildOptions options;
  options.pipedInput = false;
  ASSERT_TRUE(unreadable.Start(FerrowExe(), {text::ToNarrow(project + L".missing")}, options));
  EXPECT_TRUE(unreadable.WaitForExit(20000));
  EXPECT_NE(unreadable.ExitCode(), 0);
  EXPECT_EQ(MainWindow(), nullptr);
  DeleteFileW(project.c_str());
}

// The gateway project of the plant simulator, written by PlantProject.exe.
std::wstring WritePlantProject(const std::wstring& name) {
  const std::wstring path = testbed::ProgramDirectory() + L"\\" + name;
  if (testbed::ChildProcess::Run(testbed::WindowsPath(PLANTPROJECT_EXE), testbed::QuoteArgument(path)) != 0) return {};
  return path;
}

// The modal dialog of the gateway's process, waited for.
HWND WaitForDialogOf(HWND owner) {
  DWORD ownerProcess = 0;
  GetWindowThreadProcessId(owner, &ownerProcess);
  HWND dialog = nullptr;
  WaitFor([&] {
    for (HWND window = FindWindowW(L"#32770", nullptr); window; window = FindWindowExW(nullptr, window, L"#32770", nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      if (process == ownerProcess && IsWindowVisible(window)) return (dialog = window) != nullptr;
    }
    return false;
  });
  return dialog;
}

class PlantProjectTest : public FerrowProgramTest {
 protected:
  void SetUp() override {
    FerrowProgramTest::SetUp();
    ASSERT_TRUE(plant_.Start(200));
    project_ = WritePlantProject(L"plant_project_test.upt");
    ASSERT_FALSE(project_.empty());
  }
  void TearDown() override {
    FerrowProgramTest::TearDown();
    DeleteFileW(project_.c_str());
  }

  // The item list's rows (item ID, name, type, value, timestamp, quality) once there are `count`
  // and the first has a good value. The set point has none until a client writes it: it stays bad.
  static std::vector<std::vector<std::string>> LiveRows(HWND list, size_t count) {
    std::vector<std::vector<std::string>> rows;
    WaitFor([&] {
      rows = testbed::ListRows(list, 6);
      return rows.size() == count && rows[0][5] == "Good";
    });
    return rows;
  }

  plantsim::testing::PlantProcess plant_;
  std::wstring project_;
};

TEST_F(PlantProjectTest, SelectingAGroupShowsItsLiveItemsAndSelectingTheServerEmptiesTheList) {
  testbed::ChildProcess gateway;
  HWND window = Start(gateway, {text::ToNarrow(project_)});
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_COMMAND, 183, 0);  // "配置"
  HWND tree = testbed::FindDescendant(window, L"SysTreeView32");
  HWND items = testbed::FindDescendant(window, L"SysListView32", 0);
  ASSERT_TRUE(tree && items);

  HTREEITEM line1 = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (line1 = testbed::FindTreeRow(tree, {"Ferrow.PlantSimulator", "Line1"})) != nullptr; }));
  ASSERT_NE(testbed::FindTreeRow(tree, {"Ferrow.PlantSimulator", "车间"}), nullptr);
  ASSERT_TRUE(testbed::SelectTreeRow(tree, line1));
  std::vector<std::vector<std::string>> rows = LiveRows(items, 6);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Plant\\Line1\\Temperature");
  EXPECT_EQ(rows[0][5], "Good");
  EXPECT_EQ(rows[3][2], "Boolean");
  EXPECT_EQ(rows[5][5], "Bad");  // the set point: no client has written it
  // The counter moves: a later look at the list shows another value.
  const std::string counter = rows[2][3];
  EXPECT_TRUE(WaitFor([&] { return testbed::ListCell(items, 2, 3) != counter; }));

  HTREEITEM workshop = testbed::FindTreeRow(tree, {"Ferrow.PlantSimulator", "车间"});
  ASSERT_TRUE(testbed::SelectTreeRow(tree, workshop));
  rows = LiveRows(items, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][5], "Good");
  EXPECT_EQ(rows[0][0], "Plant\\车间\\温度");

  ASSERT_TRUE(testbed::SelectTreeRow(tree, testbed::FindTreeRow(tree, {"Ferrow.PlantSimulator"})));
  EXPECT_TRUE(WaitFor([&] { return testbed::ListRowCount(items) == 0; }));
  EXPECT_TRUE(ExitCompletely(gateway, window));
}

TEST_F(PlantProjectTest, TheOpenDialogOpensThePlantProjectAndConnectsIt) {
  testbed::ChildProcess gateway;
  HWND window = Start(gateway);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_COMMAND, 57601, 0);  // File Open (Ctrl+O)
  HWND dialog = WaitForDialogOf(window);
  ASSERT_NE(dialog, nullptr);
  // Typed into the file name box, then "Open".
  HWND name = GetDlgItem(dialog, cmb13) ? GetDlgItem(dialog, cmb13) : GetDlgItem(dialog, edt1);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(project_.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);

  SendMessageW(window, WM_COMMAND, 183, 0);
  HWND tree = testbed::FindDescendant(window, L"SysTreeView32");
  HTREEITEM line2 = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (line2 = testbed::FindTreeRow(tree, {"Ferrow.PlantSimulator", "Line2"})) != nullptr; }));
  ASSERT_TRUE(testbed::SelectTreeRow(tree, line2));
  HWND items = testbed::FindDescendant(window, L"SysListView32", 0);
  const std::vector<std::vector<std::string>> rows = LiveRows(items, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "Good");
  wchar_t recent[MAX_PATH] = {};
  DWORD size = sizeof recent;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Recent File List").c_str(), L"File1",
                         RRF_RT_REG_SZ, nullptr, recent, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(recent), project_);
  EXPECT_TRUE(ExitCompletely(gateway, window));
}

// Signals the plant simulator's Unix process, found by the identity on its command line: stopped,
// every call into it waits for ever, as with a server that hangs.
void SignalPlant(const std::wstring& progId, const wchar_t* signal) {
  std::wstring line = L"pkill -" + std::wstring(signal) + L" -f " + progId;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(L"Z:\\usr\\bin\\pkill", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
}

// The gateway's event log (the second list of its window), a line per event, for failure messages.
std::string EventLogText(HWND window) {
  HWND log = testbed::FindDescendant(window, L"SysListView32", 1);
  std::string text;
  if (log) {
    for (const auto& row : testbed::ListRows(log, 3)) text += (row.size() == 3 ? row[2] : std::string()) + "\n";
  }
  return text;
}

// The gateway's event log holds a line containing `text`.
bool EventLogHas(HWND window, const std::string& text) {
  HWND log = testbed::FindDescendant(window, L"SysListView32", 1);
  if (!log) return false;
  for (const auto& row : testbed::ListRows(log, 3)) {
    if (row.size() == 3 && row[2].find(text) != std::string::npos) return true;
  }
  return false;
}

class HungServerTest : public FerrowProgramTest {
 protected:
  void SetUp() override {
    FerrowProgramTest::SetUp();
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    wchar_t clsid[40] = {};
    StringFromGUID2(guid, clsid, 40);
    // A fresh identity each run: it names the simulator's process for the signals.
    progId_ = L"Ferrow.HungPlant" + std::wstring(clsid + 1, 8);
    const std::wstring identity = L" /progid:" + progId_ + L" /clsid:" + clsid;
    ASSERT_TRUE(plant_.Start(200, {}, identity));
    // The start-up project of the program's folder, and a watchdog limit of 10 s.
    const std::wstring project = testbed::ProgramDirectory() + L"\\OPCtagCfg.upt";
    ASSERT_EQ(testbed::ChildProcess::Run(testbed::WindowsPath(PLANTPROJECT_EXE), testbed::QuoteArgument(project) + identity),
              0);
    WritePrivateProfileStringW(L"Watchdog", L"HangSeconds", L"10", Settings().c_str());
  }
  void TearDown() override {
    SignalPlant(progId_, L"CONT");
    FerrowProgramTest::TearDown();
    WritePrivateProfileStringW(L"Watchdog", nullptr, nullptr, Settings().c_str());
    DeleteFileW((testbed::ProgramDirectory() + L"\\OPCtagCfg.upt").c_str());
  }
  static std::wstring Settings() { return testbed::ProgramDirectory() + L"\\ferrow.ini"; }

  plantsim::testing::PlantProcess plant_;
  std::wstring progId_;
};

TEST_F(HungServerTest, AServerCallThatNeverReturnsRestartsTheGatewayWhichSaysWhyAndConnectsAgain) {
  testbed::ChildProcess gateway;
  HWND window = Start(gateway);
  ASSERT_NE(window, nullptr);
  // The first supervision tick opens the start-up project and connects its groups.
  for (const char* group : {"'Line1'", "'Line2'", "'车间'"}) {
    ASSERT_TRUE(WaitFor([&] { return EventLogHas(window, std::string("items to group ") + group); }, 60000)) << group;
  }

  // The next liveness check calls into the stopped server from the window's thread.
  SignalPlant(progId_, L"STOP");
  ASSERT_TRUE(gateway.WaitForExit(90000));
  EXPECT_EQ(gateway.ExitCode(), 3);
  SignalPlant(progId_, L"CONT");

  HWND restarted = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    restarted = MainWindow();
    return restarted != nullptr && IsWindowVisible(restarted);
  }));
  EXPECT_NE(restarted, window);
  EXPECT_TRUE(WaitFor([&] { return EventLogHas(restarted, "The gateway was restarted because the window did not answer for 1"); }));
  // The server answers again: the new instance opens its start-up project and connects.
  EXPECT_TRUE(WaitFor([&] { return EventLogHas(restarted, "Added 6 items to group 'Line1'"); }, 60000))
      << EventLogText(restarted);
}

}  // namespace
}  // namespace shell::testing
