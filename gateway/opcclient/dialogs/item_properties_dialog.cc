/*
 * Lets the user step through a set of items in one dialog, edit them and list their server
 * properties on request. position_ selects the current item, Show fills the controls from it, and
 * StoreInvalidItem writes them back before a move or on OK. An item whose `valid` is false can be
 * edited in full and is offered to the server again through AddToServer. For a valid one OnOk
 * takes only the name, digits and unit, while the active state goes through the item's group at
 * the click. changed_ collects all this, and RunItemPropertiesDialog passes it to the document at
 * the end.
 */
#include "gateway/opcclient/dialogs/item_properties_dialog.h"

#include <commctrl.h>

#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/com/task_memory.h"
#include "platform/opctext/value_text.h"
#include "platform/opctext/variant_conversion.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {
namespace {

constexpr int kMaxAccessPath = 255;
constexpr int kMaxItemId = 351;

}  // namespace

std::string PropertyValueText(const VARIANT& value) {
  // Arrays must be caught first: their type is VT_ARRAY combined with the element type, which
  // matches none of the cases below.
  if (value.vt & VT_ARRAY) return opctext::ItemValueText(true, opctext::FromVariant(value)).text;
  switch (value.vt) {
    case VT_I2:
      return Printf("%d", value.iVal);
    case VT_I4:
      return Printf("%d", static_cast<int>(value.lVal));
    case VT_R4:
      // "%G" keeps six significant digits: 1234567 shows as "1.23457E+06".
      return Printf("%G", static_cast<double>(value.fltVal));
    case VT_R8:
      return Printf("%G", value.dblVal);
    case VT_DATE: {
      SYSTEMTIME time;
      if (!VariantTimeToSystemTime(value.date, &time)) return "???";
      // Shows the time of day only: a date value of 0.5 gives "12:00:00".
      return Printf("%02d:%02d:%02d", time.wHour, time.wMinute, time.wSecond);
    }
    case VT_BSTR:
      return value.bstrVal ? text::ToNarrow(value.bstrVal) : std::string();
    case VT_BOOL:
      // VARIANT_TRUE is -1, so a true value shows as "-1" and a false one as "0".
      return Printf("%d", static_cast<int>(value.boolVal));
    case VT_I1:
      return Printf("%d", static_cast<int>(value.cVal));
    case VT_UI1:
      return Printf("%u", static_cast<unsigned>(value.bVal));
    case VT_UI2:
      return Printf("%u", static_cast<unsigned>(value.uiVal));
    case VT_UI4:
      return Printf("%u", static_cast<unsigned>(value.ulVal));
    default:
      return "<Bad VARTYPE>";
  }
}

