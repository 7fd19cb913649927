// The group property sheet (caption "Group Properties"): page "General" for a new group or an
// existing one, and for an existing group the page "Interfaces".
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <string>

#include "gateway/opcclient/dialogs/dialog_support.h"
#include "gateway/opcclient/dialogs/edit_controls.h"

namespace opcclient {
class CKGroup;
class CKServer;
}  // namespace opcclient

namespace opcclient::dialogs {

struct GroupState {
  std::string name;
  DWORD updateRate = 100;
  LONG timeBias = 0;
  FLOAT percentDeadband = 0.0f;
  DWORD localeId = 0x409;
  BOOL active = TRUE;
  DWORD updateMethod = 2;  // OPC 2.0
};

// Page "General" (132). For an existing group (`group` not null) applying sends the new state to
// the server and the record; for a new one it only keeps the values in `state`.
class CKGroupGeneralPage : public app::PropertyPage {
 public:
  // `group`: the existing group, null for a new one.
  explicit CKGroupGeneralPage(CKGroup* group);
  void OnInitDialog() override;
  bool OnApply() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  GroupState state;  // the page's values after it was applied

 private:
  void Show(const GroupState& shown);
  // Reads the fields into `out`; false (after the range message) when one is outside its range.
  bool Read(GroupState* out);
  void ApplyToGroup();

  CKGroup* group_;
  CNumericEdit updateRate_;
  CNumericEdit timeBias_;
  CRealNumEdit deadband_;
  CNumericEdit languageId_;
  bool filling_ = false;
  bool changed_ = false;
};

std::vector<InterfaceRow> GroupInterfaceRows(const CKGroup& group);

// The new-group sheet for `server`; on OK the group is added to the server through the document.
// The new record, or null when cancelled.
CKGroup* RunNewGroupSheet(HWND owner, CKServer& server);
// The sheet of an existing group; OK after a change applies the new state.
void RunGroupPropertiesSheet(HWND owner, CKGroup& group);

}  // namespace opcclient::dialogs
