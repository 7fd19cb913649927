/*
 * Builds a working list of new item records behind one set of entry fields, then hands the list to
 * the document. position_ says which record the fields show and equals items.size() while they
 * show an entry not yet stored; edits set changed_, and Commit moves them into the list before
 * navigation, duplication, leaf insertion or OK goes on. The browser half reads tree branches on
 * expansion and leaves on selection, setting the server's browse position from the tree first. A
 * failed move or listing turns the browser off, while the entry fields stay usable.
 */
#include "gateway/opcclient/dialogs/add_items_dialog.h"

#include <commctrl.h>

#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/dialogs/next_item_id.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/app/settings_store.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {
namespace {

// EM_LIMITTEXT holds back typing but not text set by the program, so an ID that AddLeaves takes
// from the server may be longer than kMaxItemId.
constexpr int kMaxAccessPath = 255;
constexpr int kMaxItemId = 351;
constexpr size_t kListRoom = 16;  // the working list grows by this many records
// Text of the dummy child that gives an unread branch its expand button; ExpandNode removes it
// before adding real names.
constexpr wchar_t kPlaceholder[] = L"";
// The list index doubles as the access-rights mask for BrowseOPCItemIDs: 0 no filter, 1 readable,
// 2 writable, 3 = 1 + 2 both. Keep this order.
const char* const kAccessFilters[] = {"Any", "Readable", "Writable", "Readable and Writable"};

// Drains the enumerator one name at a time. A null enumerator gives an empty list, and an error
// from Next ends the list with the names read so far.
std::vector<std::wstring> ReadStrings(IEnumString* strings) {
  std::vector<std::wstring> out;
  if (!strings) return out;
  for (;;) {
    LPOLESTR name = nullptr;
    ULONG fetched = 0;
    if (strings->Next(1, &name, &fetched) != S_OK || fetched != 1) break;
    if (name) {
      out.emplace_back(name);
      // The enumerator allocates the string for the caller, who frees it once it is copied.
      CoTaskMemFree(name);
    }
  }
  return out;
}

// Null when there is no such neighbour, which ends the loops of DeleteChildren and MoveToNode.
HTREEITEM TreeNeighbour(HWND tree, HTREEITEM node, WPARAM which) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, which, reinterpret_cast<LPARAM>(node)));
}

// Asks for the first child anew after a deletion, because a deleted item's handle cannot be used
// to step to its sibling.
void DeleteChildren(HWND tree, HTREEITEM node) {
  while (HTREEITEM child = TreeNeighbour(tree, node, TVGN_CHILD)) {
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
  }
}

}  // namespace

// group and profile are kept as a reference and a plain pointer, so both must outlive the dialog.
CKAddItemsDialog::CKAddItemsDialog(CKGroup& group, IOPCItemMgt* itemMgt, IOPCBrowseServerAddressSpace* browser,
                                   app::SettingsStore* profile)
    : ModalDialog(IDD_ADD_ITEMS), group_(group), itemMgt_(itemMgt), browser_(browser), profile_(profile) {
  items.reserve(kListRoom);
}

CKAddItemsDialog::~CKAddItemsDialog() = default;