std::vector<ItemPropertyRow> ReadItemProperties(IOPCItemProperties* properties, const std::string& itemId) {
  std::vector<ItemPropertyRow> rows;
  if (!properties) return rows;
  // The OPC methods take a non-const string, hence a local copy whose data() is writable.
  std::wstring wideId = text::ToWide(itemId);
  DWORD count = 0;
  com::TaskMem<DWORD> ids;
  com::TaskMem<LPWSTR> descriptions;
  com::TaskMem<VARTYPE> types;
  if (FAILED(properties->QueryAvailableProperties(wideId.data(), &count, ids.put(), descriptions.put(), types.put())) ||
      count == 0 || !ids) {
    return rows;
  }
  com::TaskMem<VARIANT> values;
  com::TaskMem<HRESULT> valueErrors;
  const HRESULT valuesHr =
      properties->GetItemProperties(wideId.data(), count, ids.get(), values.put(), valueErrors.put());
  com::TaskMem<LPWSTR> itemIds;
  com::TaskMem<HRESULT> idErrors;
  const HRESULT idsHr = properties->LookupItemIDs(wideId.data(), count, ids.get(), itemIds.put(), idErrors.put());
  for (DWORD i = 0; i < count; ++i) {
    ItemPropertyRow row;
    row.id = ids[i];
    if (descriptions && descriptions[i]) {
      row.description = text::ToNarrow(descriptions[i]);
      // Each description is an allocation of its own, separate from the array, and is freed as
      // soon as it has been copied.
      CoTaskMemFree(descriptions[i]);
    }
    // The call as a whole can succeed while single properties fail, so the overall result and the
    // entry's own error both have to be good.
    const bool valueOk = SUCCEEDED(valuesHr) && values && valueErrors && SUCCEEDED(valueErrors[i]);
    row.value = valueOk ? PropertyValueText(values[i]) : "???";
    // Done after the text was made, and for failed entries too, since a VARIANT may own a string
    // or an array.
    if (values) VariantClear(&values[i]);
    const bool idOk = SUCCEEDED(idsHr) && itemIds && idErrors && SUCCEEDED(idErrors[i]) && itemIds[i];
    row.itemId = idOk ? text::ToNarrow(itemIds[i]) : "N/A";
    if (itemIds && itemIds[i]) CoTaskMemFree(itemIds[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

CKItemPropertiesDialog::CKItemPropertiesDialog(std::span<CKItem* const> items, IOPCItemMgt* itemMgt,
                                               IOPCItemProperties* properties)
    : ModalDialog(IDD_ITEM_PROPERTIES),
      items_(items.begin(), items.end()),
      itemMgt_(itemMgt),
      properties_(properties) {}

void CKItemPropertiesDialog::OnInitDialog() {
  HWND dialog = hwnd();
  // The limit applies to what the user enters; a longer text set by Show is not cut.
  SendDlgItemMessageW(dialog, IDC_ACCESS_PATH, EM_LIMITTEXT, kMaxAccessPath, 0);
  SendDlgItemMessageW(dialog, IDC_ITEM_ID, EM_LIMITTEXT, kMaxItemId, 0);
  // The names must be in the list before Show can select one of them.
  FillDataTypeList(GetDlgItem(dialog, IDC_DATA_TYPE));
  SetButtonPicture(dialog, IDC_ADVANCED, IDB_ADVANCED);
  AddButtonTips(dialog,
                {{IDC_PREVIOUS_ITEM, L"Previous Item"}, {IDC_NEXT_ITEM, L"Next Item"}, {IDC_ADVANCED, L"Advanced"}});
  HWND list = GetDlgItem(dialog, IDC_PROPERTY_LIST);
  RECT area;
  GetClientRect(list, &area);
  const int width = area.right - area.left;
  AddListColumns(list,
                 {{L"ID", width / 8}, {L"Description", width / 3}, {L"Value", width / 6}, {L"Item ID", width / 3}});
  Show();
}

void CKItemPropertiesDialog::Show() {
  HWND dialog = hwnd();
  filling_ = true;
  if (position_ < items_.size()) {
    const CKItem& item = *items_[position_];
    SetControlText(dialog, IDC_ACCESS_PATH, item.accessPath);
    SetControlText(dialog, IDC_ITEM_ID, item.itemId);
    SetControlText(dialog, IDC_ITEM_NAME, item.itemName);
    SetControlText(dialog, IDC_DECIMAL_DIGITS, item.decimalDigits);
    SetControlText(dialog, IDC_UNIT, item.unit);
    SelectDataType(GetDlgItem(dialog, IDC_DATA_TYPE), item.dataType);
    SetChecked(dialog, IDC_ACTIVE, item.active != FALSE);
    // Access path, item id and data type are what AddToServer sends to define the item, so they
    // are locked once the item is valid.
    const bool editable = !item.valid;
    SendDlgItemMessageW(dialog, IDC_ACCESS_PATH, EM_SETREADONLY, !editable, 0);
    SendDlgItemMessageW(dialog, IDC_ITEM_ID, EM_SETREADONLY, !editable, 0);
    EnableWindow(GetDlgItem(dialog, IDC_DATA_TYPE), editable);
  }
  // The listed properties belong to the item shown before. The list stays empty until "Advanced"
  // is pressed.
  SendDlgItemMessageW(dialog, IDC_PROPERTY_LIST, LVM_DELETEALLITEMS, 0, 0);
  EnableButton(dialog, IDC_PREVIOUS_ITEM, position_ > 0, IDB_PREVIOUS_ITEM, IDB_PREVIOUS_ITEM_OFF);
  // Written as position_ + 1 because size() - 1 would wrap around for an empty set. With 3 items,
  // position 2 gives 3 < 3 and the button is greyed.
  EnableButton(dialog, IDC_NEXT_ITEM, position_ + 1 < items_.size(), IDB_NEXT_ITEM, IDB_NEXT_ITEM_OFF);
  filling_ = false;
}

// Requires itemMgt_, which StoreInvalidItem checks. The definition is built from the record, so
// the fields must have been stored there first.
void CKItemPropertiesDialog::AddToServer(CKItem& item) {
  // The definition only points into these two strings, so they must live until AddItems has
  // returned.
  std::wstring accessPath = text::ToWide(item.accessPath);
  std::wstring itemId = text::ToWide(item.itemId);
  OPCITEMDEF definition{};
  definition.szAccessPath = item.accessPath.empty() ? nullptr : accessPath.data();
  definition.szItemID = itemId.data();
  definition.bActive = item.active;
  definition.hClient = item.Handle();
  definition.vtRequestedDataType = item.dataType;
  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = itemMgt_->AddItems(1, &definition, results.put(), errors.put());
  // AddItems can return a success code although the item was refused; errors[0] tells about the
  // item itself.
  if (SUCCEEDED(hr) && results && errors && SUCCEEDED(errors[0])) {
    item.SetAdded(results[0].hServer, results[0].vtCanonicalDataType, results[0].dwAccessRights);
  } else {
    item.Reset(true);
  }
  // The blob is allocated separately from the result array and is freed whether or not the item
  // was accepted.
  if (results && results[0].pBlob) CoTaskMemFree(results[0].pBlob);
  CKDocument* document = item.group->server->document;
  IKDocumentHost* host = document->Host();
  if (HWND main = host ? host->MainWindow() : nullptr) {
    // Sent after success and failure alike. SendMessage waits until the main window has dealt with
    // it, so the item's new state is already set by then.
    SendMessageW(main, kItemReAddedMessage, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// Leaves valid items alone. For others it sets changed_ even when no field differs, and without an
// itemMgt_ it updates the record only.
void CKItemPropertiesDialog::StoreInvalidItem() {
  if (position_ >= items_.size()) return;
  CKItem& item = *items_[position_];
  if (item.valid) return;
  HWND dialog = hwnd();
  item.accessPath = ControlText(dialog, IDC_ACCESS_PATH);
  item.itemId = ControlText(dialog, IDC_ITEM_ID);
  item.active = IsChecked(dialog, IDC_ACTIVE) ? TRUE : FALSE;
  item.dataType = SelectedDataType(GetDlgItem(dialog, IDC_DATA_TYPE));
  item.itemName = ControlText(dialog, IDC_ITEM_NAME);
  item.unit = ControlText(dialog, IDC_UNIT);
  item.decimalDigits = ControlText(dialog, IDC_DECIMAL_DIGITS);
  changed_ = true;
  if (itemMgt_) AddToServer(item);
}

void CKItemPropertiesDialog::ListProperties() {
  if (!properties_ || position_ >= items_.size()) return;
  const CKItem& item = *items_[position_];
  std::string name = item.itemId;
  // With bit 0 of serverFlags set, the path goes in front of the id: "Line1" and "Temp" become
  // "Line1.Temp". Both parts come from the record, not from the fields on screen.
  if ((item.group->server->serverFlags & 1u) && !item.accessPath.empty()) name = item.accessPath + "." + item.itemId;
  HWND list = GetDlgItem(hwnd(), IDC_PROPERTY_LIST);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (const ItemPropertyRow& property : ReadItemProperties(properties_.get(), name)) {
    AddListRow(list, {std::to_string(property.id), property.description, property.value, property.itemId});
  }
}

bool CKItemPropertiesDialog::OnCommand(WORD id, WORD code) {
  switch (id) {
    case IDC_PREVIOUS_ITEM:
      if (position_ > 0) {
        // Must run before position_ moves, because it stores the controls into the item at
        // position_.
        StoreInvalidItem();
        --position_;
        Show();
      }
      return true;
    case IDC_NEXT_ITEM:
      if (position_ + 1 < items_.size()) {
        StoreInvalidItem();
        ++position_;
        Show();
      }
      return true;
    case IDC_ACTIVE:
      if (code == BN_CLICKED && !filling_ && position_ < items_.size()) {
        CKItem& item = *items_[position_];
        // The change is requested at once, not on OK. If the group refuses it, the check box goes
        // back to the item's own state.
        if (item.group->SetItemActive(&item, IsChecked(hwnd(), IDC_ACTIVE))) {
          changed_ = true;
        } else {
          SetChecked(hwnd(), IDC_ACTIVE, item.active != FALSE);
        }
      }
      return true;
    case IDC_ADVANCED:
      ListProperties();
      return true;
    default:
      return false;
  }
}

bool CKItemPropertiesDialog::OnOk() {
  if (position_ >= items_.size()) return true;
  CKItem& item = *items_[position_];
  if (!item.valid) {
    // The dialog closes whether or not the server accepts the item this time.
    StoreInvalidItem();
    return true;
  }
  HWND dialog = hwnd();
  const std::string name = ControlText(dialog, IDC_ITEM_NAME);
  const std::string digits = ControlText(dialog, IDC_DECIMAL_DIGITS);
  const std::string unit = ControlText(dialog, IDC_UNIT);
  // Compared before the assignments below, so pressing OK without an edit does not mark the
  // document as modified.
  if (name != item.itemName || digits != item.decimalDigits || unit != item.unit) changed_ = true;
  item.itemName = name;
  item.decimalDigits = digits;
  item.unit = unit;
  return true;
}

void RunItemPropertiesDialog(HWND owner, std::span<CKItem* const> items) {
  if (items.empty()) return;
  // The first item's group and server supply the interfaces for the whole set, so all items should
  // belong to one group.
  CKGroup& group = *items.front()->group;
  CKServer& server = *group.server;
  CKItemPropertiesDialog dialog(items, group.itemMgt.get(), server.itemProperties.get());
  dialog.DoModal(owner);
  // Checked whatever button closed the dialog: moving between items or clicking "Active" may have
  // changed records before a Cancel.
  if (dialog.changed()) server.document->SetModified(true);
}

}  // namespace opcclient::dialogs
