/*
 * Creates the document and its frame on the first open, then loads each path into that same
 * document and refreshes its views.
 */
#include "platform/app/document_template.h"

#include "platform/app/view.h"

namespace app {

SingleDocTemplate::~SingleDocTemplate() {
  frame_.reset();
  document_.reset();
}

Document* SingleDocTemplate::OpenDocumentFile(const std::wstring& path) {
  // Noted before document_ is filled: a failed load may tear down only what this call made.
  const bool first = !document_;
  if (first) {
    document_ = makeDocument_ ? makeDocument_() : nullptr;
    if (!document_) return nullptr;
    frame_ = makeFrame_ ? makeFrame_(*document_) : nullptr;
    if (!frame_) {
      document_.reset();
      return nullptr;
    }
    frame_->SetDocument(document_.get());
  }
  const bool loaded = path.empty() ? document_->OnNewDocument() : document_->OnOpenDocument(path);
  if (!loaded) {
    if (first) {
      frame_.reset();
      document_.reset();
    }
    return nullptr;
  }
  // Iterates a copy, since OnInitialUpdate may change the list.
  for (View* view : std::vector<View*>(document_->views())) view->OnInitialUpdate();
  return document_.get();
}

}  // namespace app
