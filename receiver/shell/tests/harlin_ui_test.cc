// Harlin.exe driven through its windows like a person would: the login dialog, the group tree and
// the tag list, the single instance. No data centre: a login's connect attempt just fails.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>

#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/hash_table_file.h"
#include "platform/testbed/remote_controls.h"
#include "platform/text/text_convert.h"
#include "receiver/shell/tests/harlin_site.h"
#include "receiver/tagstore/core/tag_value.h"

namespace harlin::testing {
namespace {

using cloudlink::testing::FakeProject;
using std::chrono::milliseconds;

// FindDialog compares the whole title, so this must equal the dialog's caption character for
// character.
constexpr wchar_t kLoginCaption[] = L"数据中心工厂创建";

// Two connections: "Plant.Sim" with three items, "Boiler" with one.
FakeProject TwoConnections() {
  // The group names and tag rows expected by the tests below follow from this project, including
  // their order, so a change here has to be carried into them.
  FakeProject project;
  auto& plant = project.AddServer("Plant.Sim", true);
  auto& items = cloudlink::testing::AddGroup(plant).items;
  // The last two arguments are quality and VARIANT type: 4 is VT_R4, 8 VT_BSTR, 11 VT_BOOL and 5
  // VT_R8. The quality of 192 is not what the list shows at first; before data arrive the tests
  // expect quality 0.
  items.emplace_back("Line1.Temp", "", 192, 4);
  items.emplace_back("Line1.Name", "", 192, 8);
  items.emplace_back("Alarm", "", 192, 11);
  auto& boiler = project.AddServer("Boiler", true);
  cloudlink::testing::AddGroup(boiler).items.emplace_back("Drum.Level", "", 192, 5);
  return project;
}

// WM_GETTEXT and WM_SETTEXT are carried across processes; GetWindowText of another process's
// edit control gives only its creation text.
std::string EditText(HWND dialog, int id) {
  wchar_t buffer[256] = {};
  SendMessageW(GetDlgItem(dialog, id), WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
  return text::ToNarrow(buffer);
}
void SetEditText(HWND dialog, int id, const std::string& value) {
  // The converted text is a temporary that lives until the end of this statement. SendMessageW
  // returns only after the control has taken it, so the pointer stays valid long enough.
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text::ToWide(value).c_str()));
}

class HarlinUiTest : public ::testing::Test {
 protected:
  // An ASSERT leaves only the function it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on without a receiver. Both files are
  // written before the start so that the program finds them when it comes up.
  void StartWith(const SiteSettings& settings) {
    if (settings.writeLoginFile) site_.WriteLoginFile(settings);
    ASSERT_TRUE(site_.WriteHashTable(TwoConnections()));
    ASSERT_TRUE(site_.Start());
    ASSERT_NE(site_.MainWindow(), nullptr) << site_.process().Output();
  }
  HWND OpenLoginDialog() {
    // Posted, not sent: a modal dialog runs its own message loop, and a sent command could hold
    // the test until the dialog is closed.
    PostMessageW(site_.MainWindow(), WM_COMMAND, 110, 0);
    return FindDialog(kLoginCaption);
  }
  HWND StatusBar() { return testbed::FindDescendant(site_.MainWindow(), STATUSCLASSNAMEW); }

