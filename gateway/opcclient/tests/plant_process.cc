/*
 * Runs the simulator as a child process with its input and output on pipes. Start creates pipes
 * and process, then leaves a reader thread in Collect, which gathers the output until the child's
 * end closes; WaitForOutput and Output look at that text under mutex_. Shutdown depends on order:
 * the input closes, the process ends, and only then can the reader be joined.
 */
#include "gateway/opcclient/tests/plant_process.h"

#include <chrono>

namespace opcclient::testing {
namespace {

std::wstring PlantExecutable() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  directory.resize(directory.find_last_of(L'\\'));
  // gateway/opcclient/tests -> tools/plantsim in the same build tree.
  return directory + L"\\..\\..\\..\\tools\\plantsim\\PlantSimulator.exe";
}

}  // namespace

PlantProcess::~PlantProcess() {
  Stop();
  // The reader's ReadFile ends only when the process has let go of its output, so the process must
  // exit, or be killed after 20 seconds, before the join below.
  if (process_ && !WaitForExit(20000)) Kill();
  if (reader_.joinable()) reader_.join();
  if (process_) CloseHandle(process_);
  if (!tagFile_.empty()) DeleteFileW(tagFile_.c_str());
}

DWORD PlantProcess::RunOnce(const std::wstring& options) {
  const std::wstring exe = PlantExecutable();
  std::wstring commandLine = L"\"" + exe + L"\" " + options;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return static_cast<DWORD>(-1);
  }
  CloseHandle(info.hThread);
  // Stays 0xFFFFFFFF when the process outlasts the 30 seconds, the same value as for one that
  // could not be started.
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return code;
}

bool PlantProcess::Start(unsigned rateMs, const std::string& tags, const std::wstring& options) {
  std::wstring tagOption;
  if (!tags.empty()) {
    wchar_t directory[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"tag", 0, file);
    tagFile_ = file;
    HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(handle, tags.data(), static_cast<DWORD>(tags.size()), &written, nullptr);
    CloseHandle(handle);
    tagOption = L" \"/tags:" + tagFile_ + L"\"";
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outputRead, outputWrite, inputRead;
  if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0)) return false;
  if (!CreatePipe(&inputRead, &input_, &inherit, 0)) return false;
  // Both pipes were created inheritable, so the ends kept here are taken out again. A child
  // holding the write end of its own input would see no end of file when Stop closes input_.
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  const std::wstring exe = PlantExecutable();
  // The options are appended as they stand, so they must begin with a space.
  std::wstring commandLine = L"\"" + exe + L"\" /rate:" + std::to_wstring(rateMs) + L" /time:300" + tagOption + options;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // With a copy of the write end still open here, Collect would keep waiting after the child has
  // exited.
  CloseHandle(outputWrite);
  CloseHandle(inputRead);
  if (!started) {
    CloseHandle(outputRead);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  reader_ = std::thread([this, outputRead] { Collect(outputRead); });
  return WaitForOutput("READY", 30000);
}

void PlantProcess::Collect(HANDLE pipe) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    {
      std::lock_guard lock(mutex_);
      output_.append(buffer, read);
    }
    arrived_.notify_all();
  }
  CloseHandle(pipe);
}

void PlantProcess::Stop() {
  if (input_) CloseHandle(input_);
  input_ = nullptr;
}

void PlantProcess::Kill() {
  if (process_) TerminateProcess(process_, 99);
  WaitForExit(20000);
}

bool PlantProcess::WaitForExit(DWORD timeoutMs) {
  return process_ && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

bool PlantProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  // The search covers all output since the start: text that came before the call counts at once,
  // and "REA" followed by "DY" in a second read is still found.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return output_.find(text) != std::string::npos; });
}

std::string PlantProcess::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace opcclient::testing
