/*
 * Lets the user choose an OPC server to connect to, and shows the state of an existing one. For a
 * new server, the machine from the remote-computer dialog goes to the general page, which fills
 * its tree from ListOpcServers and copies a selected entry into the ProgID field; on OK the
 * document gets the page's values. For an existing server, the pages are filled from its CKServer
 * record and a GetStatus call. Dialogs and pages are locals whose public members are read after
 * DoModal has returned.
 */
#include "gateway/opcclient/dialogs/server_sheet.h"

#include <commctrl.h>
#include <objbase.h>

#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/server.h"
#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {
namespace {

constexpr int kMaxNameLength = 256;
constexpr int kMaxRemoteNameLength = 25;

std::string LocalTimeText(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME time;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return "???";
  return Printf("%02d:%02d:%02d:%03d", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
}

const char* ServerStateText(DWORD state) {
  switch (state) {
    case 1:
      return "Running";
    case 2:
      return "Failure";
    case 3:
      return "No Configuration";
    case 4:
      return "Suspended";
    case 5:
      return "Test";
    default:
      return "???";
  }
}

}  // namespace

std::vector<std::string> ListOpcServers(const std::string& machine, size_t limit) {
  std::vector<std::string> progIds;
  // The caller's thread may not be in COM yet (or in another apartment): enter for the enumeration.
  com::ScopedComInit com(COINIT_MULTITHREADED);
  // serverInfo points into this string, so it has to stay alive and unchanged until
  // CoCreateInstanceEx has returned.
  std::wstring wideMachine = text::ToWide(machine);
  COSERVERINFO serverInfo{};
  serverInfo.pwszName = wideMachine.data();
  MULTI_QI query{&IID_IOPCServerList, nullptr, S_OK};
  const HRESULT hr =
      CoCreateInstanceEx(CLSID_OpcServerList, nullptr, machine.empty() ? CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER,
                         machine.empty() ? nullptr : &serverInfo, 1, &query);
  // Success is reported twice, once for the call and once for the requested interface in query.hr,
  // and both must hold before pItf is used.
  if (FAILED(hr) || FAILED(query.hr) || !query.pItf) return progIds;
  // Declared after `com`, as is `classes` below, so both are released before the thread leaves COM
  // again, on the early returns too.
  com::ComPtr<IOPCServerList> serverList;
  serverList.attach(static_cast<IOPCServerList*>(query.pItf));

  CATID category = CATID_OPCDAServer20;
  com::ComPtr<IEnumGUID> classes;
  if (FAILED(serverList->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put())) || !classes) {
    return progIds;
  }
  // The limit counts the names stored, not the classes seen: a class whose details cannot be read
  // is skipped and takes no place.
  while (progIds.size() < limit) {
    CLSID clsid;
    ULONG fetched = 0;
    if (classes->Next(1, &clsid, &fetched) != S_OK || fetched != 1) break;
    // The called server allocates both strings. Holders made anew in each pass free them at its
    // end, also when the pass is cut short by continue.
    com::TaskMem<wchar_t> progId;
    com::TaskMem<wchar_t> userType;
    if (FAILED(serverList->GetClassDetails(clsid, progId.put(), userType.put())) || !progId) continue;
    progIds.push_back(text::ToNarrow(progId.get()));
  }
  return progIds;
}

CKRemoteComputerDialog::CKRemoteComputerDialog() : ModalDialog(IDD_REMOTE_COMPUTER) {}

void CKRemoteComputerDialog::OnInitDialog() {
  SendDlgItemMessageW(hwnd(), IDC_REMOTE_NAME, EM_LIMITTEXT, kMaxRemoteNameLength, 0);
  EnableWindow(GetDlgItem(hwnd(), IDC_REMOTE_NAME), FALSE);
}

bool CKRemoteComputerDialog::OnCommand(WORD id, WORD code) {
  if (id == IDC_REMOTE_CHECK && code == BN_CLICKED) {
    EnableWindow(GetDlgItem(hwnd(), IDC_REMOTE_NAME), IsChecked(hwnd(), IDC_REMOTE_CHECK));
    return true;
  }
  return false;
}

