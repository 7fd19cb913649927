/*
 * Keeps the list of attached views, passes changes on to them, and provides base open and save
 * steps that track only path and modified flag, leaving file contents to overrides.
 */
#include "platform/app/document.h"

#include <algorithm>

#include "platform/app/view.h"

namespace app {

Document::~Document() {
  for (View* view : std::vector<View*>(views_)) view->DetachDocument();
}

void Document::AddView(View* view) {
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Document::RemoveView(View* view) { std::erase(views_, view); }

void Document::UpdateAllViews(View* sender, const UpdateHint& hint) {
  // A copy: a view may go away while the others are told.
  for (View* view : std::vector<View*>(views_))
    if (view != sender && std::find(views_.begin(), views_.end(), view) != views_.end()) view->OnUpdate(sender, hint);
}

bool Document::OnNewDocument() {
  DeleteContents();
  // Cleared after DeleteContents, in case an override marks the document modified while emptying
  // it.
  SetModified(false);
  path_.clear();
  return true;
}

bool Document::OnOpenDocument(const std::wstring& path) {
  DeleteContents();
  SetModified(false);
  path_ = path;
  return true;
}

bool Document::OnSaveDocument(const std::wstring& path) {
  path_ = path;
  SetModified(false);
  return true;
}

}  // namespace app
