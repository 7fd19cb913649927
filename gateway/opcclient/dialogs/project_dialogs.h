// CKProjectDialogs: the project dialogs as the views ask for them (IKProjectDialogs). The program
// makes one and hands it to the views' context.
//
// Threads: the user-interface thread.
#pragma once

#include "gateway/opcclient/views/view_context.h"

namespace app {
class SettingsStore;
}

namespace opcclient {
class CKDocument;
}

namespace opcclient::dialogs {

class CKProjectDialogs : public views::IKProjectDialogs {
 public:
  // `profile` keeps the add-items dialog's check boxes; null: defaults, nothing kept.
  CKProjectDialogs(CKDocument& document, app::SettingsStore* profile) : document_(document), profile_(profile) {}

  void NewServer(HWND owner) override;
  void NewGroup(HWND owner, CKServer& server) override;
  void NewItems(HWND owner, CKGroup& group) override;
  void ServerProperties(HWND owner, CKServer& server) override;
  void GroupProperties(HWND owner, CKGroup& group) override;
  void ItemProperties(HWND owner, std::span<CKItem* const> items) override;

 private:
  CKDocument& document_;
  app::SettingsStore* profile_;
};

}  // namespace opcclient::dialogs
