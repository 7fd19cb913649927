// The dialogs over records of a real CKDocument without any OPC server: the group sheet of a
// server that is not there, and the add-items browser over an address space of the test's own.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <prsht.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gateway/opcclient/dialogs/add_items_dialog.h"
#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/dialogs/group_sheet.h"
#include "gateway/opcclient/dialogs/item_properties_dialog.h"
#include "gateway/opcclient/dialogs/tests/dialog_driver.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "idl/opcerror.h"
#include "platform/com/com_object.h"
#include "platform/com/enumerator.h"
#include "platform/com/scoped_com_init.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs::testing {
namespace {

using views::testing::ViewTestHost;

// Drives the group sheet, the add-items dialog and the item properties dialog through their real
// windows and checks what they leave in the model's records or in their own results. A
// DialogDriver callback finds each dialog by its title and works its controls while the modal call
// holds the test body; what it captures is compared once the driver has been joined.
// TestAddressSpace, TypedItems and TestProperties answer the dialogs' COM calls from small fixed
// tables, so the expected texts can be traced by hand. DialogsTest sets up the model with one
// server record, and the derived fixtures add a group and a COM object of their own.
std::vector<std::string> GroupNames(const CKServer& server) {
  std::vector<std::string> names;
  for (CKGroup* group : server.Groups()) names.push_back(group->name);
  return names;
}

// GoogleTest makes a new fixture object for each test, so group numbering, settings and the
// modified flag do not carry over from one test to the next.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can rely on a
    // built host.
    ASSERT_TRUE(host_.Build());
    server_ = new CKServer(&host_.model);
    server_->progId = "Nobody.Here";
    host_.model.LinkServerAtFront(server_);
  }

  // Declared before host_, so it is constructed first and destroyed last. The COM pointers of the
  // derived fixtures are released before it too, while COM is still initialised.
  com::ScopedComInit com_;
  ViewTestHost host_;
  // Plain pointer to the record linked into host_.model; the fixture does not delete it.
  CKServer* server_ = nullptr;
};

// Presses OK of the "Group Properties" sheet; the page's texts may be changed first by `fill`.
void PressGroupSheetOk(DWORD thread, const std::function<void(HWND page)>& fill = {}) {
  HWND sheet = WaitForDialog(thread, L"Group Properties");
  if (!sheet) return;
  // A default-constructed std::function tests false, so without `fill` the page is confirmed just
  // as it came up.
  if (fill) fill(CurrentPage(sheet));
  // Posted, so the callback goes on without waiting for whatever the sheet does on OK.
  PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
}

// The sheet is confirmed twice without touching the page. Each driver lives in its own block, so
// the first one is gone before the second starts to look for a sheet with the same title.
TEST_F(DialogsTest, AnEmptyNameOnADeadServerBecomesGroup0ThenGroup1) {
  {
    DialogDriver driver([](DWORD thread) { PressGroupSheetOk(thread); });
    ASSERT_NE(RunNewGroupSheet(host_.hwnd(), *server_), nullptr);
  }
  EXPECT_EQ(GroupNames(*server_), std::vector<std::string>{"Group0"});
  {
    DialogDriver driver([](DWORD thread) { PressGroupSheetOk(thread); });
    ASSERT_NE(RunNewGroupSheet(host_.hwnd(), *server_), nullptr);
  }
  std::vector<std::string> names = GroupNames(*server_);
  // Sorting makes the comparison independent of where in the server's list a new group is linked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Group0", "Group1"}));
  EXPECT_TRUE(host_.model.IsModified());
}

// The callback reads the page first and only then overwrites four fields, so one run covers both
// directions: what a new page shows and what OK stores in the group.
TEST_F(DialogsTest, TheNewGroupPageStartsWithTheDefaultsAndTakesItsFields) {
  std::wstring rate, bias, deadband, locale, method;
  bool active = false;
  DialogDriver driver([&](DWORD thread) {
    PressGroupSheetOk(thread, [&](HWND page) {
      rate = Text(page, IDC_UPDATE_RATE);
      bias = Text(page, IDC_TIME_BIAS);
      deadband = Text(page, IDC_DEADBAND);
      locale = Text(page, IDC_LANGUAGE_ID);
      method = ComboText(page, IDC_UPDATE_NOTIFICATION);
      active = Checked(page, IDC_ACTIVE);
      SetText(page, IDC_GROUP_NAME, L"Line1");
      SetText(page, IDC_TIME_BIAS, L"60");
      SetText(page, IDC_DEADBAND, L"2.5");
      SelectCombo(page, IDC_UPDATE_NOTIFICATION, L"OPC 1.0 (With Timestamp)");
    });
  });
  CKGroup* group = RunNewGroupSheet(host_.hwnd(), *server_);
  // The captured strings are locals that the callback writes by reference. Joining first makes
  // sure that it has finished before they are read.
  driver.Join();
  EXPECT_EQ(rate, L"100");
  EXPECT_EQ(bias, L"0");
  EXPECT_EQ(deadband, L"0");
  EXPECT_EQ(locale, L"1033");
  EXPECT_EQ(method, L"OPC 2.0");
  EXPECT_TRUE(active);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->name, "Line1");
  EXPECT_EQ(group->timeBias, 60);
  EXPECT_FLOAT_EQ(group->percentDeadband, 2.5f);
  EXPECT_EQ(group->updateMethod, static_cast<DWORD>(kUpdateOpc10WithTime));
}

