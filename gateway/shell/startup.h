// The gateway's start: single instance, sockets, product texts and settings, COM, the regional
// settings watcher, the document template and the main window, the login settings file; then the
// message loop until the complete exit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/opcclient/views/regional_texts.h"
#include "gateway/opcclient/views/view_context.h"
#include "gateway/opcclient/worker_job_queue.h"
#include "platform/app/application.h"
#include "platform/app/document_template.h"

namespace shell {

// The named mutex a running gateway holds from its start to its end.
inline constexpr wchar_t kInstanceMutex[] = L"_Pemblex";

// CKApp: the application object with the product texts 20001-20007, and what the main window's
// views share for the life of the program: the event log's regional texts and the project dialogs.
class CKApp : public app::Application {
 public:
  CKApp();
  // `number` 1 to 7: the text 20000 + number.
  const std::string& ProductText(int number) const { return productTexts_.at(number - 1); }
  bool comEntered = false;
  opcclient::views::CKRegionalTexts regionalTexts;

 private:
  std::vector<std::string> productTexts_;
};

// The template of the gateway: the application document and the main window. The project's jobs
// run through `pump` (the framework's worker-job pump in the program).
std::unique_ptr<app::SingleDocTemplate> MakeDocumentTemplate(CKApp& application,
                                                             opcclient::WorkerJobQueue::Pump pump,
                                                             bool quitOnDestroy = true);
opcclient::WorkerJobQueue::Pump ProgramPump();

// The file commands of the application: a recent-file list of four entries, and the open dialog
// for project files, starting in the folder kept as "Paths"/"Open File".
void ConfigureFileCommands(app::Application& application);

// The whole program; its exit code.
int RunFerrow();

}  // namespace shell
