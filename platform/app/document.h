// Document: the data behind a program's views. It knows its views only to tell them about
// changes (UpdateAllViews with a typed hint); it never reaches into a view. Sits on the command
// route after the views and before the application.
//
// Threads: the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/app/command_target.h"
#include "platform/app/update_hint.h"

namespace app {

class View;

class Document : public CommandTarget {
 public:
  ~Document() override;

  // Views register themselves when they are created for this document.
  void AddView(View* view);
  void RemoveView(View* view);
  const std::vector<View*>& views() const { return views_; }

  // Every view but `sender` gets OnUpdate(sender, hint), in the order they were added.
  void UpdateAllViews(View* sender, const UpdateHint& hint);

  bool IsModified() const { return modified_; }
  void SetModified(bool modified = true) { modified_ = modified; }
  const std::wstring& path() const { return path_; }
  void SetPath(const std::wstring& path) { path_ = path; }

  // The document template calls these. The defaults empty the document.
  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const std::wstring& path);
  virtual bool OnSaveDocument(const std::wstring& path);
  virtual void DeleteContents() {}

 private:
  std::vector<View*> views_;  // not owned: the frame's windows own their views
  std::wstring path_;
  bool modified_ = false;
};

}  // namespace app