TEST_F(DialogsTest, TheUpdateRateRefusesLettersTypedOrPasted) {
  std::wstring afterLetter, afterBadPaste, afterGoodPaste;
  DialogDriver driver([&](DWORD thread) {
    PressGroupSheetOk(thread, [&](HWND page) {
      HWND rate = GetDlgItem(page, IDC_UPDATE_RATE);
      // With the whole text selected, accepted input would replace "100" entirely. The refused
      // letter and the refused paste must leave text and selection alone: the last paste gives
      // "125" only because "100" is still selected by then.
      SendMessageW(rate, EM_SETSEL, 0, -1);
      // Sent rather than posted, so the edit control has dealt with the character before the next
      // line reads the text.
      SendMessageW(rate, WM_CHAR, L'a', 1);
      afterLetter = Text(page, IDC_UPDATE_RATE);
      PutOnClipboard(L"12a");
      SendMessageW(rate, WM_PASTE, 0, 0);
      afterBadPaste = Text(page, IDC_UPDATE_RATE);
      PutOnClipboard(L"125");
      SendMessageW(rate, WM_PASTE, 0, 0);
      afterGoodPaste = Text(page, IDC_UPDATE_RATE);
    });
  });
  CKGroup* group = RunNewGroupSheet(host_.hwnd(), *server_);
  driver.Join();
  EXPECT_EQ(afterLetter, L"100");
  EXPECT_EQ(afterBadPaste, L"100");
  EXPECT_EQ(afterGoodPaste, L"125");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->updateRate, 125u);
}

TEST_F(DialogsTest, ADeadbandOutsideItsRangeKeepsThePageOpen) {
  std::wstring message;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = WaitForDialog(thread, L"Group Properties");
    if (!sheet) return;
    HWND page = CurrentPage(sheet);
    // 101 is the first whole number above the range, and 100, entered afterwards, is its upper end
    // and has to be accepted. Together they pin the limit from both sides.
    SetText(page, IDC_DEADBAND, L"101");
    // This has to be posted: OK brings up a message box, and a sent message would not return until
    // that box was closed, so the next line could not answer it.
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    // A fragment of the text is enough to find the box; the whole text is stored in `message` and
    // compared after the join.
    AnswerMessageBox(thread, L"between 0 and 100", IDOK, &message);
    // The sheet is still there: a valid value lets it close.
    if (!WaitForDialog(thread, L"Group Properties")) return;
    // `page` can be used again because the refused OK left the same page window open.
    SetText(page, IDC_DEADBAND, L"100");
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  CKGroup* group = RunNewGroupSheet(host_.hwnd(), *server_);
  driver.Join();
  EXPECT_NE(message.find(L"Please enter a number between 0 and 100."), std::wstring::npos) << message;
  ASSERT_NE(group, nullptr);
  EXPECT_FLOAT_EQ(group->percentDeadband, 100.0f);
}

// An address space of the test's own with the OPC browsing rules: branches split at "\", filters
// with "*" and "?", the type and access filters, flat lists below the position.
class TestAddressSpace : public com::ComObject<IOPCBrowseServerAddressSpace> {
 public:
  // A leaf with its full path. Branches have no entries of their own; they exist only as the
  // leading parts of these names.
  struct Tag {
    std::wstring name;
    VARTYPE type;
    // A bit mask, so 3 is a tag that can be both read and written.
    DWORD access;  // 1 readable, 2 writable
  };
  explicit TestAddressSpace(std::vector<Tag> tags) : tags_(std::move(tags)) {}

  // While set, BrowseOPCItemIDs fails; moving the position and asking for item IDs still work.
  bool failBrowsing = false;
  // Set by a call with OPC_BROWSE_TO even if its target is refused, and not reset afterwards.
  bool usedBrowseTo = false;

