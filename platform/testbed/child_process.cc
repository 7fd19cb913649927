/*
 * Starts a program with redirected standard handles and gathers what it prints while it runs.
 * Start() creates the pipes and a reader thread for each output pipe; the readers append to
 * output_ or errors_ under mutex_ and signal arrived_, which wakes the functions waiting for text.
 * WaitForExit() records the exit code, releases the process handle and joins the readers. Stop()
 * closes the input first, so a child that reads to its end can finish by itself, and kills it only
 * after the timeout.
 */
#include "platform/testbed/child_process.h"

#include <chrono>

#include "platform/text/text_convert.h"

namespace testbed {

// "/tmp/a.txt" becomes "Z:\tmp\a.txt".
std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring path = L"Z:" + text::ToWide(unixPath);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring ProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the path was cut, so the buffer doubles and the call
    // is repeated. The returned directory has no trailing backslash.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

// Follows the usual Windows rules for splitting a command line, where backslashes are special only
// before a quote. An empty argument becomes a pair of quotes, as it would otherwise vanish.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself: one backslash
    // and a quote become three backslashes and a quote. Before other characters they stay as they
    // are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The readers must be joined before the members go, since destroying a joinable std::thread ends
// the program.
ChildProcess::~ChildProcess() { Stop(5000); }

// Quotes each argument so that it reaches the child as one; the other overload passes its argument
// string on as it stands.
bool ChildProcess::Start(const std::wstring& exe, const std::vector<std::string>& arguments, Options options) {
  std::wstring line;
  for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + QuoteArgument(text::ToWide(argument));
  return Start(exe, line, options);
}

bool ChildProcess::Start(const std::wstring& exe, const std::wstring& arguments, Options options) {
  // A child that has ended still counts as present until WaitForExit() has released its handle.
  if (process_) return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr, inRead = nullptr;
  auto closeAll = [&] {
    for (HANDLE h : {outRead, outWrite, errRead, errWrite, inRead}) {
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  bool ready = CreatePipe(&outRead, &outWrite, &inherit, 0) != FALSE;
  if (ready && options.separateErrors) ready = CreatePipe(&errRead, &errWrite, &inherit, 0) != FALSE;
  if (ready && options.pipedInput) {
    ready = CreatePipe(&inRead, &input_, &inherit, 0) != FALSE;
  } else if (ready) {
    // Reading from NUL gives the child an immediate end of input.
    inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ready = inRead != INVALID_HANDLE_VALUE;
  }
  if (!ready) {
    closeAll();
    CloseInput();
    return false;
  }
  // Our ends stay ours.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  if (errRead) SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // If the child inherited this end as well, closing ours would no longer give it an end of input.
  if (input_) SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  // Without a separate pipe, errors go into the same pipe as the output and so into output_.
  startup.hStdError = errWrite ? errWrite : outWrite;
  // CreateProcessW may write to the command line buffer, so it must be a modifiable string.
  std::wstring commandLine = QuoteArgument(exe) + L" " + arguments;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &info);
  // The child holds its own copies of its ends; ours go, so its end of output is seen.
  for (HANDLE* h : {&outWrite, &errWrite, &inRead}) {
    if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    *h = nullptr;
  }
  if (!started) {
    // Only the read ends remain to be closed; the loop above has nulled the others, so no handle
    // is closed twice.
    closeAll();
    CloseInput();
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  exitCode_ = -1;
  ended_ = false;
  // From here on the read end belongs to the reader thread, and Collect() closes it.
  readers_.emplace_back([this, outRead] { Collect(outRead, &output_); });
  if (errRead) readers_.emplace_back([this, errRead] { Collect(errRead, &errors_); });
  return true;
}

// Returns -1 both when the program cannot start and when it is killed at the timeout. Its output
// is drained but dropped with the local object.
int ChildProcess::Run(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  ChildProcess child;
  if (!child.Start(exe, arguments, Options{.pipedInput = false})) return -1;
  if (!child.WaitForExit(timeoutMs)) {
    child.Kill();
    return -1;
  }
  return child.ExitCode();
}

// Runs on a reader thread until the write ends are closed and ReadFile fails. The lock covers only
// the append, so a blocking read does not hold up Output() or the waiting functions.
void ChildProcess::Collect(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    {
      std::lock_guard lock(mutex_);
      into->append(buffer, read);
    }
    arrived_.notify_all();
  }
  CloseHandle(pipe);
}

// Searches everything collected so far, so text that arrived before the call counts, as does text
// split over two reads.
bool ChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return output_.find(text) != std::string::npos; });
}

namespace {

// A last line without its newline is left out, as more of it may still come: "a\r\nb" gives only
// "a".
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// `match` runs with mutex_ held, so it must not call Output(), Errors() or Lines(), which lock it
// too. It sees earlier lines again at each wake-up.
bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& line : WholeLines(output_)) {
      if (match(line)) return true;
    }
    return false;
  });
}

bool ChildProcess::WaitForLineStartingWith(const std::string& prefix, DWORD timeoutMs) {
  return WaitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeoutMs);
}

std::string ChildProcess::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string ChildProcess::Errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::vector<std::string> ChildProcess::Lines() { return WholeLines(Output()); }

void ChildProcess::CloseInput() {
  if (input_) CloseHandle(input_);
  input_ = nullptr;
}

void ChildProcess::JoinReaders() {
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  readers_.clear();
}

bool ChildProcess::WaitForExit(DWORD timeoutMs) {
  // Once the exit has been recorded, further calls return true at once.
  if (!process_) return ended_;
  // On a timeout nothing has changed, so the caller can wait again or call Kill().
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  exitCode_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  ended_ = true;
  CloseHandle(process_);
  process_ = nullptr;
  // A grandchild that inherited the output pipe could keep it open; the readers end with it.
  JoinReaders();
  return true;
}

int ChildProcess::Stop(DWORD timeoutMs) {
  CloseInput();
  if (process_ && !WaitForExit(timeoutMs)) Kill();
  JoinReaders();
  return exitCode_;
}

void ChildProcess::Kill() {
  if (!process_) return;
  // The exit code becomes 99 unless the child had already ended with its own. Termination is
  // asynchronous, so the wait that follows is needed to record it.
  TerminateProcess(process_, 99);
  WaitForExit(INFINITE);
}

// A wait of zero only polls; it neither records the exit code nor releases the handle.
bool ChildProcess::Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

}  // namespace testbed
