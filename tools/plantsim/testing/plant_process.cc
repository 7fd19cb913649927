/*
 * Runs the simulator as a child process for tests, mostly by forwarding to ChildProcess. Start
 * writes any given tags to a temporary file, passes its path on the command line and waits for
 * READY; the destructor stops the process and then deletes the file.
 */
#include "tools/plantsim/testing/plant_process.h"

namespace plantsim::testing {

PlantProcess::~PlantProcess() {
  process_.Stop(20000);
  if (!tagFile_.empty()) DeleteFileW(tagFile_.c_str());
}

std::wstring PlantProcess::Executable() { return testbed::WindowsPath(PLANTSIM_EXE); }

DWORD PlantProcess::RunOnce(const std::wstring& options) {
  return static_cast<DWORD>(testbed::ChildProcess::Run(Executable(), options));
}

bool PlantProcess::Start(unsigned rateMs, const std::string& tags, const std::wstring& options) {
  std::wstring tagOption;
  if (!tags.empty()) {
    wchar_t directory[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    if (!GetTempFileNameW(directory, L"tag", 0, file)) return false;
    // Kept before the file is opened, because GetTempFileNameW has already created it and the
    // destructor must delete it even if a later step fails.
    tagFile_ = file;
    HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(handle, tags.data(), static_cast<DWORD>(tags.size()), &written, nullptr);
    // Opened without sharing, so the simulator could not read the file while this handle is open.
    CloseHandle(handle);
    if (!wrote || written != tags.size()) return false;
    tagOption = L" " + testbed::QuoteArgument(L"/tags:" + tagFile_);
  }
  // The options are appended as they are and need their own leading space.
  const std::wstring arguments = L"/rate:" + std::to_wstring(rateMs) + L" /time:300" + tagOption + options;
  return process_.Start(Executable(), arguments) && process_.WaitForOutput("READY", 30000);
}

// Returns without waiting; call WaitForExit to see the process end.
void PlantProcess::Stop() { process_.CloseInput(); }

void PlantProcess::Kill() { process_.Kill(); }

bool PlantProcess::WaitForExit(DWORD timeoutMs) { return process_.WaitForExit(timeoutMs); }

bool PlantProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  return process_.WaitForOutput(text, timeoutMs);
}

std::string PlantProcess::Output() { return process_.Output(); }

}  // namespace plantsim::testing