  STDMETHODIMP QueryOrganization(OPCNAMESPACETYPE* type) override {
    *type = OPC_NS_HIERARCHIAL;
    return S_OK;
  }
  // Moves position_, the branch from which BrowseOPCItemIDs and GetItemID start. Targets are
  // checked before the assignment, so a refused move leaves the position where it was.
  STDMETHODIMP ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override {
    switch (direction) {
      case OPC_BROWSE_UP: {
        if (position_.empty()) return E_FAIL;
        // From "Plant\Line1" the cut is at 5 and "Plant" remains; from "Plant" no separator is
        // found and the position becomes the root.
        const size_t cut = position_.rfind(L'\\');
        position_ = cut == std::wstring::npos ? std::wstring() : position_.substr(0, cut);
        return S_OK;
      }
      case OPC_BROWSE_DOWN: {
        // At the root the name is taken as it is, because tag names do not begin with a separator.
        const std::wstring target = position_.empty() ? name : position_ + L"\\" + name;
        if (!IsBranch(target)) return E_INVALIDARG;
        position_ = target;
        return S_OK;
      }
      case OPC_BROWSE_TO:
        usedBrowseTo = true;
        // An empty name means the root, which IsBranch would not recognise, so it is let through
        // before the check.
        if (name[0] && !IsBranch(name)) return E_INVALIDARG;
        position_ = name;
        return S_OK;
    }
    return E_INVALIDARG;
  }
  // Lists names relative to the position. From "Plant", the tag "Plant\Line1\Counter" gives
  // "Line1" when branches are asked for, nothing when leaves are, since it lies one level deeper,
  // and "Line1\Counter" in a flat list. The type and access filters apply to tags only, not to
  // branches.
  STDMETHODIMP BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE dataType, DWORD access,
                                LPENUMSTRING* out) override {
    *out = nullptr;
    if (failBrowsing) return E_FAIL;
    // The separator belongs to the prefix, so a sibling whose name merely begins with the same
    // letters is not taken for a child. At the root the prefix is empty and lets all tags through.
    const std::wstring prefix = position_.empty() ? L"" : position_ + L"\\";
    std::vector<std::wstring> found;
    for (const Tag& tag : tags_) {
      if (tag.name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::wstring rest = tag.name.substr(prefix.size());
      const size_t cut = rest.find(L'\\');
      std::wstring name;
      if (type == OPC_BRANCH) {
        if (cut == std::wstring::npos) continue;
        name = rest.substr(0, cut);
        // Several tags share a branch: the three below Line1 would otherwise list it three times.
        // The order is that of the first tag found.
        if (std::find(found.begin(), found.end(), name) != found.end()) continue;
      } else {
        if (type == OPC_LEAF && cut != std::wstring::npos) continue;
        // VT_EMPTY asks for no type filter; other values must equal the tag's type exactly.
        if (dataType != VT_EMPTY && tag.type != dataType) continue;
        // All the requested bits must be present. A request for 2 passes a tag with 3 but not one
        // with 1, and 0 asks for no access filter.
        if (access != 0 && (tag.access & access) != access) continue;
        name = rest;
      }
      // The filter is compared with the last segment only, so in a flat list "Line1\Counter" is
      // matched as "Counter".
      const std::wstring last = name.substr(name.rfind(L'\\') == std::wstring::npos ? 0 : name.rfind(L'\\') + 1);
      if (!Matches(filter ? filter : L"", last)) continue;
      found.push_back(name);
    }
    com::Make<com::EnumString>(std::move(found)).copy_to(out);
    return S_OK;
  }
  // Joins the position and the given name without looking it up. Names from a flat list work too:
  // at "Plant", "Line1\Counter" becomes "Plant\Line1\Counter". The string comes from
  // CoTaskMemAlloc because, by COM's rules, the caller frees it.
  STDMETHODIMP GetItemID(LPWSTR leaf, LPWSTR* itemId) override {
    const std::wstring id = position_.empty() ? leaf : position_ + L"\\" + leaf;
    *itemId = static_cast<LPWSTR>(CoTaskMemAlloc((id.size() + 1) * sizeof(wchar_t)));
    wcscpy(*itemId, id.c_str());
    return S_OK;
  }
  STDMETHODIMP BrowseAccessPaths(LPCWSTR, LPENUMSTRING* out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  // A path is a branch when some tag goes on after it with a separator. Comparing one character
  // more than the path keeps "Plant\Line" from passing on the strength of "Plant\Line1". The root
  // is not covered, so callers handle the empty path themselves.
  bool IsBranch(const std::wstring& path) const {
    for (const Tag& tag : tags_) {
      if (tag.name.compare(0, path.size() + 1, path + L"\\") == 0) return true;
    }
    return false;
  }
  // Matches `pattern` against the part of `name` that starts at `at`, case-sensitively and up to
  // the end of the name: a pattern that runs out early is no match.
  static bool Matches(const wchar_t* pattern, const std::wstring& name, size_t at = 0) {
    if (!*pattern) return at == name.size();
    if (*pattern == L'*') {
      // The star may take nothing, or everything up to the end. The bound includes name.size(),
      // without which a lone "*" would match no name.
      for (size_t i = at; i <= name.size(); ++i) {
        if (Matches(pattern + 1, name, i)) return true;
      }
      return false;
    }
    // Must come before the character test, or a "?" at the end of the name would pass and move
    // `at` beyond it.
    if (at == name.size()) return false;
    if (*pattern != L'?' && *pattern != name[at]) return false;
    return Matches(pattern + 1, name, at + 1);
  }

  std::vector<Tag> tags_;
  // The current branch without a trailing separator; empty at the root. It persists between calls,
  // so the result of a browse depends on the moves made before it.
  std::wstring position_;
};

// Browses a plant with three branches, one of them with a Chinese name, and a single leaf at the
// root. Below Line1 two of three tags are VT_R8 and only one of those is writable, so each further
// filter changes the number of leaves.
class AddItemsBrowserTest : public DialogsTest {
 protected:
  void SetUp() override {
    // Has to run first, since the group is constructed on the server_ it creates.
    DialogsTest::SetUp();
    group_ = new CKGroup(server_);
    group_->name = "Line1";
    server_->LinkGroupAtFront(group_);
    space_ = com::Make<TestAddressSpace>(std::vector<TestAddressSpace::Tag>{
        {L"Plant\\Line1\\Counter", VT_I4, 1},
        {L"Plant\\Line1\\Setpoint", VT_R8, 3},
        {L"Plant\\Line1\\Temperature", VT_R8, 1},
        {L"Plant\\Line2\\Level", VT_I2, 1},
        {L"Plant\\\x8F66\x95F4\\\x6E29\x5EA6", VT_R8, 1},
        {L"Uptime", VT_I4, 1},
    });
  }

  CKGroup* group_ = nullptr;
  // Keeps the address space alive beyond the dialog, so that a test can still read its flags after
  // DoModal().
  com::ComPtr<TestAddressSpace> space_;
};

// Expands the path of branch names below the root, selecting the last; null when one is missing.
HTREEITEM OpenBranch(HWND tree, std::initializer_list<const wchar_t*> path) {
  HTREEITEM node = TreeRoot(tree);
  // The tree fills in a node's children when it is expanded, so each level is opened before the
  // next name is looked up.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
  for (const wchar_t* name : path) {
    node = TreeChildNamed(tree, node, name);
    if (!node) return nullptr;
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
  }
  // The leaf list follows the selected node, so the selection is made once the whole path has been
  // found.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
  return node;
}

TEST_F(AddItemsBrowserTest, FiltersNarrowTheLeavesOfABranch) {
  std::vector<std::wstring> all, byName, byType, byAccess;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
    HWND leaves = GetDlgItem(dialog, IDC_LEAF_LIST);
    if (!OpenBranch(tree, {L"Plant", L"Line1"})) return;
    all = ListBoxTexts(leaves);
    // "*e*t*" wants a "t" somewhere after an "e". "Setpoint" and "Temperature" have one; in
    // "Counter" the only "t" comes before the "e".
    SetText(dialog, IDC_LEAF_FILTER, L"*e*t*");
    byName = ListBoxTexts(leaves);
    // Brings all three leaves back, so the count of two awaited below can only come from the type
    // filter.
    SetText(dialog, IDC_LEAF_FILTER, L"*");
    SelectCombo(dialog, IDC_TYPE_FILTER, L"Double");
    WaitUntil([&] { return ListBoxTexts(leaves).size() == 2; });
    byType = ListBoxTexts(leaves);
    // The type filter stays on "Double", so the two filters add up: of Setpoint with access 3 and
    // Temperature with access 1, only Setpoint is left.
    SelectCombo(dialog, IDC_ACCESS_FILTER, L"Writable");
    WaitUntil([&] { return ListBoxTexts(leaves).size() == 1; });
    byAccess = ListBoxTexts(leaves);
  });
  // After the group come the item management, the browser and the settings; this test needs only
  // the browser.
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_EQ(all, (std::vector<std::wstring>{L"Counter", L"Setpoint", L"Temperature"}));
  EXPECT_EQ(byName, (std::vector<std::wstring>{L"Setpoint", L"Temperature"}));
  EXPECT_EQ(byType, (std::vector<std::wstring>{L"Setpoint", L"Temperature"}));
  EXPECT_EQ(byAccess, (std::vector<std::wstring>{L"Setpoint"}));
}

