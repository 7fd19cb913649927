/*
 * Shows a group's settings on a property page, checks them and carries them back to the server and
 * the group record. OnInitDialog gathers a GroupState and Show puts it into the controls; Read
 * goes the other way, with range checks. OnApply keeps the result in `state` and, for an existing
 * group with edits, calls ApplyToGroup, which talks to the server first and updates the record
 * afterwards. For a new group the page has no record to write to, so RunNewGroupSheet builds one
 * from `state` once the sheet has closed with OK.
 */
#include "gateway/opcclient/dialogs/group_sheet.h"

#include <commctrl.h>

#include <memory>

#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/server.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {
namespace {

// The position in this array is the stored updateMethod (0, 1 or 2), so the order must not change.
// Show and Read both fall back to 2 for anything else.
const char* const kUpdateMethods[] = {"OPC 1.0 (No Timestamp)", "OPC 1.0 (With Timestamp)", "OPC 2.0"};

// The range check of a field: the standard message, the field selected again.
bool RefuseField(HWND page, int id, const char* message) {
  app::ShowMessageBox(GetParent(page), message, "Ferrow", MB_OK | MB_ICONEXCLAMATION);
  HWND field = GetDlgItem(page, id);
  SetFocus(field);
  SendMessageW(field, EM_SETSEL, 0, -1);
  // The constant false lets Read report the problem and give up in one return statement.
  return false;
}

}  // namespace

CKGroupGeneralPage::CKGroupGeneralPage(CKGroup* group) : app::PropertyPage(IDD_GROUP_GENERAL), group_(group) {}

void CKGroupGeneralPage::OnInitDialog() {
  // The fields must be attached before Show runs, because SetValue and SetText do nothing without
  // a window.
  updateRate_.Attach(hwnd(), IDC_UPDATE_RATE);
  timeBias_.Attach(hwnd(), IDC_TIME_BIAS);
  deadband_.Attach(hwnd(), IDC_DEADBAND);
  languageId_.Attach(hwnd(), IDC_LANGUAGE_ID);
  HWND methods = GetDlgItem(hwnd(), IDC_UPDATE_NOTIFICATION);
  for (const char* method : kUpdateMethods) {
    SendMessageW(methods, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text::ToWide(method).c_str()));
  }

  // For a new group the defaults of GroupState are what the page shows, for example an update rate
  // of 100.
  GroupState shown;
  if (group_) {
    shown.name = group_->name;
    shown.updateRate = group_->updateRate;
    shown.timeBias = group_->timeBias;
    shown.percentDeadband = group_->percentDeadband;
    shown.localeId = group_->localeId;
    shown.active = group_->active;
    shown.updateMethod = group_->updateMethod;
    // The server's live state takes precedence over the record; if GetState fails, the record's
    // values stay. The update method is not part of GetState and so comes from the record alone.
    if (group_->groupStateMgt) {
      DWORD rate = 0, locale = 0;
      BOOL active = FALSE;
      LONG bias = 0;
      FLOAT deadband = 0;
      OPCHANDLE client = 0, server = 0;
      com::TaskMem<wchar_t> name;
      if (SUCCEEDED(group_->groupStateMgt->GetState(&rate, &active, name.put(), &bias, &deadband, &locale, &client,
                                                    &server))) {
        shown.updateRate = rate;
        shown.active = active;
        if (name) shown.name = text::ToNarrow(name.get());
        shown.timeBias = bias;
        shown.percentDeadband = deadband;
        shown.localeId = locale;
      }
    }
  }
  state = shown;
  Show(shown);
}

void CKGroupGeneralPage::Show(const GroupState& shown) {
  // Setting an edit control's text makes it send EN_CHANGE at once. The flag keeps OnMessage from
  // taking that for an edit by the user, which would make a later OK send unchanged values to the
  // server.
  filling_ = true;
  SetControlText(hwnd(), IDC_GROUP_NAME, shown.name);
  updateRate_.SetValue(shown.updateRate);
  timeBias_.SetValue(static_cast<uint32_t>(shown.timeBias));
  deadband_.SetText(Printf("%g", static_cast<double>(shown.percentDeadband)));
  languageId_.SetValue(shown.localeId);
  SetChecked(hwnd(), IDC_ACTIVE, shown.active != FALSE);
  SendDlgItemMessageW(hwnd(), IDC_UPDATE_NOTIFICATION, CB_SETCURSEL, shown.updateMethod <= 2 ? shown.updateMethod : 2,
                      0);
  filling_ = false;
}

