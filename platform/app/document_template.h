// SingleDocTemplate: one document and one main frame for the life of the program. The first open
// makes both (the frame makes its bars, splitters and views for the document); every later open
// empties the same document and loads the next file into it, and the views get OnInitialUpdate
// each time.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app/document.h"
#include "platform/app/frame_window.h"

namespace app {

class SingleDocTemplate {
 public:
  using MakeDocument = std::function<std::unique_ptr<Document>()>;
  // Creates the frame window for the document, with its views; null on failure.
  using MakeFrame = std::function<std::unique_ptr<FrameWindow>(Document& document)>;

  SingleDocTemplate(MakeDocument makeDocument, MakeFrame makeFrame)
      : makeDocument_(std::move(makeDocument)), makeFrame_(std::move(makeFrame)) {}
  ~SingleDocTemplate();

  // `path` empty: a new document. Null when the document cannot be made or read; a first failure
  // leaves no frame behind, a later one leaves the emptied document.
  Document* OpenDocumentFile(const std::wstring& path);

  Document* document() const { return document_.get(); }
  FrameWindow* frame() const { return frame_.get(); }

 private:
  MakeDocument makeDocument_;
  MakeFrame makeFrame_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWindow> frame_;  // destroyed before the document: its views leave it first
};

}  // namespace app