TEST_F(AddItemsBrowserTest, TheBranchFilterRebuildsTheTreeAndCollapsingForgetsTheChildren) {
  std::vector<std::wstring> before, filtered;
  // Starts at a value other than the expected 1, so a callback that gives up early cannot pass.
  size_t afterCollapse = 99;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
    HTREEITEM plant = OpenBranch(tree, {L"Plant"});
    if (!plant) return;
    for (HTREEITEM node : TreeChildren(tree, plant)) before.push_back(TreeText(tree, node));
    // Collapsed by the operator (the left arrow key on the selected node).
    SendMessageW(tree, WM_KEYDOWN, VK_LEFT, 0);
    afterCollapse = TreeChildren(tree, plant).size();  // the placeholder only
    // "Line2" would match, but it can be reached only through "Plant", which the filter already
    // removes one level higher.
    SetText(dialog, IDC_BRANCH_FILTER, L"*2");
    plant = OpenBranch(tree, {L"Plant"});  // "Plant" itself does not match: nothing below the root
    // Fetched anew because the filter has rebuilt the tree. OpenBranch expanded this root before
    // it failed to find "Plant", so having no children here means that the browse returned none.
    HTREEITEM root = TreeRoot(tree);
    for (HTREEITEM node : TreeChildren(tree, root)) filtered.push_back(TreeText(tree, node));
  });
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_EQ(before, (std::vector<std::wstring>{L"Line1", L"Line2", L"\x8F66\x95F4"}));
  EXPECT_EQ(afterCollapse, 1u);
  EXPECT_TRUE(filtered.empty());
}