// The type and access filters are filled before StartBrowser because FillLeaves reads them once
// the tree is live.
void CKAddItemsDialog::OnInitDialog() {
  HWND dialog = hwnd();
  SendDlgItemMessageW(dialog, IDC_ACCESS_PATH, EM_LIMITTEXT, kMaxAccessPath, 0);
  SendDlgItemMessageW(dialog, IDC_ITEM_ID, EM_LIMITTEXT, kMaxItemId, 0);
  FillDataTypeList(GetDlgItem(dialog, IDC_DATA_TYPE));
  FillDataTypeList(GetDlgItem(dialog, IDC_TYPE_FILTER));
  for (const char* access : kAccessFilters) {
    SendDlgItemMessageW(dialog, IDC_ACCESS_FILTER, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(text::ToWide(access).c_str()));
  }
  SendDlgItemMessageW(dialog, IDC_ACCESS_FILTER, CB_SETCURSEL, 0, 0);
  SetChecked(dialog, IDC_AUTO_VALIDATE, profile_ && profile_->GetInt(kAddItemsSection, kAutoValidateValue, 0) != 0);
  SetChecked(dialog, IDC_BROWSE_FLAT, profile_ && profile_->GetInt(kAddItemsSection, kBrowseFlatValue, 0) != 0);
  SetButtonPicture(dialog, IDC_NEW_ITEM, IDB_NEW_ITEM);
  SetButtonPicture(dialog, IDC_ADD_LEAVES, IDB_ADD_LEAVES);
  tips_ = AddButtonTips(dialog, {{IDC_PREVIOUS_ITEM, L"Previous Item"},
                                 {IDC_NEXT_ITEM, L"Next Item"},
                                 {IDC_NEW_ITEM, L"New Item"},
                                 {IDC_DELETE_ITEM, L"Delete Item"},
                                 {IDC_DUPLICATE_ITEM, L"Duplicate Item"},
                                 {IDC_VALIDATE_ITEM, L"Validate Item"},
                                 {IDC_ADD_LEAVES, L"Add Leaves"}});
  position_ = 0;
  ShowNewEntry();
  StartBrowser();
}

// ---- Entry -------------------------------------------------------------------------------------

void CKAddItemsDialog::ShowNewEntry() {
  // Setting an edit's text raises EN_CHANGE at once, back through OnCommand; filling_ keeps
  // MarkChanged from taking these writes for the operator's.
  filling_ = true;
  HWND dialog = hwnd();
  SetControlText(dialog, IDC_ACCESS_PATH, "");
  SetControlText(dialog, IDC_ITEM_ID, "");
  SetControlText(dialog, IDC_ITEM_NAME, "");
  SetControlText(dialog, IDC_DECIMAL_DIGITS, "0");
  SetControlText(dialog, IDC_UNIT, "");
  SetEntryType(VT_EMPTY);
  SetChecked(dialog, IDC_ACTIVE, true);
  filling_ = false;
  changed_ = false;
  UpdateButtons();
}

void CKAddItemsDialog::ShowEntry() {
  // Past the last record lies the entry not yet stored: position 3 with 3 records shows blank
  // fields.
  if (position_ >= items.size()) {
    position_ = items.size();
    ShowNewEntry();
    return;
  }
  const CKItem& item = *items[position_];
  filling_ = true;
  HWND dialog = hwnd();
  SetControlText(dialog, IDC_ACCESS_PATH, item.accessPath);
  SetControlText(dialog, IDC_ITEM_ID, item.itemId);
  SetControlText(dialog, IDC_ITEM_NAME, item.itemName);
  SetControlText(dialog, IDC_DECIMAL_DIGITS, item.decimalDigits);
  SetControlText(dialog, IDC_UNIT, item.unit);
  SetEntryType(item.dataType);
  SetChecked(dialog, IDC_ACTIVE, item.active != FALSE);
  filling_ = false;
  changed_ = false;
  UpdateButtons();
}

VARTYPE CKAddItemsDialog::EntryType() const { return SelectedDataType(GetDlgItem(hwnd(), IDC_DATA_TYPE)); }

void CKAddItemsDialog::SetEntryType(VARTYPE type) { SelectDataType(GetDlgItem(hwnd(), IDC_DATA_TYPE), type); }

// Recomputes the flag instead of just setting it: with the ID field empty the entry counts as
// unchanged, so Commit passes over it and adds no record without an ID.
void CKAddItemsDialog::MarkChanged() {
  if (filling_) return;
  changed_ = !ControlText(hwnd(), IDC_ITEM_ID).empty();
}

