// CHarlinDoc: the receiver's one document. It owns the Drumlin binding (the OPC server "Tavish",
// created, registered and started in the constructor, stopped and unregistered when the document
// goes), the tag store that publishes through it, and the downlink to the data centre; it serves
// the views (views::IReceiverDocument) and the downlink (downlink::IDownlinkHost). It reads and
// writes no file through the framework.
//
// Threads: the user-interface thread; the binding reports client writes to the store on Drumlin's
// write-report thread.
#pragma once

#include <memory>
#include <string>

#include "platform/app/document.h"
#include "receiver/downlink/downlink.h"
#include "receiver/tagstore/core/tag_store.h"
#include "receiver/tagstore/drumlin_binding.h"
#include "receiver/views/receiver_document.h"

namespace harlin {

// What the document asks of the main window.
class IHarlinShell {
 public:
  virtual ~IHarlinShell() = default;
  virtual void ShowStatus(const std::string& text) = 0;  // pane 1
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ShowMessageLater(const std::string& text) = 0;
  virtual void LoginCommand() = 0;
  virtual void ImportHashTable() = 0;
  virtual void CompleteExit() = 0;
};

class CHarlinDoc : public app::Document, public views::IReceiverDocument, private downlink::IDownlinkHost {
 public:
  // `programFolder`: UTF-16, with its trailing backslash.
  explicit CHarlinDoc(std::wstring programFolder);
  ~CHarlinDoc() override;

  // Empty when the OPC server started; otherwise the message the program shows before it ends.
  const std::string& startFailure() const { return startFailure_; }
  void SetShell(IHarlinShell* shell) { shell_ = shell; }
  downlink::CDownlink& link() { return downlink_; }
  const std::string& selectedGroup() const { return selectedGroup_; }
  tagstore::CDrumlinBinding& binding() { return binding_; }
  // Groups whose records stopped are shown without data (the main window's tick).
  void MarkStaleGroups();

  // views::IReceiverDocument
  tagstore::CTagStore& store() override { return store_; }
  bool PublishTags() override;
  std::string ProgramFolder() const override;
  void SetSelectedGroup(const std::string& name) override { selectedGroup_ = name; }
  void Login() override;
  void ImportHashTable() override;
  void CompleteExit() override;
  void HeartbeatTick() override { downlink_.HeartbeatTick(); }
  void SupervisionTick() override { downlink_.SupervisionTick(); }

 private:
  // downlink::IDownlinkHost
  void ShowStatus(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowMessageLater(const std::string& text) override;
  void ApplyValueMessage(const std::string& body, const std::string& senderIdent) override;
  void LinkLost() override;

  void GroupStatesChanged();

  const std::wstring programFolder_;
  IHarlinShell* shell_ = nullptr;
  std::string startFailure_;
  std::string selectedGroup_;
  // In this order: the store publishes through the binding, the downlink feeds the store.
  tagstore::CDrumlinBinding binding_;
  tagstore::CTagStore store_;
  downlink::CDownlink downlink_;
};

}  // namespace harlin