TEST_F(AddItemsBrowserTest, FlatBrowsingListsEveryLeafBelowTheBranch) {
  std::vector<std::wstring> flat;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND leaves = GetDlgItem(dialog, IDC_LEAF_LIST);
    if (!OpenBranch(GetDlgItem(dialog, IDC_BROWSE_TREE), {L"Plant"})) return;
    SetCheck(dialog, IDC_BROWSE_FLAT, true);
    // Three leaves of Line1, one of Line2 and one of the third branch; "Uptime" lies outside
    // "Plant" and must not be counted.
    WaitUntil([&] { return ListBoxTexts(leaves).size() == 5; });
    flat = ListBoxTexts(leaves);
    // Add Leaves of two of them: fully qualified IDs at the end of the working list.
    SendMessageW(leaves, LB_SETSEL, FALSE, -1);
    // Entries 1 and 4 are Line1\Setpoint and the leaf of the third branch; these numbers depend on
    // the list order checked below.
    SendMessageW(leaves, LB_SETSEL, TRUE, 1);
    SendMessageW(leaves, LB_SETSEL, TRUE, 4);
    Click(dialog, IDC_ADD_LEAVES);
    // Waits until both leaves have reached the working list, so that OK does not close the dialog
    // before they are added.
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 2"; });
    Click(dialog, IDOK);
  });
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  const INT_PTR result = dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_EQ(flat, (std::vector<std::wstring>{L"Line1\\Counter", L"Line1\\Setpoint", L"Line1\\Temperature",
                                             L"Line2\\Level", L"\x8F66\x95F4\\\x6E29\x5EA6"}));
  EXPECT_TRUE(space_->usedBrowseTo);
  ASSERT_EQ(result, IDOK);
  ASSERT_EQ(dialog.items.size(), 2u);
  // The list showed "Line1\Setpoint"; the leading "Plant" comes from the position at which
  // GetItemID was asked.
  EXPECT_EQ(dialog.items[0]->itemId, "Plant\\Line1\\Setpoint");
  // The records hold UTF-8 where the address space has UTF-16: U+8F66, for example, becomes the
  // three bytes E8 BD A6.
  EXPECT_EQ(dialog.items[1]->itemId, "Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6");
  EXPECT_EQ(dialog.items[1]->accessPath, "");
}

TEST_F(AddItemsBrowserTest, DoubleClickingALeafAddsItsItemId) {
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND leaves = GetDlgItem(dialog, IDC_LEAF_LIST);
    if (!OpenBranch(GetDlgItem(dialog, IDC_BROWSE_TREE), {L"Plant", L"Line1"})) return;
    // What the list box reports for a double click on its third entry.
    SendMessageW(leaves, LB_SETCARETINDEX, 2, FALSE);
    // The notification carries the control and the code but no entry, so the dialog has to ask the
    // list box for it. That is why the caret was put on entry 2, "Temperature", beforehand.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_LEAF_LIST, LBN_DBLCLK), reinterpret_cast<LPARAM>(leaves));
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 1"; });
    Click(dialog, IDOK);
  });
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  ASSERT_EQ(dialog.DoModal(host_.hwnd()), IDOK);
  driver.Join();
  ASSERT_EQ(dialog.items.size(), 1u);
  EXPECT_EQ(dialog.items[0]->itemId, "Plant\\Line1\\Temperature");
}

TEST_F(AddItemsBrowserTest, ABrowsingFailureDisablesTheBrowser) {
  // Each flag starts as the opposite of what is expected, so a callback that returns early fails
  // the test.
  bool enabledBefore = false, enabledAfter = true, addEnabledAfter = true;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
    enabledBefore = IsWindowEnabled(tree);
    // Switched on only after the tree was seen enabled. Expanding the root then makes the browse
    // that fails, and because that message is sent, the states read next are those after the
    // failure.
    space_->failBrowsing = true;
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(TreeRoot(tree)));
    enabledAfter = IsWindowEnabled(tree);
    addEnabledAfter = IsWindowEnabled(GetDlgItem(dialog, IDC_ADD_LEAVES));
  });
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_TRUE(enabledBefore);
  EXPECT_FALSE(enabledAfter);
  EXPECT_FALSE(addEnabledAfter);
}

TEST_F(AddItemsBrowserTest, WithoutABrowserTheBrowsingControlsAreDisabled) {
  bool treeEnabled = true, flatEnabled = true;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    treeEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_BROWSE_TREE));
    flatEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_BROWSE_FLAT));
  });
  // The third argument, the browser, is null here, as for a server that offers no browsing.
  CKAddItemsDialog dialog(*group_, nullptr, nullptr, nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_FALSE(treeEnabled);
  EXPECT_FALSE(flatEnabled);
}

