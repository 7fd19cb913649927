// CPanePlaceholder: holds the place of a view of the OPC client that the main window does not have
// yet (the group tree, the item list, the event log). It is a plain view whose only content is a
// child window of the class "FerrowPanePlaceholder" titled with the name of the view it stands
// for, painted as that name on grey. It handles no command and no hint: the real view replaces it
// in the main window's layout.
//
// CDummyView: the empty view of the right pane in run mode.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include "platform/app/view.h"

namespace shell {

inline constexpr wchar_t kPanePlaceholderClass[] = L"FerrowPanePlaceholder";

class CPanePlaceholder : public app::View {
 public:
  explicit CPanePlaceholder(std::string standsFor) : standsFor_(std::move(standsFor)) {}
  const std::string& standsFor() const { return standsFor_; }

 protected:
  bool OnCreate() override;

 private:
  std::string standsFor_;
};

class CDummyView : public app::View {};

}  // namespace shell