// Stops at the first field that is out of range. The name is stored before the checks, the numbers
// only after all four have passed.
bool CKGroupGeneralPage::Read(GroupState* out) {
  out->name = ControlText(hwnd(), IDC_GROUP_NAME);
  const auto rate = updateRate_.Value();
  if (!rate) return RefuseField(hwnd(), IDC_UPDATE_RATE, "Please enter an integer between 0 and 4294967295.");
  const auto bias = timeBias_.Value();
  // Parse allows unsigned values up to 4294967295, which is enough of a check for the rate and the
  // locale. The bias goes into a signed LONG and needs its own limit: 2147483648 parses but is
  // refused here.
  if (!bias || *bias > 2147483647) {
    return RefuseField(hwnd(), IDC_TIME_BIAS, "Please enter an integer between 0 and 2147483647.");
  }
  const auto deadband = deadband_.Value();
  if (!deadband || *deadband < 0.0 || *deadband > 100.0) {
    return RefuseField(hwnd(), IDC_DEADBAND, "Please enter a number between 0 and 100.");
  }
  const auto locale = languageId_.Value();
  if (!locale) return RefuseField(hwnd(), IDC_LANGUAGE_ID, "Please enter an integer between 0 and 4294967295.");
  out->updateRate = static_cast<DWORD>(*rate);
  out->timeBias = static_cast<LONG>(*bias);
  out->percentDeadband = static_cast<FLOAT>(*deadband);
  out->localeId = static_cast<DWORD>(*locale);
  out->active = IsChecked(hwnd(), IDC_ACTIVE) ? TRUE : FALSE;
  const LRESULT method = SendDlgItemMessageW(hwnd(), IDC_UPDATE_NOTIFICATION, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL returns -1 when nothing is selected, which becomes 2.
  out->updateMethod = method >= 0 && method <= 2 ? static_cast<DWORD>(method) : 2;
  return true;
}

bool CKGroupGeneralPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    const WORD code = HIWORD(wParam);
    // Only notes that something was edited. The false below leaves the command unhandled for
    // whoever called.
    if (!filling_ && (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE)) changed_ = true;
    return false;
  }
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_KILLACTIVE) {
    // Leaving the page: every field within its range, or the page stays.
    GroupState checked;
    // A dialog procedure passes the answer to this notification through DWLP_MSGRESULT, where TRUE
    // keeps the page active. The values go into a local, so `state` changes only when the page is
    // applied.
    SetWindowLongPtrW(hwnd(), DWLP_MSGRESULT, Read(&checked) ? FALSE : TRUE);
    return true;
  }
  return false;
}

// A refused field returns false before anything is sent. Clearing changed_ afterwards means that
// applying again without a new edit does not contact the server.
bool CKGroupGeneralPage::OnApply() {
  if (!Read(&state)) return false;
  if (group_ && changed_) ApplyToGroup();
  changed_ = false;
  return true;
}