// Must follow a change of position_, of the list or of the ID text. With 3 records, position 2
// enables Previous, Next and Delete, while position 3, the unstored entry, enables just Previous
// of the three. The count leaves out an entry not yet stored.
void CKAddItemsDialog::UpdateButtons() {
  HWND dialog = hwnd();
  EnableButton(dialog, IDC_PREVIOUS_ITEM, position_ > 0, IDB_PREVIOUS_ITEM, IDB_PREVIOUS_ITEM_OFF);
  EnableButton(dialog, IDC_NEXT_ITEM, position_ < items.size(), IDB_NEXT_ITEM, IDB_NEXT_ITEM_OFF);
  EnableButton(dialog, IDC_DELETE_ITEM, position_ < items.size(), IDB_DELETE_ITEM, IDB_DELETE_ITEM_OFF);
  const bool hasId = !ControlText(dialog, IDC_ITEM_ID).empty();
  EnableButton(dialog, IDC_DUPLICATE_ITEM, hasId, IDB_DUPLICATE_ITEM, IDB_DUPLICATE_ITEM_OFF);
  EnableButton(dialog, IDC_VALIDATE_ITEM, hasId, IDB_VALIDATE_ITEM, IDB_VALIDATE_ITEM_OFF);
  SetControlText(dialog, IDC_ITEM_COUNT, Printf("Item Count: %d", static_cast<int>(items.size())));
}

// Asks the server about one item without adding it. The item's code is passed on as it is and
// could be a success code other than S_OK, so callers compare with S_OK instead of using
// SUCCEEDED. *canonical is written on success alone.
HRESULT CKAddItemsDialog::Validate(const std::string& accessPath, const std::string& itemId, VARTYPE requested,
                                   VARTYPE* canonical) {
  if (!itemMgt_) return E_FAIL;
  std::wstring wideAccessPath = text::ToWide(accessPath);
  std::wstring wideItemId = text::ToWide(itemId);
  OPCITEMDEF definition{};
  // definition points into the two wide strings, which must therefore stay alive until
  // ValidateItems returns.
  definition.szAccessPath = accessPath.empty() ? nullptr : wideAccessPath.data();
  definition.szItemID = wideItemId.data();
  definition.bActive = IsChecked(hwnd(), IDC_ACTIVE) ? TRUE : FALSE;
  definition.vtRequestedDataType = requested;
  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = itemMgt_->ValidateItems(1, &definition, FALSE, results.put(), errors.put());
  // The blob is an allocation of its own, so it is freed here, ahead of the returns below and
  // while the result that points to it still exists.
  if (results && results[0].pBlob) CoTaskMemFree(results[0].pBlob);
  // The item's own error says more than the call's. S_FALSE with a failed errors[0] returns
  // errors[0]; S_FALSE without one becomes E_FAIL, so the caller gets a failure code.
  if (hr != S_OK) return errors && FAILED(errors[0]) ? errors[0] : (FAILED(hr) ? hr : E_FAIL);
  if (!errors || errors[0] != S_OK) return errors ? errors[0] : E_FAIL;
  if (canonical) *canonical = results ? results[0].vtCanonicalDataType : VT_EMPTY;
  return S_OK;
}

// Validates what the fields show, then puts the canonical type into the data type list, from where
// StoreEntry later reads it. On failure the fields and *canonical stay as they were.
HRESULT CKAddItemsDialog::ValidateEntry(VARTYPE* canonical) {
  VARTYPE type = VT_EMPTY;
  const HRESULT hr =
      Validate(ControlText(hwnd(), IDC_ACCESS_PATH), ControlText(hwnd(), IDC_ITEM_ID), EntryType(), &type);
  if (hr == S_OK) {
    // The canonical type is no change of the entry by the operator.
    const bool wasChanged = changed_;
    filling_ = true;
    SetEntryType(type);
    filling_ = false;
    changed_ = wasChanged;
    if (canonical) *canonical = type;
  }
  return hr;
}

void CKAddItemsDialog::ShowValidationFailure(HRESULT error) {
  std::string message = ReplacePlaceholder("Item validation for '%1' failed (%2).", ControlText(hwnd(), IDC_ITEM_ID));
  const size_t at = message.find("%2");
  // E_FAIL, for example, is shown as 0x80004005.
  if (at != std::string::npos) message.replace(at, 2, Printf("0x%08X", static_cast<unsigned>(error)));
  app::ShowMessageBox(hwnd(), message, "Add Items", MB_OK | MB_ICONEXCLAMATION);
}

