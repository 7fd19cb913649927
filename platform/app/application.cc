/*
 * Connects the settings store, the recent files and the document template to the message loop.
 * Opening a named file, from the command line, the dialog or a recent-file slot, goes through
 * OpenDocumentFile, which records only successful opens. Choose the store before UseRecentFiles,
 * or the saved list is not loaded.
 */
#include "platform/app/application.h"

#include "platform/text/text_convert.h"

namespace app {

Application::Application() {
  OnCommand(kCommandFileOpen, [this] { OpenWithDialog(); });
}

Application::~Application() = default;

void Application::UseRegistrySettings(std::string_view company, std::string_view application) {
  settings_ = MakeRegistrySettings(company, application);
}

void Application::UseIniSettings(const std::wstring& path) { settings_ = MakeIniSettings(path); }

void Application::UseRecentFiles(size_t capacity) {
  recentFiles_ = std::make_unique<RecentFileList>(capacity);
  if (settings_) recentFiles_->Load(*settings_);
  // Each slot is bound to an index, not to a path, so it opens whatever file holds that place when
  // chosen. With capacity 4 and two files listed, slots 0 and 1 are enabled, 2 and 3 disabled.
  for (size_t i = 0; i < capacity; ++i) {
    OnCommand(
        kCommandRecentFileFirst + static_cast<UINT>(i),
        [this, i] {
          if (recentFiles_ && i < recentFiles_->Files().size()) {
            const std::wstring path = recentFiles_->Files()[i];  // a copy: opening reorders the list
            OpenDocumentFile(path);
          }
        },
        [this, i](CommandUi& ui) { ui.Enable(recentFiles_ && i < recentFiles_->Files().size()); });
  }
}

void Application::SetDocumentTemplate(std::unique_ptr<SingleDocTemplate> documentTemplate) {
  template_ = std::move(documentTemplate);
}

bool Application::ProcessCommandLine(const std::vector<std::wstring>& arguments) {
  // The first argument that is not a switch decides and the rest are ignored: {"/x", "a.upt",
  // "b.upt"} opens a.upt. The list must not hold the program's own name, which would be opened as
  // a file.
  for (const std::wstring& argument : arguments) {
    if (!argument.empty() && argument[0] != L'/' && argument[0] != L'-') return OpenDocumentFile(argument);
  }
  if (!template_ || !template_->OpenDocumentFile(L"")) return false;
  if (FrameWindow* frame = template_->frame()) frame->SetApplication(this);
  return true;
}

bool Application::OpenDocumentFile(const std::wstring& path) {
  if (!template_ || !template_->OpenDocumentFile(path)) return false;
  if (FrameWindow* frame = template_->frame()) frame->SetApplication(this);
  if (recentFiles_ && !path.empty()) {
    recentFiles_->Add(path);
    if (settings_) recentFiles_->Save(*settings_);
  }
  return true;
}

bool Application::OpenWithDialog() {
  FileDialogOptions options = openDialog_ ? openDialog_->options : FileDialogOptions{"All files (*.*)|*.*|"};
  const bool keepFolder = openDialog_ && settings_ && !openDialog_->folderSection.empty();
  if (keepFolder)
    options.initialFolder = text::ToWide(settings_->GetString(openDialog_->folderSection, openDialog_->folderValue, ""));
  const std::optional<std::wstring> path = ShowOpenFileDialog(mainWindow() ? mainWindow()->hwnd() : nullptr, options);
  if (!path) return false;
  // Stored before the open, so the folder is remembered even when the file then fails to load.
  if (keepFolder) settings_->SetString(openDialog_->folderSection, openDialog_->folderValue, text::ToNarrow(FolderOf(*path)));
  return OpenDocumentFile(*path);
}

bool Application::PreTranslateMessage(MSG& message) {
  FrameWindow* frame = mainWindow();
  return frame && frame->TranslateAccelerators(message);
}

void Application::OnIdle() {
  if (FrameWindow* frame = mainWindow()) frame->UpdateToolBarCommands();
}

int Application::Run() {
  MSG message;
  for (;;) {
    // PM_NOREMOVE only looks, leaving the message for GetMessageW, which blocks while there is
    // none; idle work therefore runs once per wait instead of spinning.
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) OnIdle();
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // An accelerator key has already run its command here; dispatching it as well would also hand
    // it to the focused window.
    if (PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace app