// Requires group_ to be set, which OnApply checks. Without a groupStateMgt interface only the
// record, the document and the views are updated.
void CKGroupGeneralPage::ApplyToGroup() {
  CKGroup& group = *group_;
  if (group.groupStateMgt) {
    DWORD rate = state.updateRate, revised = 0, locale = state.localeId;
    BOOL active = state.active;
    LONG bias = state.timeBias;
    FLOAT deadband = state.percentDeadband;
    OPCHANDLE client = group.Handle();
    // SetState takes each value by pointer, null meaning "leave as it is"; here all are given,
    // along with the record's client handle. The rate the server settles on is picked up by the
    // GetState below, not from `revised`.
    group.groupStateMgt->SetState(&rate, &revised, &active, &bias, &deadband, &locale, &client);
    group.groupStateMgt->SetName(text::ToWide(state.name).c_str());
    OPCHANDLE server = 0;
    com::TaskMem<wchar_t> name;
    if (SUCCEEDED(
            group.groupStateMgt->GetState(&rate, &active, name.put(), &bias, &deadband, &locale, &client, &server))) {
      // What the server kept: the revised rate, the name it accepted.
      state.updateRate = rate;
      if (name) state.name = text::ToNarrow(name.get());
      // Puts the rate and name that were read back into the fields. Show raises filling_, so this
      // refresh does not count as a new edit.
      Show(state);
    }
  }
  // The name can still be empty here, for instance when there is no server interface to supply
  // one. The record gets one based on "Group0".
  if (state.name.empty()) {
    state.name = "Group0";
    group.server->MakeUniqueGroupName(state.name);
  }
  // The record is written after the exchange with the server, so it holds the revised rate and the
  // accepted name rather than what was typed.
  group.name = state.name;
  group.active = state.active;
  group.localeId = state.localeId;
  group.percentDeadband = state.percentDeadband;
  group.timeBias = state.timeBias;
  group.updateRate = state.updateRate;
  group.updateMethod = state.updateMethod;
  CKDocument* document = group.server->document;
  document->SetModified(true);
  if (IKDocumentHost* host = document->Host()) host->UpdateAllViews(kHintRepaintTree, nullptr);
}

// The flags are a snapshot: a row counts as supported when the group holds that interface pointer
// at the time of the call. The names are literals, so rows can be copied freely.
std::vector<InterfaceRow> GroupInterfaceRows(const CKGroup& group) {
  return {
      {"IOPCGroupStateMgt", true, static_cast<bool>(group.groupStateMgt)},
      {"IOPCPublicGroupStateMgt", false, static_cast<bool>(group.publicGroupStateMgt)},
      {"IOPCItemMgt", true, static_cast<bool>(group.itemMgt)},
      {"IOPCSyncIO", true, static_cast<bool>(group.syncIo)},
      {"IOPCAsyncIO", true, static_cast<bool>(group.asyncIo)},
      {"IDataObject", true, static_cast<bool>(group.dataObject)},
      {"IOPCAsyncIO2 (2.0 only)", true, static_cast<bool>(group.asyncIo2)},
      {"IConnectionPointContainer (2.0 only)", true, static_cast<bool>(group.connectionPoints)},
  };
}

CKGroup* RunNewGroupSheet(HWND owner, CKServer& server) {
  CKGroupGeneralPage general(nullptr);
  app::PropertySheetDialog sheet("Group Properties");
  // The sheet works with the page object itself, so the page must outlive DoModal; its `state` is
  // read afterwards.
  sheet.AddPage(&general);
  if (sheet.DoModal(owner) != IDOK) return nullptr;
  const GroupState& state = general.state;
  auto group = std::make_unique<CKGroup>(&server);
  group->name = state.name;
  // A server that is not there cannot name the group: the record needs a name of its own.
  if (group->name.empty() && !server.IsAlive()) {
    group->name = "Group0";
    server.MakeUniqueGroupName(group->name);
  }
  group->updateRate = state.updateRate;
  group->timeBias = state.timeBias;
  group->percentDeadband = state.percentDeadband;
  group->localeId = state.localeId;
  group->active = state.active;
  group->updateMethod = state.updateMethod;
  // The pointer is taken before std::move gives the record away. The caller gets it for use only,
  // not to delete.
  CKGroup* added = group.get();
  server.document->AddNewGroup(&server, std::move(group));
  return added;
}

void RunGroupPropertiesSheet(HWND owner, CKGroup& group) {
  CKGroupGeneralPage general(&group);
  CKInterfacesPage interfaces(GroupInterfaceRows(group));
  app::PropertySheetDialog sheet(Printf("Group Properties [Item Count: %d]", static_cast<int>(group.itemCount)));
  sheet.AddPage(&general);
  sheet.AddPage(&interfaces);
  // The result is not needed: the General page's OnApply has already written any changes.
  sheet.DoModal(owner);
}

}  // namespace opcclient::dialogs