// The gate before the fields are given to another entry: true means they may be overwritten, false
// means the operator declined and the entry must stay. An unchanged entry returns true without
// being validated or stored.
bool CKAddItemsDialog::Commit() {
  if (!changed_) return true;
  if (IsChecked(hwnd(), IDC_AUTO_VALIDATE)) {
    const HRESULT error = ValidateEntry(nullptr);
    if (error != S_OK) {
      std::string question =
          ReplacePlaceholder("Item validation for '%1' failed (%2).  Do you want to add this item anyway?",
                             ControlText(hwnd(), IDC_ITEM_ID));
      const size_t at = question.find("%2");
      if (at != std::string::npos) question.replace(at, 2, Printf("0x%08X", static_cast<unsigned>(error)));
      // Yes stores the entry with the type the operator chose, because a failed validation leaves
      // the type list alone.
      if (app::ShowMessageBox(hwnd(), question, "Add Items", MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    }
  }
  StoreEntry();
  return true;
}

// Writes the fields to the current record, appending one first if the entry is new. Afterwards
// position_ denotes a stored record, so a further commit updates it instead of appending a second.
void CKAddItemsDialog::StoreEntry() {
  if (position_ >= items.size()) {
    // Grows in steps: a full list of 16 gets room for at least 32. The records are held by
    // pointer, so growth does not move them.
    if (items.size() == items.capacity()) items.reserve(items.size() + kListRoom);
    items.push_back(std::make_unique<CKItem>(&group_));
    position_ = items.size() - 1;
  }
  CKItem& item = *items[position_];
  HWND dialog = hwnd();
  item.accessPath = ControlText(dialog, IDC_ACCESS_PATH);
  item.active = IsChecked(dialog, IDC_ACTIVE) ? TRUE : FALSE;
  item.dataType = EntryType();
  item.itemId = ControlText(dialog, IDC_ITEM_ID);
  item.itemName = ControlText(dialog, IDC_ITEM_NAME);
  item.unit = ControlText(dialog, IDC_UNIT);
  item.decimalDigits = ControlText(dialog, IDC_DECIMAL_DIGITS);
  changed_ = false;
  UpdateButtons();
}

// Drops unsaved edits along with the record, since ShowEntry refills the fields and clears
// changed_. Deleting position 0 of 3 records shows the former second one; deleting position 2
// steps back to 1. When the list becomes empty, the blank entry appears.
void CKAddItemsDialog::DeleteEntry() {
  if (position_ >= items.size()) {
    ShowNewEntry();
    return;
  }
  items.erase(items.begin() + static_cast<ptrdiff_t>(position_));
  if (position_ >= items.size() && position_ > 0) --position_;
  ShowEntry();
}

// Count dialog 174 of Duplicate.
class CKDuplicateCountDialog : public ModalDialog {
 public:
  CKDuplicateCountDialog() : ModalDialog(IDD_DUPLICATE_COUNT) {}
  int count = 1;

 protected:
  void OnInitDialog() override {
    edit_.Attach(hwnd(), IDC_DUPLICATE_COUNT);
    edit_.SetValue(1);
  }
  // False keeps the dialog open. The number is copied to count because the edit control is gone by
  // the time DoModal returns to Duplicate.
  bool OnOk() override {
    const auto value = edit_.Value();
    if (!value || *value < 1 || *value > 32767) {
      app::ShowMessageBox(hwnd(), "Please enter an integer between 1 and 32767.", "Add Items",
                          MB_OK | MB_ICONEXCLAMATION);
      SetFocus(edit_.hwnd());
      return false;
    }
    count = static_cast<int>(*value);
    return true;
  }

 private:
  CNumericEdit edit_;
};

// Validates first, because the canonical type decides how the IDs count up, then makes the copies
// by rewriting the ID field and committing.
void CKAddItemsDialog::Duplicate() {
  VARTYPE canonical = VT_EMPTY;
  const HRESULT error = ValidateEntry(&canonical);
  if (error != S_OK) {
    ShowValidationFailure(error);
    return;
  }
  CKDuplicateCountDialog countDialog;
  if (countDialog.DoModal(hwnd()) != IDOK) return;

  // A boolean item whose ID without the last dot part names a non-boolean word is a bit of it.
  bool bit = false;
  const std::string itemId = ControlText(hwnd(), IDC_ITEM_ID);
  if (canonical == VT_BOOL) {
    const std::string word = BitWordId(itemId);
    VARTYPE wordType = VT_EMPTY;
    // The word is asked for with VT_EMPTY so that the server reports its own type. If the server
    // rejects the word, the item is not counted as a bit.
    bit = !word.empty() && Validate(ControlText(hwnd(), IDC_ACCESS_PATH), word, VT_EMPTY, &wordType) == S_OK &&
          wordType != VT_EMPTY && wordType != VT_BOOL;
  }
  // The last copy stays in the fields. With a count of 3 from an unstored entry, the loop stores
  // the entry and copies 1 and 2, and copy 3 waits for the next Commit. A refused commit ends the
  // loop and keeps what is already stored.
  for (int i = 0; i < countDialog.count; ++i) {
    if (!Commit()) return;
    const std::string current = ControlText(hwnd(), IDC_ITEM_ID);
    // A position past the end makes StoreEntry append; otherwise the copy would overwrite its
    // source record.
    position_ = items.size();
    // The same fields with the next item ID: a changed entry, stored by the next commit.
    SetControlText(hwnd(), IDC_ITEM_ID, NextItemId(current, bit));
    changed_ = !ControlText(hwnd(), IDC_ITEM_ID).empty();
    UpdateButtons();
  }
}

// Runs on OK and on Cancel alike, so the two boxes are remembered even when the items are dropped.
void CKAddItemsDialog::SaveProfile() {
  if (!profile_) return;
  profile_->SetInt(kAddItemsSection, kAutoValidateValue, IsChecked(hwnd(), IDC_AUTO_VALIDATE) ? 1 : 0);
  profile_->SetInt(kAddItemsSection, kBrowseFlatValue, IsChecked(hwnd(), IDC_BROWSE_FLAT) ? 1 : 0);
}

// The commit comes first: if the operator declines to add the entry, the dialog stays open and the
// profile is not written.
bool CKAddItemsDialog::OnOk() {
  if (!Commit()) return false;
  SaveProfile();
  return true;
}

void CKAddItemsDialog::OnCancel() {
  SaveProfile();
  // The dialog owns the records until they are handed over, so clearing the list destroys them.
  items.clear();
}

// True tells the dialog procedure that the command was handled, also when the notification code is
// one ignored here.
bool CKAddItemsDialog::OnCommand(WORD id, WORD code) {
  switch (id) {
    case IDC_ACCESS_PATH:
    case IDC_ITEM_ID:
      if (code == EN_CHANGE) {
        MarkChanged();
        // Duplicate and Validate depend on the ID text, so the buttons follow typing. ShowEntry
        // and ShowNewEntry update them once at their end instead.
        if (!filling_) UpdateButtons();
      }
      return true;
    case IDC_DATA_TYPE:
      if (code == CBN_SELCHANGE) MarkChanged();
      return true;
    case IDC_ACTIVE:
      if (code == BN_CLICKED) MarkChanged();
      return true;
    case IDC_PREVIOUS_ITEM:
      // Commit runs before the position is tested because storing a new entry lengthens the list:
      // an entry at position 2 with 2 records becomes the third record, and Previous then shows
      // position 1.
      if (Commit() && position_ > 0) {
        --position_;
        ShowEntry();
      }
      return true;
    case IDC_NEXT_ITEM:
      // From the last record this steps to items.size(), where ShowEntry shows the blank entry.
      if (Commit() && position_ < items.size()) {
        ++position_;
        ShowEntry();
      }
      return true;
    case IDC_NEW_ITEM:
      if (Commit()) {
        position_ = items.size();
        ShowNewEntry();
      }
      return true;
    case IDC_DELETE_ITEM:
      DeleteEntry();
      return true;
    case IDC_DUPLICATE_ITEM:
      Duplicate();
      return true;
    case IDC_VALIDATE_ITEM: {
      const HRESULT error = ValidateEntry(nullptr);
      if (error != S_OK) ShowValidationFailure(error);
      return true;
    }
    case IDC_BRANCH_FILTER:
      // treeReady_ is still false while StartBrowser writes the "*" filters, so those changes
      // start no browsing.
      if (code == EN_CHANGE && treeReady_) RebuildTree();
      return true;
    case IDC_LEAF_FILTER:
      if (code == EN_CHANGE && treeReady_) FillLeaves();
      return true;
    case IDC_TYPE_FILTER:
    case IDC_ACCESS_FILTER:
      if (code == CBN_SELCHANGE && treeReady_) FillLeaves();
      return true;
    case IDC_BROWSE_FLAT:
      if (code == BN_CLICKED && treeReady_) FillLeaves();
      return true;
    case IDC_LEAF_LIST:
      // A double-click adds the caret row alone, whatever else is selected; the button adds the
      // whole selection.
      if (code == LBN_DBLCLK) AddLeaves(true);
      return true;
    case IDC_ADD_LEAVES:
      AddLeaves(false);
      return true;
    default:
      return false;
  }
}

// ---- Browser -----------------------------------------------------------------------------------

void CKAddItemsDialog::DisableBrowser() {
  // Nothing in the dialog turns the browser on again. FillLeaves and AddLeaves stop at
  // browserEnabled_, the filters and tree notifications at treeReady_.
  browserEnabled_ = false;
  treeReady_ = false;
  for (int id : {IDC_BRANCH_FILTER, IDC_LEAF_FILTER, IDC_TYPE_FILTER, IDC_ACCESS_FILTER, IDC_BROWSE_TREE, IDC_LEAF_LIST,
                 IDC_ADD_LEAVES, IDC_BROWSE_FLAT}) {
    EnableWindow(GetDlgItem(hwnd(), id), FALSE);
  }
}

void CKAddItemsDialog::StartBrowser() {
  filling_ = true;
  SetControlText(hwnd(), IDC_BRANCH_FILTER, "*");
  SetControlText(hwnd(), IDC_LEAF_FILTER, "*");
  filling_ = false;
  if (!browser_) {
    DisableBrowser();
    return;
  }
  browserEnabled_ = true;
  OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
  const HRESULT hr = browser_->QueryOrganization(&organization);
  // A server that cannot tell its organization is browsed as hierarchical.
  if (FAILED(hr)) organization = OPC_NS_HIERARCHIAL;
  if (organization != OPC_NS_HIERARCHIAL && organization != OPC_NS_FLAT) return;  // nothing to show
  hierarchical_ = organization == OPC_NS_HIERARCHIAL;
  treeReady_ = true;
  RebuildTree();
}

// Returns null if the tree refuses the node. The placeholder makes the node expandable before the
// server has been asked whether it has branches.
HTREEITEM CKAddItemsDialog::AddNode(HTREEITEM parent, const std::wstring& name, bool placeholder) {
  HWND tree = GetDlgItem(hwnd(), IDC_BROWSE_TREE);
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM;
  insert.item.pszText = const_cast<wchar_t*>(name.c_str());
  // The node's depth below the root.
  insert.item.lParam = parent == TVI_ROOT ? 0 : [&] {
    TVITEMW up{};
    up.mask = TVIF_PARAM;
    up.hItem = parent;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&up));
    return up.lParam + 1;
  }();
  auto node = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  if (node && placeholder) {
    insert.hParent = node;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<wchar_t*>(kPlaceholder);
    SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
  }
  return node;
}

