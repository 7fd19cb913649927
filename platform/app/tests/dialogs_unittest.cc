// The modal dialogs, driven from a second thread as a person would use them: find the dialog of
// the program's thread, fill its fields, press its buttons; the program's thread reads the result.
#include "platform/app/dialogs.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include "platform/app/tests/test_program.h"
#include "platform/text/text_convert.h"
#include "platform/win/replace_file.h"

namespace app::testing {
namespace {

// The first dialog window (class "#32770") of `thread`, waited for with a deadline.
HWND WaitForDialog(DWORD thread, DWORD deadlineMs = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND found = nullptr;
    // The callback captures nothing, so the result travels through `lParam`. TRUE goes on to the
    // next window and FALSE stops at the first match.
    EnumThreadWindows(
        thread,
        [](HWND hwnd, LPARAM lParam) -> BOOL {
          wchar_t name[16] = {};
          GetClassNameW(hwnd, name, 16);
          // A dialog exists for a moment before it is shown; skipping hidden ones keeps the driver
          // from acting on it too early.
          if (wcscmp(name, L"#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
          *reinterpret_cast<HWND*>(lParam) = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32. At the deadline the result is null.
    if (found || GetTickCount() - start > deadlineMs) return found;
    Sleep(20);  // polling for a window of another thread: nothing to wait on
  }
}

// Runs `drive` on a thread of its own against the dialog that `open` shows on this thread.
template <class Result>
Result WithDriver(const std::function<void(HWND dialog)>& drive, const std::function<Result()>& open) {
  // Taken before the driver starts, since inside the driver the same call would name the driver's
  // thread.
  const DWORD self = GetCurrentThreadId();
  std::thread driver([&] {
    HWND dialog = WaitForDialog(self);
    // With no dialog by the deadline `drive` is skipped, and the test fails by its expectations if
    // `open` returns.
    if (dialog) drive(dialog);
  });
  // Blocks in the dialog's own message loop until the driver has closed it; that loop also answers
  // the driver's sent messages.
  Result result = open();
  // The driver uses locals of this function and of the test by reference, so it has to end before
  // they go.
  driver.join();
  return result;
}

TEST(DialogsTest, AMessageBoxGivesTheButtonPressedAndShowsItsText) {
  std::string shown;
  const int answer = WithDriver<int>(
      [&](HWND dialog) {
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM lParam) -> BOOL {
              const std::string text = text::GetWindowTextUtf8(child);
              // The text is one of several child windows, so it is recognised by part of its
              // wording; the whole is compared at the end.
              if (text.find("是否继续") != std::string::npos) *reinterpret_cast<std::string*>(lParam) = text;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&shown));
        // Posted, so that the driver does not wait on a dialog that is closing.
        PostMessageW(dialog, WM_COMMAND, IDNO, 0);
      },
      [] { return ShowMessageBox(nullptr, "会覆盖以前OPC的配置文件\n 是否继续？", "Ferrow", MB_YESNO); });
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(shown, "会覆盖以前OPC的配置文件\n 是否继续？");
}

TEST(DialogsTest, TheFilterTakesBarsAsSeparators) {
  // The length is given because the text holds nulls, at the first of which a plain literal would
  // end. The four parts with their nulls take 22 + 6 + 16 + 4 = 48 characters, and two closing
  // nulls make 50.
  EXPECT_EQ(FileDialogFilter("Project Files (*.upt)|*.upt|All files (*.*)|*.*|"),
            std::wstring(L"Project Files (*.upt)\0*.upt\0All files (*.*)\0*.*\0\0\0", 50));
}

// Puts `initial` into the field when the page is made and takes the field back into `applied`.
// `applied` stays empty until OnApply has run, which the cancel test relies on.
class PageWithField : public PropertyPage {
 public:
  PageWithField() : PropertyPage(100) {}
  void OnInitDialog() override { text::SetWindowTextUtf8(GetDlgItem(hwnd(), 1000), initial); }
  bool OnApply() override {
    applied = text::GetWindowTextUtf8(GetDlgItem(hwnd(), 1000));
    return !applied.empty();
  }
  std::string initial;
  std::string applied;
};

TEST(DialogsTest, APropertySheetFillsItsPageAndAppliesItOnOk) {
  PageWithField page;
  page.initial = "Ferrow.PlantSimulator";
  std::string seen;
  const INT_PTR result = WithDriver<INT_PTR>(
      [&](HWND sheet) {
        HWND pageWindow = nullptr;
        // The sheet can be found before its page exists, so this asks up to 500 times, 20 ms
        // apart: about ten seconds.
        for (int i = 0; i < 500 && !pageWindow; ++i, Sleep(20))
          pageWindow = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        HWND field = GetDlgItem(pageWindow, 1000);
        seen = text::GetWindowTextUtf8(field);
        // Sent, so the new text is in the field before the OK posted next is handled.
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"工厂.服务器"));
        PostMessageW(sheet, WM_COMMAND, IDOK, 0);
      },
      [&] {
        PropertySheetDialog sheet("属性");
        sheet.AddPage(&page);
        return sheet.DoModal(nullptr);
      });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen, "Ferrow.PlantSimulator");
  EXPECT_EQ(page.applied, "工厂.服务器");
}

TEST(DialogsTest, CancelLeavesThePageUnapplied) {
  PageWithField page;
  page.initial = "x";
  // Had the page been applied after all, `applied` would hold the "x" it was filled with.
  const INT_PTR result = WithDriver<INT_PTR>([](HWND sheet) { PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0); },
                                             [&] {
                                               PropertySheetDialog sheet("属性");
                                               sheet.AddPage(&page);
                                               return sheet.DoModal(nullptr);
                                             });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(page.applied, "");
}

TEST(DialogsTest, TheOpenCommandOpensTheChosenFileAndKeepsItsFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process identifier keeps runs at the same time apart, and the Chinese name takes the path
  // through the text conversions.
  const std::wstring folder = std::wstring(temp) + L"工程 " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring project = folder + L"\\plant.upt";
  ASSERT_TRUE(win::WriteFileReplacing(project, "project"));
  const std::wstring ini = std::wstring(temp) + L"open_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini";

  TestProgram program;
  program.app.UseIniSettings(ini);
  program.app.UseRecentFiles(4);
  program.app.SetOpenDialog({{"Project Files (*.upt)|*.upt|All files (*.*)|*.*|", "utp"}, "Paths", "Open File"});
  ASSERT_TRUE(program.app.ProcessCommandLine({}));
  const bool opened = WithDriver<bool>(
      [&](HWND dialog) {
        // The file name field is `cmb13` in one form of the dialog and `edt1` in another, so the
        // path is given to both.
        SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(project.c_str()));
        SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(project.c_str()));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      },
      [&] {
        // Returns only after the dialog has closed and the command is done, so the document can be
        // asked right away.
        SendMessageW(program.frame()->hwnd(), WM_COMMAND, kCommandFileOpen, 0);
        return !program.document()->opened.empty();
      });
  EXPECT_TRUE(opened);
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(program.document()->opened.size(), 1u);
  EXPECT_EQ(program.document()->opened[0], project);
  EXPECT_EQ(program.app.recentFiles()->Files().front(), project);
  // The folder is kept without the file name and without a trailing backslash.
  EXPECT_EQ(program.app.settings().GetString("Paths", "Open File", ""), text::ToNarrow(folder));

  // The file goes first: RemoveDirectoryW removes only an empty folder.
  DeleteFileW(project.c_str());
  RemoveDirectoryW(folder.c_str());
  DeleteFileW(ini.c_str());
}

}  // namespace
}  // namespace app::testing