bool CKRemoteComputerDialog::OnOk() {
  // Clearing the check box only disables the field and leaves the typed name in it, so the box
  // decides whether that name counts. After a cancel this does not run and `machine` stays empty.
  machine = IsChecked(hwnd(), IDC_REMOTE_CHECK) ? ControlText(hwnd(), IDC_REMOTE_NAME) : std::string();
  return true;
}

CKServerGeneralPage::CKServerGeneralPage(std::string remoteMachine, bool listServers)
    : app::PropertyPage(IDD_SERVER_GENERAL), machine(std::move(remoteMachine)), listServers_(listServers) {}

void CKServerGeneralPage::OnInitDialog() {
  SendDlgItemMessageW(hwnd(), IDC_PROG_ID, EM_LIMITTEXT, kMaxNameLength, 0);
  SendDlgItemMessageW(hwnd(), IDC_REMOTE_MACHINE, EM_LIMITTEXT, kMaxNameLength, 0);
  SetControlText(hwnd(), IDC_REMOTE_MACHINE, machine);
  // Without a list the tree stays empty, and the ProgID has to be typed into its field.
  if (!listServers_) return;

  HWND tree = GetDlgItem(hwnd(), IDC_SERVER_TREE);
  std::wstring rootText = machine.empty() ? L"Local OPC Servers" : L"OPCServers Version 2.0";
  TVINSERTSTRUCTW insert{};
  insert.hParent = TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT;
  insert.item.pszText = rootText.data();
  auto root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  const std::vector<std::string> servers = ListOpcServers(machine, kMaxListedServers);
  for (size_t i = 0; i < servers.size(); ++i) {
    // The number in front is for display, for example "0_Vendor.Server.1". OnMessage relies on
    // this form when it takes the ProgID back out of the entry, so change both together.
    std::wstring name = text::ToWide(std::to_string(i) + "_" + servers[i]);
    insert.hParent = root;
    insert.item.pszText = name.data();
    SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
  }
  // The root is expanded last because a tree node without children has nothing to expand.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
}

bool CKServerGeneralPage::OnMessage(UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NOTIFY) return false;
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header->idFrom != IDC_SERVER_TREE || header->code != TVN_SELCHANGEDW) return false;
  // NMTREEVIEWW begins with an NMHDR, so the same pointer may be read as the larger structure once
  // the code has shown which notification it is.
  auto* change = reinterpret_cast<NMTREEVIEWW*>(lParam);
  HWND tree = header->hwndFrom;
  // Only the servers below the root carry a ProgID.
  if (!change->itemNew.hItem ||
      !SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(change->itemNew.hItem))) {
    return true;
  }
  wchar_t buffer[300] = {};
  // The selection notification brings the item's handle but not its text, so the text is asked for
  // separately.
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = change->itemNew.hItem;
  item.pszText = buffer;
  item.cchTextMax = 300;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  const std::string name = text::ToNarrow(buffer);
  // The first underscore ends the number, and later ones belong to the ProgID: "12_My_Server.1"
  // gives "My_Server.1".
  const size_t underscore = name.find('_');
  if (underscore != std::string::npos) SetControlText(hwnd(), IDC_PROG_ID, name.substr(underscore + 1));
  return true;
}

// Copies the fields while the controls still exist; RunNewServerSheet reads the copies after the
// sheet has closed. The machine typed here replaces the one from the remote-computer dialog.
bool CKServerGeneralPage::OnApply() {
  progId = ControlText(hwnd(), IDC_PROG_ID);
  machine = ControlText(hwnd(), IDC_REMOTE_MACHINE);
  return true;
}