void CKAddItemsDialog::RebuildTree() {
  HWND tree = GetDlgItem(hwnd(), IDC_BROWSE_TREE);
  // Deleting nodes can move the selection and send TVN_SELCHANGEDW; while treeReady_ is false
  // OnNotify ignores it, so FillLeaves does not run on a half-built tree.
  treeReady_ = false;
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  SendDlgItemMessageW(hwnd(), IDC_LEAF_LIST, LB_RESETCONTENT, 0, 0);
  if (hierarchical_) {
    // To the top of the address space: up until the server says there is no more up.
    for (int i = 0; i < 64 && SUCCEEDED(browser_->ChangeBrowsePosition(OPC_BROWSE_UP, L"")); ++i) {
    }
  }
  AddNode(TVI_ROOT, text::ToWide(group_.server->progId), hierarchical_);
  treeReady_ = true;
}

std::wstring CKAddItemsDialog::NodeText(HTREEITEM node) const {
  wchar_t buffer[512] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendDlgItemMessageW(hwnd(), IDC_BROWSE_TREE, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// The browse position is state of the server's browser object, so it is set from the top each time
// instead of being tracked. On false it may be part way down the path; the callers then disable
// the browser.
bool CKAddItemsDialog::MoveToNode(HTREEITEM node, bool viaBrowseTo) {
  if (!hierarchical_) return true;
  HWND tree = GetDlgItem(hwnd(), IDC_BROWSE_TREE);
  std::vector<std::wstring> path;  // names below the root, the node last
  for (HTREEITEM at = node; at;) {
    HTREEITEM parent = TreeNeighbour(tree, at, TVGN_PARENT);
    // The root shows the server's ProgID, which is no branch of the address space, so the path
    // starts below it: for root, A, B it is A, B.
    if (!parent) break;
    path.insert(path.begin(), NodeText(at));
    at = parent;
  }
  if (viaBrowseTo) {
    if (FAILED(browser_->ChangeBrowsePosition(OPC_BROWSE_TO, L""))) return false;
  } else {
    // The bound of 64 steps ends the climb even if a server keeps accepting UP at the top.
    for (int i = 0; i < 64 && SUCCEEDED(browser_->ChangeBrowsePosition(OPC_BROWSE_UP, L"")); ++i) {
    }
  }
  for (const std::wstring& name : path) {
    if (FAILED(browser_->ChangeBrowsePosition(OPC_BROWSE_DOWN, name.c_str()))) return false;
  }
  return true;
}

// Reads the branch anew on expansion. Removing the children first clears the placeholder; a branch
// without sub-branches ends with no children and so loses its expand button.
void CKAddItemsDialog::ExpandNode(HTREEITEM node) {
  HWND tree = GetDlgItem(hwnd(), IDC_BROWSE_TREE);
  DeleteChildren(tree, node);
  if (!MoveToNode(node, false)) {
    DisableBrowser();
    return;
  }
  const std::wstring filter = text::ToWide(ControlText(hwnd(), IDC_BRANCH_FILTER));
  com::ComPtr<IEnumString> names;
  const HRESULT hr = browser_->BrowseOPCItemIDs(OPC_BRANCH, filter.c_str(), VT_EMPTY, 0, names.put());
  if (FAILED(hr)) {
    DisableBrowser();
    return;
  }
  for (const std::wstring& name : ReadStrings(names.get())) AddNode(node, name, true);
}

// Forgets the branches read and restores the placeholder, without which the collapsed node could
// not be expanded again.
void CKAddItemsDialog::CollapseNode(HTREEITEM node) {
  HWND tree = GetDlgItem(hwnd(), IDC_BROWSE_TREE);
  DeleteChildren(tree, node);
  TVINSERTSTRUCTW insert{};
  insert.hParent = node;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT;
  insert.item.pszText = const_cast<wchar_t*>(kPlaceholder);
  SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
}

// The old list is cleared first, so a missing selection or a failed browse leaves it empty.
void CKAddItemsDialog::FillLeaves() {
  if (!browserEnabled_) return;
  HWND list = GetDlgItem(hwnd(), IDC_LEAF_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  auto node = reinterpret_cast<HTREEITEM>(SendDlgItemMessageW(hwnd(), IDC_BROWSE_TREE, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!node) return;
  const bool flat = IsChecked(hwnd(), IDC_BROWSE_FLAT);
  if (!MoveToNode(node, flat)) {
    DisableBrowser();
    return;
  }
  const std::wstring filter = text::ToWide(ControlText(hwnd(), IDC_LEAF_FILTER));
  const VARTYPE type = SelectedDataType(GetDlgItem(hwnd(), IDC_TYPE_FILTER));
  const LRESULT access = SendDlgItemMessageW(hwnd(), IDC_ACCESS_FILTER, CB_GETCURSEL, 0, 0);
  com::ComPtr<IEnumString> names;
  // A flat address space is browsed with OPC_FLAT whatever the check box says. CB_GETCURSEL gives
  // -1 without a selection, which counts as no access filter.
  const HRESULT hr = browser_->BrowseOPCItemIDs(flat || !hierarchical_ ? OPC_FLAT : OPC_LEAF, filter.c_str(), type,
                                                access > 0 ? static_cast<DWORD>(access) : 0, names.put());
  if (FAILED(hr)) {
    DisableBrowser();
    return;
  }
  for (const std::wstring& name : ReadStrings(names.get())) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  if (SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) SendMessageW(list, LB_SETSEL, TRUE, 0);
}

// Turns list rows into item IDs through the server and stores one record per name. A failure or a
// refused commit stops the run, and records stored before it stay in the list.
void CKAddItemsDialog::AddLeaves(bool onlyCaret) {
  if (!browserEnabled_) return;
  HWND list = GetDlgItem(hwnd(), IDC_LEAF_LIST);
  std::vector<int> rows;
  if (onlyCaret) {
    const LRESULT caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    if (caret >= 0) rows.push_back(static_cast<int>(caret));
  } else {
    const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    if (count > 0) {
      rows.resize(static_cast<size_t>(count));
      SendMessageW(list, LB_GETSELITEMS, count, reinterpret_cast<LPARAM>(rows.data()));
    }
  }
  if (rows.empty()) return;
  std::vector<std::wstring> names;
  for (int row : rows) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, row, 0);
    std::wstring name(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes; it falls on the string's own
    // closing null.
    SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(name.data()));
    names.push_back(std::move(name));
  }
  // The names are relative to the branch that listed them: be there for GetItemID.
  auto node = reinterpret_cast<HTREEITEM>(SendDlgItemMessageW(hwnd(), IDC_BROWSE_TREE, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (node && !MoveToNode(node, IsChecked(hwnd(), IDC_BROWSE_FLAT))) {
    DisableBrowser();
    return;
  }
  // The entry now in the fields is stored before the leaves overwrite it.
  if (!Commit()) return;
  for (const std::wstring& name : names) {
    com::TaskMem<wchar_t> itemId;
    if (FAILED(browser_->GetItemID(const_cast<wchar_t*>(name.c_str()), itemId.put())) || !itemId) {
      DisableBrowser();
      return;
    }
    position_ = items.size();
    ShowNewEntry();
    SetControlText(hwnd(), IDC_ITEM_ID, text::ToNarrow(itemId.get()));  // marks the entry changed
    // With automatic validation on, a No to the question ends here with that leaf still in the
    // fields.
    if (!Commit()) return;
  }
  position_ = items.size();
  ShowNewEntry();
}

bool CKAddItemsDialog::OnNotify(NMHDR* header) {
  if (header->idFrom != IDC_BROWSE_TREE || !treeReady_) return false;
  if (header->code == TVN_ITEMEXPANDINGW) {
    auto* change = reinterpret_cast<NMTREEVIEWW*>(header);
    if (change->action & TVE_EXPAND)
      ExpandNode(change->itemNew.hItem);
    else if (change->action & TVE_COLLAPSE)
      CollapseNode(change->itemNew.hItem);
    // A dialog procedure returns a notification's result through DWLP_MSGRESULT; FALSE lets the
    // expansion or collapse go ahead.
    SetWindowLongPtrW(hwnd(), DWLP_MSGRESULT, FALSE);
    return true;
  }
  if (header->code == TVN_SELCHANGEDW) {
    FillLeaves();
    return true;
  }
  return false;
}

void RunAddItemsDialog(HWND owner, CKGroup& group, app::SettingsStore* profile) {
  CKServer& server = *group.server;
  // A server no longer alive gives no browser, and the dialog then serves for manual entry.
  CKAddItemsDialog dialog(group, group.itemMgt.get(), server.IsAlive() ? server.browseAddressSpace.get() : nullptr,
                          profile);
  if (dialog.DoModal(owner) != IDOK || dialog.items.empty()) return;
  // The move passes ownership of the records on; the dialog's list is not used afterwards.
  server.document->AddItemsToGroup(&group, std::move(dialog.items));
}

}  // namespace opcclient::dialogs
