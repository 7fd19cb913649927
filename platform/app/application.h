// Application: the program object. Holds the settings store (the registry for the gateway, an
// initialisation file for the receiver), the recent-file list, the single-document template and
// its main frame; runs the message loop (the frame's keys first, the idle update of tool-bar
// buttons when the queue is empty); last on the command route, where it handles the file commands
// open and the recent files.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/command_target.h"
#include "platform/app/dialogs.h"
#include "platform/app/document_template.h"
#include "platform/app/recent_file_list.h"
#include "platform/app/settings_store.h"

namespace app {

// Standard command numbers of the file menu.
constexpr UINT kCommandFileNew = 57600;
constexpr UINT kCommandFileOpen = 57601;
constexpr UINT kCommandFileSave = 57603;
constexpr UINT kCommandRecentFileFirst = 57616;  // ... + capacity - 1

class Application : public CommandTarget {
 public:
  Application();
  ~Application() override;

  // HKCU\Software\<company>\<application>.
  void UseRegistrySettings(std::string_view company, std::string_view application);
  void UseIniSettings(const std::wstring& path);
  // A store must have been chosen first.
  SettingsStore& settings() const { return *settings_; }
  bool HasSettings() const { return settings_ != nullptr; }

  // Keeps a recent-file list of `capacity` entries in the settings store.
  void UseRecentFiles(size_t capacity);
  const RecentFileList* recentFiles() const { return recentFiles_.get(); }

  // The open command's dialog; the folder it starts in is kept in the settings store under
  // `folderSection`/`folderValue` and written back after each choice.
  struct OpenDialog {
    FileDialogOptions options;
    std::string folderSection;
    std::string folderValue;
  };
  void SetOpenDialog(OpenDialog dialog) { openDialog_ = std::move(dialog); }

  void SetDocumentTemplate(std::unique_ptr<SingleDocTemplate> documentTemplate);
  SingleDocTemplate* documentTemplate() const { return template_.get(); }
  FrameWindow* mainWindow() const { return template_ ? template_->frame() : nullptr; }

  // The command line: a file name opens that file, none makes a new document. False on failure.
  bool ProcessCommandLine(const std::vector<std::wstring>& arguments);
  // Opens through the template and puts the file on the recent-file list.
  bool OpenDocumentFile(const std::wstring& path);
  // The open command: the dialog, then OpenDocumentFile. False when cancelled or failed.
  bool OpenWithDialog();

  // What the message loop does with a message before dispatching it: the main frame's keys.
  bool PreTranslateMessage(MSG& message);
  // Idle work when the queue is empty: tool-bar buttons follow their commands' enabling.
  void OnIdle();
  // The message loop; returns the quit code.
  int Run();

 private:
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<RecentFileList> recentFiles_;
  std::optional<OpenDialog> openDialog_;
  std::unique_ptr<SingleDocTemplate> template_;
};

}  // namespace app