TEST_F(AddItemsBrowserTest, TheWorkingListKeepsOnlyChangedEntriesAndCancelDropsIt) {
  std::wstring countAfterNew, idAfterDelete, countAfterDelete;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    // A name alone does not make an entry; an item ID does.
    SetText(dialog, IDC_ITEM_NAME, L"only a name");
    // The entry has a name but no item ID yet, so this press must not add to the count.
    Press(dialog, IDC_NEW_ITEM);
    SetText(dialog, IDC_ITEM_ID, L"A1");
    Press(dialog, IDC_NEW_ITEM);
    SetText(dialog, IDC_ITEM_ID, L"A2");
    // Leaves A1 and A2 in the list and a blank entry on display, which the count of 2 does not
    // include.
    Press(dialog, IDC_NEW_ITEM);
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 2"; });
    countAfterNew = Text(dialog, IDC_ITEM_COUNT);
    // Back to A1 and delete it: A2, which followed, is shown.
    Press(dialog, IDC_PREVIOUS_ITEM);
    // The first step back goes from the blank entry to A2, this one from A2 to A1.
    Press(dialog, IDC_PREVIOUS_ITEM);
    Press(dialog, IDC_DELETE_ITEM);
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 1"; });
    idAfterDelete = Text(dialog, IDC_ITEM_ID);
    countAfterDelete = Text(dialog, IDC_ITEM_COUNT);
    Click(dialog, IDCANCEL);
  });
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), nullptr);
  EXPECT_EQ(dialog.DoModal(host_.hwnd()), IDCANCEL);
  driver.Join();
  EXPECT_EQ(countAfterNew, L"Item Count: 2");
  EXPECT_EQ(idAfterDelete, L"A2");
  EXPECT_EQ(countAfterDelete, L"Item Count: 1");
  // A2 was still in the working list when Cancel was pressed, so an empty result shows that Cancel
  // discards it.
  EXPECT_TRUE(dialog.items.empty());
}

TEST_F(AddItemsBrowserTest, TheCheckBoxesAreKeptInTheProfile) {
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    SetCheck(dialog, IDC_AUTO_VALIDATE, true);
    SetCheck(dialog, IDC_BROWSE_FLAT, true);
    // Closing with Cancel is part of the test: the check boxes are stored even though the entries
    // would be dropped.
    Click(dialog, IDCANCEL);
  });
  // Getting the default of -1 back shows that nothing is stored yet. The later reads use 0 as
  // default, so a 1 must come from the profile.
  EXPECT_EQ(host_.settings->GetInt(kAddItemsSection, kAutoValidateValue, -1), -1);
  CKAddItemsDialog dialog(*group_, nullptr, space_.get(), host_.settings.get());
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_EQ(host_.settings->GetInt(kAddItemsSection, kAutoValidateValue, 0), 1);
  EXPECT_EQ(host_.settings->GetInt(kAddItemsSection, kBrowseFlatValue, 0), 1);

  bool validateShown = false, flatShown = false;
  DialogDriver again([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    validateShown = Checked(dialog, IDC_AUTO_VALIDATE);
    flatShown = Checked(dialog, IDC_BROWSE_FLAT);
  });
  // A new dialog on the same settings; its boxes can be ticked only by what the first one stored.
  CKAddItemsDialog second(*group_, nullptr, space_.get(), host_.settings.get());
  second.DoModal(host_.hwnd());
  again.Join();
  EXPECT_TRUE(validateShown);
  EXPECT_TRUE(flatShown);
}

// Item management of the test's own that validates with canonical types, as OPC servers that
// know their items' types do (the plant simulator answers every type as empty).
class TypedItems : public com::ComObject<IOPCItemMgt> {
 public:
  explicit TypedItems(std::map<std::wstring, VARTYPE> types) : types_(std::move(types)) {}