std::string ServerStatusText(const CKServer& server) {
  auto line = [](UINT id, std::string_view value) { return ReplacePlaceholder(LoadText(id), value); };
  std::string text = line(IDS_STATUS_PROGID, server.progId);
  if (!server.remoteMachine.empty()) text += line(IDS_STATUS_REMOTE_MACHINE, server.remoteMachine);

  OPCSERVERSTATUS* status = nullptr;
  // A server record without a connection is treated like a failed call: the text keeps the ProgID
  // and machine lines and ends with the line for an unknown status.
  const HRESULT hr = server.opcServer ? server.opcServer->GetStatus(&status) : E_FAIL;
  if (FAILED(hr) || !status) {
    return text + LoadText(IDS_STATUS_UNKNOWN);
  }
  if (status->szVendorInfo) {
    text += line(IDS_STATUS_VENDOR, text::ToNarrow(status->szVendorInfo));
    // GetStatus hands over two allocations, the structure and the vendor string in it. The string
    // goes first, because its pointer is lost once the structure is freed below.
    CoTaskMemFree(status->szVendorInfo);
  }
  text += line(IDS_STATUS_START_TIME, LocalTimeText(status->ftStartTime));
  text += line(IDS_STATUS_CURRENT_TIME, LocalTimeText(status->ftCurrentTime));
  text += line(IDS_STATUS_LAST_UPDATE, LocalTimeText(status->ftLastUpdateTime));
  text += line(IDS_STATUS_SERVER_STATE, ServerStateText(status->dwServerState));
  text += line(IDS_STATUS_GROUP_COUNT, std::to_string(status->dwGroupCount));
  text += line(IDS_STATUS_MAJOR_VERSION, std::to_string(status->wMajorVersion));
  text += line(IDS_STATUS_MINOR_VERSION, std::to_string(status->wMinorVersion));
  text += line(IDS_STATUS_BUILD_NUMBER, std::to_string(status->wBuildNumber));
  CoTaskMemFree(status);
  return text;
}

CKServerStatusPage::CKServerStatusPage(const CKServer& server)
    : app::PropertyPage(IDD_SERVER_STATUS), server_(server) {}

// The text is read once when the page is created, so it shows the server at that moment and does
// not follow later changes.
void CKServerStatusPage::OnInitDialog() { SetControlText(hwnd(), IDC_STATUS_TEXT, ServerStatusText(server_)); }

// The last value of each row tells whether the record holds that interface pointer now; the server
// itself is not asked.
std::vector<InterfaceRow> ServerInterfaceRows(const CKServer& server) {
  return {
      {"IOPCServer", true, static_cast<bool>(server.opcServer)},
      {"IOPCBrowseServerAddressSpace", false, static_cast<bool>(server.browseAddressSpace)},
      {"IOPCServerPublicGroups", false, static_cast<bool>(server.publicGroups)},
      {"IPersistFile", false, static_cast<bool>(server.persistFile)},
      {"IOPCCommon (2.0 only)", true, static_cast<bool>(server.opcCommon)},
      {"IOPCItemProperties (2.0 only)", true, static_cast<bool>(server.itemProperties)},
      {"IConnectionPointContainer (2.0 only)", true, static_cast<bool>(server.connectionPoints)},
  };
}

CKServer* RunNewServerSheet(HWND owner, CKDocument& document) {
  CKRemoteComputerDialog remote;
  // Cancelling here does not end the path: the sheet still opens, with no server list and an empty
  // machine name. Only cancelling the sheet gives null.
  const bool listServers = remote.DoModal(owner) == IDOK;
  CKServerGeneralPage general(remote.machine, listServers);
  app::PropertySheetDialog sheet("Server Properties");
  // The sheet gets a pointer to the page, so the page must outlive DoModal; it is also read
  // afterwards for the result.
  sheet.AddPage(&general);
  if (sheet.DoModal(owner) != IDOK) return nullptr;
  return document.AddNewServer(general.progId, general.machine);
}

void RunServerPropertiesSheet(HWND owner, CKServer& server) {
  CKServerStatusPage status(server);
  CKInterfacesPage interfaces(ServerInterfaceRows(server));
  app::PropertySheetDialog sheet("Server Properties");
  sheet.AddPage(&status);
  sheet.AddPage(&interfaces);
  sheet.DoModal(owner);
}

}  // namespace opcclient::dialogs
