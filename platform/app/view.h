// View: a child window that shows its document. A view is created into a parent (a frame or a
// splitter pane) with a control identifier, registers with its document, gets OnInitialUpdate once
// the document is loaded and OnUpdate with each hint. Its content is usually one control (tree,
// list) that fills it; the view keeps the control sized and passes the focus to it. A view on the
// command route maps its commands with OnCommand.
//
// Threads: the user-interface thread.
#pragma once

#include "platform/app/command_target.h"
#include "platform/app/document.h"
#include "platform/app/update_hint.h"
#include "platform/app/window.h"

namespace app {

class View : public Window, public CommandTarget {
 public:
  ~View() override;

  // Creates the window as a child of `parent` with `controlId`, visible or hidden.
  bool Create(HWND parent, UINT controlId, Document* document, bool visible = true);
  Document* document() const { return document_; }
  void DetachDocument() { document_ = nullptr; }

  UINT controlId() const { return static_cast<UINT>(GetDlgCtrlID(hwnd())); }
  void SetControlId(UINT id) { SetWindowLongPtrW(hwnd(), GWLP_ID, static_cast<LONG_PTR>(id)); }
  // The control that fills the view; null for a view that paints itself.
  HWND content() const { return content_; }

  virtual void OnInitialUpdate() {}
  virtual void OnUpdate(View* /*sender*/, const UpdateHint& /*hint*/) {}

 protected:
  View();
  // Makes the view's content; the default makes none.
  virtual bool OnCreate() { return true; }
  void SetContent(HWND content) { content_ = content; }

 private:
  Document* document_ = nullptr;
  HWND content_ = nullptr;  // a child window: destroyed with the view
};

}  // namespace app