  // Answers item by item: a known ID gets S_OK and its type, an unknown one OPC_E_UNKNOWNITEMID,
  // and one unknown ID is enough to turn the overall result into S_FALSE. Both arrays are
  // allocated for the caller to free.
  STDMETHODIMP ValidateItems(DWORD count, OPCITEMDEF* items, BOOL, OPCITEMRESULT** results, HRESULT** errors) override {
    *results = static_cast<OPCITEMRESULT*>(CoTaskMemAlloc(count * sizeof(OPCITEMRESULT)));
    *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    // CoTaskMemAlloc does not clear memory. Zeroing leaves null blob pointers in all results and
    // VT_EMPTY as the type of unknown items.
    memset(*results, 0, count * sizeof(OPCITEMRESULT));
    HRESULT overall = S_OK;
    for (DWORD i = 0; i < count; ++i) {
      auto found = types_.find(items[i].szItemID);
      (*errors)[i] = found == types_.end() ? OPC_E_UNKNOWNITEMID : S_OK;
      if (found == types_.end())
        overall = S_FALSE;
      else
        (*results)[i].vtCanonicalDataType = found->second;
    }
    return overall;
  }
  // From here on the interface refuses: validation is the only request this object answers.
  STDMETHODIMP AddItems(DWORD, OPCITEMDEF*, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveItems(DWORD, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveState(DWORD, OPCHANDLE*, BOOL, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP SetClientHandles(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP SetDatatypes(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateEnumerator(REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

 private:
  std::map<std::wstring, VARTYPE> types_;
};

// Pairs bit-like IDs with the type of what stands before the point: W10 is a VT_I2 word, while
// Flags is itself a VT_BOOL. IDs that only duplication produces, such as W10.15 or Flags.4, are
// not in the table.
class TypedValidationTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    group_ = new CKGroup(server_);
    server_->LinkGroupAtFront(group_);
    items_ = com::Make<TypedItems>(std::map<std::wstring, VARTYPE>{
        {L"W10", VT_I2}, {L"W10.14", VT_BOOL}, {L"Flags.3", VT_BOOL}, {L"Flags", VT_BOOL}, {L"Level", VT_R8}});
  }

  // Types `itemId`, duplicates it `count` times and presses OK; the item ID shown last.
  std::wstring Duplicate(const std::wstring& itemId, int count) {
    std::wstring shown;
    DialogDriver driver([&](DWORD thread) {
      HWND dialog = WaitForDialog(thread, L"Add Items");
      if (!dialog) return;
      SetText(dialog, IDC_ITEM_ID, itemId);
      Click(dialog, IDC_DUPLICATE_ITEM);
      HWND countDialog = WaitForDialog(thread, L"Duplicate Item");
      if (!countDialog) return;
      SetText(countDialog, IDC_DUPLICATE_COUNT, std::to_wstring(count));
      Click(countDialog, IDOK);
      // The count awaited is `count`, while OK delivers one item more, the typed one included:
      // three duplicates of W10.14 give four IDs in Added().
      WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: " + std::to_wstring(count); });
      shown = Text(dialog, IDC_ITEM_ID);
      Click(dialog, IDOK);
    });
    // Kept in a member so that the test can look at the dialog's items after this method has
    // returned.
    dialog_ = std::make_unique<CKAddItemsDialog>(*group_, items_.get(), nullptr, nullptr);
    dialog_->DoModal(host_.hwnd());
    driver.Join();
    return shown;
  }

  // Needs a preceding call of Duplicate(), which creates dialog_.
  std::vector<std::string> Added() const {
    std::vector<std::string> ids;
    for (const auto& item : dialog_->items) ids.push_back(item->itemId);
    return ids;
  }

  CKGroup* group_ = nullptr;
  com::ComPtr<TypedItems> items_;
  std::unique_ptr<CKAddItemsDialog> dialog_;
};

// W10 is a 16-bit word, so its bits end at 15: after W10.14 and W10.15 the count carries into the
// next word as W11.00 and W11.01, keeping two digits.
TEST_F(TypedValidationTest, DuplicateCountsTheBitsOfAWord) {
  EXPECT_EQ(Duplicate(L"W10.14", 3), L"W11.01");
  EXPECT_EQ(Added(), (std::vector<std::string>{"W10.14", "W10.15", "W11.00", "W11.01"}));
  EXPECT_EQ(dialog_->items[0]->dataType, VT_BOOL);
}

// Flags is a boolean and has no bits to run out of, so the number after the point simply counts on
// from 3 to 5.
TEST_F(TypedValidationTest, ABooleanOfABooleanWordCountsAsUsual) {
  EXPECT_EQ(Duplicate(L"Flags.3", 2), L"Flags.5");
  EXPECT_EQ(Added(), (std::vector<std::string>{"Flags.3", "Flags.4", "Flags.5"}));
}

TEST_F(TypedValidationTest, DuplicatingAnItemThatFailsValidationShowsWhyAndAddsNothing) {
  std::wstring message;
  bool countAsked = true;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    SetText(dialog, IDC_ITEM_ID, L"Nowhere");
    Click(dialog, IDC_DUPLICATE_ITEM);
    AnswerMessageBox(thread, L"Item validation for", IDOK, &message);
    // On success the dialog does not come, so the test sits out this wait, which has a limit of
    // its own.
    countAsked = WaitForDialog(thread, L"Duplicate Item", 500) != nullptr;
  });
  CKAddItemsDialog dialog(*group_, items_.get(), nullptr, nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  // "Nowhere" is not in the table of TypedItems; the number in the text is the OPC_E_UNKNOWNITEMID
  // it answers.
  EXPECT_NE(message.find(L"Item validation for 'Nowhere' failed (0xC0040007)."), std::wstring::npos)
      << text::ToNarrow(message);
  EXPECT_EQ(message.find(L"anyway"), std::wstring::npos);
  EXPECT_FALSE(countAsked);
  EXPECT_TRUE(dialog.items.empty());
}

TEST_F(TypedValidationTest, ValidatingAnEntryGivesItTheCanonicalType) {
  std::wstring type;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    SetText(dialog, IDC_ITEM_ID, L"Level");
    Click(dialog, IDC_VALIDATE_ITEM);
    // "Native" is what the box shows until the validation result arrives.
    WaitUntil([&] { return ComboText(dialog, IDC_DATA_TYPE) != L"Native"; });
    type = ComboText(dialog, IDC_DATA_TYPE);
  });
  CKAddItemsDialog dialog(*group_, items_.get(), nullptr, nullptr);
  dialog.DoModal(host_.hwnd());
  driver.Join();
  EXPECT_EQ(type, L"Double");
}

// Item properties of the test's own: four properties, one whose value fails, one with an item ID.
class TestProperties : public com::ComObject<IOPCItemProperties> {
 public:
  // The item ID of the latest query, kept so that a test can see how the dialog composed it.
  std::wstring askedFor;