  // The running test's name becomes part of the folder name, so each test of this fixture starts
  // with a folder of its own.
  HarlinSite site_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(HarlinUiTest, FirstLoginOffersDefaultsAndKeepsTheConfirmedValues) {
  ASSERT_NO_FATAL_FAILURE(StartWith({.writeLoginFile = false}));
  // SiteSettings has the same default values as the dialog is expected to offer. Only without a
  // login file is it certain that they come from the program.
  ASSERT_EQ(GetFileAttributesW(site_.LoginFile().c_str()), INVALID_FILE_ATTRIBUTES);
  HWND dialog = OpenLoginDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(EditText(dialog, 121), "00000");
  EXPECT_EQ(EditText(dialog, 122), "Tavish");
  // Longer than the hints allow: taken as typed.
  SetEditText(dialog, 121, "1234567890AB");
  SetEditText(dialog, 122, "remote site 7");
  SendMessageW(GetDlgItem(dialog, 123), BM_CLICK, 0, 0);
  // The dialog's end and the stored value are awaited separately, because the file may be written
  // only after the window is gone.
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(dialog); }, milliseconds(10000)));
  EXPECT_TRUE(PumpUntil([&] { return site_.ReadLogin(L"FT_tempLns") == "1234567890AB"; }, milliseconds(10000)))
      << site_.ReadLogin(L"FT_tempLns");
  EXPECT_EQ(site_.ReadLogin(L"FT_user"), "remote site 7");

  // The next login offers what was confirmed.
  dialog = OpenLoginDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(EditText(dialog, 121), "1234567890AB");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
}

TEST_F(HarlinUiTest, CancelledLoginShowsThatNoLinkWasMade) {
  ASSERT_NO_FATAL_FAILURE(StartWith({.centreCode = "42", .userName = "north"}));
  HWND status = StatusBar();
  ASSERT_NE(status, nullptr);
  // The failure text must not be there yet, or finding it after the cancel would prove nothing.
  EXPECT_NE(testbed::StatusPaneText(status, 1), "登录失败:不能建立连接");
  HWND dialog = OpenLoginDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(EditText(dialog, 121), "42");
  EXPECT_EQ(EditText(dialog, 122), "north");
  // A value that differs from the stored "42", so that the check at the end can tell whether the
  // cancelled dialog was saved.
  SetEditText(dialog, 121, "99");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return testbed::StatusPaneText(status, 1) == "登录失败:不能建立连接"; },
                        milliseconds(10000)))
      << testbed::StatusPaneText(status, 1);
  EXPECT_EQ(site_.ReadLogin(L"FT_tempLns"), "42");  // a cancelled dialog keeps nothing
}

