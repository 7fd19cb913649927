// CHarlinApp: the receiver's application object: its settings in an initialisation file named
// after the executable, and the program's folder (with its trailing backslash) from which the
// login file and the hash-table file are found. RunHarlin is the whole program.
#pragma once

#include <memory>
#include <string>

#include "platform/app/application.h"
#include "platform/app/document_template.h"

namespace harlin {

// A string-table text of this program, UTF-8.
std::string LoadResourceText(unsigned id);

class CHarlinApp : public app::Application {
 public:
  CHarlinApp();
  const std::wstring& programFolder() const { return programFolder_; }

 private:
  std::wstring programFolder_;
};

// The document template: CHarlinDoc, CMainFrame with CLeftTree and CChildView. A document whose
// OPC server did not start shows why and makes no frame.
std::unique_ptr<app::SingleDocTemplate> MakeDocumentTemplate(CHarlinApp& application, bool quitOnDestroy = true);

// "/RegServer" or "/UnregServer" (any case, "-" or "/"): registers or unregisters the program as
// the OPC server "Tavish" through Drumlin and returns the exit code; nothing for other command lines.
std::optional<int> RunRegistration(int argc, wchar_t** argv);

// The whole program; its exit code.
int RunHarlin();

}  // namespace harlin
