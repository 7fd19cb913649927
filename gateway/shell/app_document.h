// CKAppDocument: the gateway's document in the application framework. It composes the OPC client's
// project (CKDocument) with what the uplink keeps beside it (the uplink state and the quitting
// flag), so that neither the OPC client nor the uplink includes the other or the framework. It is
// the project's host: status texts, item counts and update hints of the project reach the main
// window and the views through it.
//
// Threads: the user-interface thread, except the host services the project calls from its worker
// and COM threads (MainWindow, SetStatusText, AddItemCount) and the uplink state's reads.
#pragma once

#include <atomic>
#include <string>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/shell/status_board.h"
#include "platform/app/document.h"

namespace shell {

class CKAppDocument : public app::Document, public opcclient::IKDocumentHost {
 public:
  explicit CKAppDocument(opcclient::WorkerJobQueue::Pump pump);
  ~CKAppDocument() override;

  opcclient::CKDocument& project() { return project_; }
  StatusBoard& status() { return status_; }
  void SetMainWindow(HWND window) { mainWindow_ = window; }

  // The uplink's: 0 no OPC server connection alive, 1 some, 2 all (the link display reads it).
  int UplinkState() const { return uplinkState_.load(); }
  void SetUplinkState(int state) { uplinkState_.store(state); }
  // Set by the complete exit, never cleared: the uplink's timers stop working.
  bool IsQuitting() const { return quitting_; }
  void SetQuitting() { quitting_ = true; }

  // opcclient::IKDocumentHost
  HWND MainWindow() override { return mainWindow_.load(); }
  void SetStatusText(std::string_view text) override { status_.SetText(text); }
  void AddItemCount(int delta) override { status_.AddItemCount(delta); }
  void UpdateAllViews(unsigned hint, void* record) override;
  using app::Document::UpdateAllViews;

  // app::Document: a new project is empty; opening reads a project file (Part of the OPC client).
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::wstring& path) override;

 private:
  StatusBoard status_;
  std::atomic<HWND> mainWindow_{nullptr};
  std::atomic<int> uplinkState_{0};
  bool quitting_ = false;  // user-interface thread
  // Last: the project's records report to the members above while they are deleted.
  opcclient::CKDocument project_;
};

}  // namespace shell