TEST_F(HarlinUiTest, TreeShowsTheGroupsAndTheListTheSelectedGroupsTags) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  HWND tree = testbed::FindDescendant(site_.MainWindow(), WC_TREEVIEWW);
  HWND list = testbed::FindDescendant(site_.MainWindow(), WC_LISTVIEWW);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(list, nullptr);

  HTREEITEM root = testbed::TreeChild(tree, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(testbed::TreeText(tree, root), "QUILLET_PEMBLE_GARRICK_TAVISH");
  EXPECT_EQ(testbed::TreeImage(tree, root), 0);
  // No sibling beside the root: every group has to hang below this one row.
  EXPECT_EQ(testbed::TreeNextSibling(tree, root), nullptr);
  std::vector<std::pair<std::string, int>> groups;
  for (HTREEITEM row = testbed::TreeChild(tree, root); row; row = testbed::TreeNextSibling(tree, row))
    groups.emplace_back(testbed::TreeText(tree, row), testbed::TreeImage(tree, row));
  // Pairs of group name and image index, in the order of the project. The dot of "Plant.Sim"
  // appears as an underscore, and 7 is the image expected while a group has no data.
  const std::vector<std::pair<std::string, int>> noData = {{"Plant_Sim", 7}, {"Boiler", 7}};
  EXPECT_EQ(groups, noData);

  const char* const headings[] = {"变量名称", "数值", "类型", "质量代码", "长变量名"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(testbed::ListColumnText(list, i), headings[i]) << i;
  EXPECT_EQ(testbed::ListRowCount(list), 0);  // nothing selected yet

  ASSERT_TRUE(testbed::SelectTreeRow(tree, testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Plant_Sim"})));
  // The list belongs to another process and may fill after the selection has returned, so its row
  // count is awaited before the cells are read.
  ASSERT_TRUE(PumpUntil([&] { return testbed::ListRowCount(list) == 3; }, milliseconds(5000)));
  // Columns follow the headings above. The first holds the part after the last dot and the fifth
  // the full name, so "Line1.Temp" gives "Temp" and "Line1.Temp", while "Alarm", having no dot, is
  // the same in both.
  const std::vector<std::vector<std::string>> rows = {
      {"Temp", "", tagstore::TypeName(4), tagstore::QualityText(0), "Line1.Temp"},
      {"Name", "", tagstore::TypeName(8), tagstore::QualityText(0), "Line1.Name"},
      {"Alarm", "", tagstore::TypeName(11), tagstore::QualityText(0), "Alarm"}};
  EXPECT_EQ(testbed::ListRows(list, 5), rows);
  EXPECT_EQ(testbed::ListImage(list, 0), 1);  // no data yet

  ASSERT_TRUE(testbed::SelectTreeRow(tree, testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Boiler"})));
  ASSERT_TRUE(PumpUntil([&] { return testbed::ListRowCount(list) == 1; }, milliseconds(5000)));
  // Columns count from 0, so 4 is the long name.
  EXPECT_EQ(testbed::ListCell(list, 0, 4), "Drum.Level");
  // The root names no group: the list empties.
  ASSERT_TRUE(testbed::SelectTreeRow(tree, root));
  EXPECT_TRUE(PumpUntil([&] { return testbed::ListRowCount(list) == 0; }, milliseconds(5000)));
}

TEST_F(HarlinUiTest, WithoutHashTableFileTheTreeHasOnlyItsRootAndTheFileIsCreated) {
  // StartWith is not used here because it would write the hash-table file whose absence is being
  // tested.
  site_.WriteLoginFile({});
  ASSERT_TRUE(site_.Start());
  HWND window = site_.MainWindow();
  ASSERT_NE(window, nullptr);
  HWND tree = testbed::FindDescendant(window, WC_TREEVIEWW);
  HTREEITEM root = testbed::TreeChild(tree, nullptr);
  EXPECT_EQ(testbed::TreeText(tree, root), "QUILLET_PEMBLE_GARRICK_TAVISH");
  EXPECT_EQ(testbed::TreeChild(tree, root), nullptr);
  // The test wrote no such file and the site's constructor deletes a leftover one, so its presence
  // shows that the receiver created it.
  EXPECT_NE(GetFileAttributesW(site_.HashTableFile().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HarlinUiTest, SecondStartBringsTheFirstForwardAndEndsWithoutLoadingDrumlin) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  HWND first = site_.MainWindow();
  // Hiding the first window gives the later visibility check its meaning: only the second start
  // can have shown it again.
  PostMessageW(first, WM_CLOSE, 0, 0);  // hidden, still running
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(first); }, milliseconds(10000)));

  // No Drumlin.dll beside the second copy: loading it would stop that start at a message box.
  HarlinSite second("second", false);
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.process().WaitForExit(20000)) << "the second start did not end";
  EXPECT_EQ(second.process().ExitCode(), 0);
  // Read once without waiting, so the first window has to be visible by the time the second
  // process has ended.
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_TRUE(site_.process().Running());
}

int Placement(const HarlinSite& site, const wchar_t* name) {
  // -12345 stands for "not stored"; -1 would not do, as it is a real value of LumbraState. The
  // function returns an unsigned number, and the cast turns a stored -1, read as 4294967295, back
  // into -1.
  return static_cast<int>(GetPrivateProfileIntW(L"LumbraMain Window", name, -12345,
                                                (site.folder() + L"\\Harlin.ini").c_str()));
}

TEST_F(HarlinUiTest, WithoutStoredPlacementTheWindowTakesItsShareOfTheScreen) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT window{};
  GetWindowRect(site_.MainWindow(), &window);
  // On a screen of 1920 by 1080 the window is expected at 384, 270 with a size of 1152 by 540, and
  // the tree 230 wide (1152 / 5, rounded down). The divisions are whole-number ones, so their
  // order matters for other sizes.
  EXPECT_EQ(window.left, screenWidth / 5);
  EXPECT_EQ(window.top, screenHeight / 4);
  EXPECT_EQ(window.right - window.left, screenWidth * 6 / 10);
  EXPECT_EQ(window.bottom - window.top, screenHeight / 2);
  RECT tree{};
  GetWindowRect(testbed::FindDescendant(site_.MainWindow(), WC_TREEVIEWW), &tree);
  EXPECT_EQ(tree.right - tree.left, (screenWidth * 6 / 10) / 5);
}

TEST_F(HarlinUiTest, ClosingAMinimizedWindowKeepsOnlyItsStateAndTheNextStartOpensMinimized) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  HWND window = site_.MainWindow();
  ShowWindow(window, SW_MINIMIZE);
  // The close must meet a window that is already minimized, otherwise the receiver would store an
  // ordinary placement.
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(window) != FALSE; }, milliseconds(5000)));
  PostMessageW(window, WM_CLOSE, 0, 0);
  // The appearance of the state shows that the placement has been written, so the two reads below
  // do not run ahead of it.
  ASSERT_TRUE(PumpUntil([&] { return Placement(site_, L"LumbraState") == -1; }, milliseconds(5000)));
  EXPECT_EQ(Placement(site_, L"Lumbrax"), -12345);  // no position was written
  EXPECT_NE(Placement(site_, L"Tavishtree"), -12345);
  ASSERT_EQ(site_.StopByCompleteExit(), 0);

  // The same site is started again, so the Harlin.ini written by the first run is still in the
  // folder.
  ASSERT_TRUE(site_.Start());
  HWND next = nullptr;
  // A minimized window still counts as visible for IsWindowVisible, so this wait ends for either
  // state and IsIconic below makes the distinction.
  ASSERT_TRUE(PumpUntil([&] { return (next = FindWindowW(L"_Lumbra_BML", nullptr)) && IsWindowVisible(next); },
                        milliseconds(20000)));
  EXPECT_TRUE(IsIconic(next));
}