  // Returns the same four properties whatever the item. IDs and descriptions correspond by index,
  // and each description is an allocation of its own next to the array that holds it.
  STDMETHODIMP QueryAvailableProperties(LPWSTR itemId, DWORD* count, DWORD** ids, LPWSTR** descriptions,
                                        VARTYPE** types) override {
    askedFor = itemId;
    const DWORD known[] = {1, 2, 5, 6};
    const wchar_t* texts[] = {L"Item Canonical DataType", L"Item Value", L"Item Access Rights", L"Server Scan Rate"};
    *count = 4;
    *ids = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(known)));
    memcpy(*ids, known, sizeof(known));
    *descriptions = static_cast<LPWSTR*>(CoTaskMemAlloc(4 * sizeof(LPWSTR)));
    for (int i = 0; i < 4; ++i) {
      (*descriptions)[i] = static_cast<LPWSTR>(CoTaskMemAlloc((wcslen(texts[i]) + 1) * sizeof(wchar_t)));
      wcscpy((*descriptions)[i], texts[i]);
    }
    *types = static_cast<VARTYPE*>(CoTaskMemAlloc(4 * sizeof(VARTYPE)));
    return S_OK;
  }
  STDMETHODIMP GetItemProperties(LPWSTR, DWORD count, DWORD* ids, VARIANT** values, HRESULT** errors) override {
    *values = static_cast<VARIANT*>(CoTaskMemAlloc(count * sizeof(VARIANT)));
    *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    for (DWORD i = 0; i < count; ++i) {
      // The memory is raw, so each VARIANT is initialised before use; the one whose property fails
      // stays VT_EMPTY.
      VariantInit(&(*values)[i]);
      (*errors)[i] = S_OK;
      switch (ids[i]) {
        // This value is itself a type code: VT_R8 is 5, and the list is expected to show the plain
        // number.
        case 1:
          (*values)[i].vt = VT_I2;
          (*values)[i].iVal = VT_R8;
          break;
        case 2:
          (*values)[i].vt = VT_R8;
          (*values)[i].dblVal = 1.5;
          break;
        case 5:
          (*values)[i].vt = VT_I4;
          (*values)[i].lVal = 3;
          break;
        default:
          (*errors)[i] = E_FAIL;
          break;
      }
    }
    return S_OK;
  }
  // Only property 2 has an item ID; the others keep a null pointer and an error, which the list
  // shows as "N/A".
  STDMETHODIMP LookupItemIDs(LPWSTR, DWORD count, DWORD* ids, LPWSTR** itemIds, HRESULT** errors) override {
    *itemIds = static_cast<LPWSTR*>(CoTaskMemAlloc(count * sizeof(LPWSTR)));
    *errors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    for (DWORD i = 0; i < count; ++i) {
      (*itemIds)[i] = nullptr;
      (*errors)[i] = OPC_E_INVALID_PID;
      if (ids[i] == 2) {
        // An array rather than a pointer, so sizeof covers all eleven characters and the
        // terminator.
        const wchar_t id[] = L"Tank001.Raw";
        (*itemIds)[i] = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(id)));
        wcscpy((*itemIds)[i], id);
        (*errors)[i] = S_OK;
      }
    }
    return S_OK;
  }
};

TEST_F(DialogsTest, AdvancedListsThePropertiesWithTheirValueTexts) {
  auto* group = new CKGroup(server_);
  server_->LinkGroupAtFront(group);
  auto* item = new CKItem(group);
  item->itemId = "Tank001";
  item->accessPath = "Line1";
  group->AppendItem(item);
  server_->serverFlags = 1;  // the server names items by access path and item ID
  auto properties = com::Make<TestProperties>();
  std::vector<std::vector<std::wstring>> rows;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Item Properties");
    if (!dialog) return;
    Click(dialog, IDC_ADVANCED);
    HWND list = GetDlgItem(dialog, IDC_PROPERTY_LIST);
    // The rows are read only when all four have arrived after the click on Advanced.
    WaitUntil([&] { return ListRows(list) == 4; });
    for (int row = 0; row < ListRows(list); ++row) {
      rows.push_back({ListCell(list, row, 0), ListCell(list, row, 1), ListCell(list, row, 2), ListCell(list, row, 3)});
    }
    Click(dialog, IDCANCEL);
  });
  CKItem* items[] = {item};
  CKItemPropertiesDialog dialog(items, nullptr, properties.get());
  dialog.DoModal(host_.hwnd());
  driver.Join();
  // With the server flag set above, the access path "Line1" and the item ID "Tank001" are joined
  // with a point.
  EXPECT_EQ(properties->askedFor, L"Line1.Tank001");
  const std::vector<std::vector<std::wstring>> expected = {
      {L"1", L"Item Canonical DataType", L"5", L"N/A"},
      {L"2", L"Item Value", L"1.5", L"Tank001.Raw"},
      {L"5", L"Item Access Rights", L"3", L"N/A"},
      {L"6", L"Server Scan Rate", L"???", L"N/A"},
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace opcclient::dialogs::testing