TEST_F(HarlinUiTest, HotKeyShowsAHiddenWindowTopmost) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  HWND window = site_.MainWindow();
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(window); }, milliseconds(5000)));
  // GlobalFindAtomW only looks a name up and never adds it, so a result other than 0 shows that
  // the atom was already registered. It serves as the hot key's identifier in the message below.
  const ATOM atom = GlobalFindAtomW(L"zoDozUvoRoz");
  ASSERT_NE(atom, 0);
  // Posting the message directly needs no key press and no keyboard focus. The low word of the
  // last argument carries the modifiers and the high word the key, as Windows itself packs them.
  PostMessageW(window, WM_HOTKEY, atom, MAKELPARAM(MOD_CONTROL, 'Y'));
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, milliseconds(5000)));
  // Shown above every other window.
  EXPECT_TRUE(PumpUntil([&] { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; },
                        milliseconds(5000)));
}

std::vector<std::string> EntryNames(const std::wstring& file) {
  std::vector<std::string> names;
  // A file that cannot be read gives an empty list, so a caller polling while the receiver writes
  // simply tries again.
  if (auto entries = cloudlink::ReadHashTableAtStart(text::ToNarrow(file)))
    for (const auto& entry : *entries) names.push_back(entry.name);
  return names;
}

// Command 32772 with the list focused: picks `picked` in the open dialog and answers the restart
// question with `answer`.
void Import(HWND window, const std::wstring& picked, int answer) {
  // Both commands are posted, so they are handled in this order and the test stays free to operate
  // the modal dialog that the second one opens.
  PostMessageW(window, WM_COMMAND, 57680, 0);  // F6: from the tree to the list
  PostMessageW(window, WM_COMMAND, 32772, 0);
  HWND dialog = DialogOwnedBy(window);
  ASSERT_NE(dialog, nullptr);
  // The file name field is a combo box in some forms of the system's open dialog and a plain edit
  // control in others; the one that exists is used.
  HWND name = GetDlgItem(dialog, cmb13) ? GetDlgItem(dialog, cmb13) : GetDlgItem(dialog, edt1);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picked.c_str()));
  // Posted because confirming leads to the restart question, whose own message loop could hold up
  // a sent message.
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  HWND question = nullptr;
  // The open dialog has the same owner and class and may still be visible for a moment, so a find
  // counts only if it is a different window. The short inner limit of 200 ms lets the outer wait
  // look again.
  ASSERT_TRUE(PumpUntil([&] { return (question = DialogOwnedBy(window, 200)) != nullptr && question != dialog; },
                        milliseconds(10000)));
  const std::vector<std::string> texts = StaticTexts(question);
  EXPECT_NE(std::find(texts.begin(), texts.end(), cloudlink::kImportRestartQuestion), texts.end())
      << ::testing::PrintToString(texts);
  // A message box takes the identifier of a button as a command, so IDYES or IDNO acts like
  // pressing that button.
  PostMessageW(question, WM_COMMAND, answer, 0);
}

TEST_F(HarlinUiTest, ImportMergesTheEntriesWhichTakeEffectAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartWith({}));
  FakeProject picked;
  // "Boiler" is already known to the receiver but has another tag here, while "Mixer" is new, so
  // one file covers both cases of the merge.
  cloudlink::testing::AddGroup(picked.AddServer("Boiler", true)).items.emplace_back("Drum.Temp", "", 192, 4);
  cloudlink::testing::AddGroup(picked.AddServer("Mixer", true)).items.emplace_back("Speed", "", 192, 5);
  const std::wstring pickedFile = site_.folder() + L"\\picked.tvh";
  ASSERT_TRUE(cloudlink::ExportHashTable(text::ToNarrow(pickedFile), picked));

  HWND window = site_.MainWindow();
  ASSERT_NO_FATAL_FAILURE(Import(window, pickedFile, IDNO));
  // "Boiler" keeps its place and is not doubled; "Mixer" is added at the end.
  const std::vector<std::string> merged = {"Plant_Sim", "Boiler", "Mixer"};
  EXPECT_TRUE(PumpUntil([&] { return EntryNames(site_.HashTableFile()) == merged; }, milliseconds(10000)))
      << ::testing::PrintToString(EntryNames(site_.HashTableFile()));
  HWND tree = testbed::FindDescendant(window, WC_TREEVIEWW);
  EXPECT_EQ(testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Mixer"}), nullptr);  // not before a restart

  // "Yes" ends the receiver; the next start shows the imported groups.
  ASSERT_NO_FATAL_FAILURE(Import(window, pickedFile, IDYES));
  ASSERT_TRUE(site_.process().WaitForExit(20000));
  ASSERT_TRUE(site_.Start());
  window = site_.MainWindow();
  ASSERT_NE(window, nullptr);
  // The handles of the ended process are void, so window, tree and list are all looked up again.
  tree = testbed::FindDescendant(window, WC_TREEVIEWW);
  HTREEITEM mixer = testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Mixer"});
  ASSERT_NE(mixer, nullptr);
  HWND list = testbed::FindDescendant(window, WC_LISTVIEWW);
  ASSERT_TRUE(testbed::SelectTreeRow(tree, testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Boiler"})));
  // One row holding "Drum.Temp" shows that the imported entry replaced the old one; had the tags
  // been joined, "Drum.Level" would make it two.
  EXPECT_TRUE(PumpUntil([&] { return testbed::ListRowCount(list) == 1 && testbed::ListCell(list, 0, 4) == "Drum.Temp"; },
                        milliseconds(5000)));
}

}  // namespace
}  // namespace harlin::testing
