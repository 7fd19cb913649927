// opccli end to end: the plant simulator runs as the OPC server (started here, so its log of
// client writes can be read), and opccli.exe runs against it as a separate process.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/text_convert.h"

namespace {

const char kPlant[] = "Ferrow.PlantSimulator";
const char kCounter[] = "Plant\\Line1\\Counter";
const char kSetpoint[] = "Plant\\Line1\\Setpoint";
const char kMode[] = "Plant\\Line2\\Mode";
const char kVersion[] = "Plant\\Info\\Version";              // read-only, pushed once
const char kChineseTemperature[] = "Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6";  // 车间\温度
const char kAutomatic[] = "\xE8\x87\xAA\xE5\x8A\xA8";        // 自动

std::wstring ThisDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L'\\'));
}

// The test sits beside opccli.exe; the simulator is built in its own folder next to ours.
std::wstring OpccliExe() { return ThisDirectory() + L"\\opccli.exe"; }
std::wstring PlantExe() { return ThisDirectory() + L"\\..\\plantsim\\PlantSimulator.exe"; }

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A child process whose standard output and error are collected as they come.
class ChildProcess {
 public:
  ~ChildProcess() {
    CloseInput();
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 10000);
    }
    for (std::thread& t : readers_) {
      if (t.joinable()) t.join();
    }
    if (process_) CloseHandle(process_);
  }

  // With `pipedInput` the child's standard input stays open until CloseInput.
  bool Start(const std::wstring& exe, const std::vector<std::string>& args, bool pipedInput) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) return false;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (pipedInput) {
      if (!CreatePipe(&inRead, &input_, &inherit, 0)) return false;
      SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    } else {
      inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
    }
    std::wstring commandLine = Quote(exe);
    for (const std::string& arg : args) commandLine += L" " + Quote(text::ToWide(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &info);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(inRead);
    if (!started) {
      CloseHandle(outRead);
      CloseHandle(errRead);
      return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    readers_.emplace_back([this, outRead] { Collect(outRead, &out_); });
    readers_.emplace_back([this, errRead] { Collect(errRead, &err_); });
    return true;
  }

  bool WaitForOutput(const std::string& text, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return out_.find(text) != std::string::npos; });
  }

  // Waits for the process to end and for all its output; false when it did not end in time.
  bool WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
    if (!process_) return false;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    for (std::thread& t : readers_) {
      if (t.joinable()) t.join();
    }
    GetExitCodeProcess(process_, exitCode);
    return true;
  }

  bool started() const { return process_ != nullptr; }

  void CloseInput() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
  }

  std::string out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

 private:
  void Collect(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        into->append(buffer, read);
      }
      arrived_.notify_all();
    }
    CloseHandle(pipe);
  }

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  std::vector<std::thread> readers_;
  std::mutex mutex_;  // guards out_ and err_
  std::condition_variable arrived_;
  std::string out_;
  std::string err_;
};

struct ClientRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

ClientRun RunOpccli(const std::vector<std::string>& args) {
  ChildProcess child;
  ClientRun run;
  EXPECT_TRUE(child.Start(OpccliExe(), args, false));
  EXPECT_TRUE(child.WaitForExit(60000, &run.exitCode)) << "opccli did not end";
  run.out = child.out();
  run.err = child.err();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class OpccliPlantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant_.Start(PlantExe(), {"/rate:100", "/time:300"}, true)) << "PlantSimulator.exe not built?";
    ASSERT_TRUE(plant_.WaitForOutput("READY", 30000)) << plant_.out() << plant_.err();
  }
  void TearDown() override {
    if (!plant_.started()) return;
    plant_.CloseInput();  // the simulator stops when its input closes
    DWORD code = 0;
    EXPECT_TRUE(plant_.WaitForExit(30000, &code)) << "the plant simulator did not stop";
  }

  ChildProcess plant_;
};

TEST_F(OpccliPlantTest, StatusAndBrowse) {
  ClientRun run = RunOpccli({kPlant, "--status", "--browse"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, "state: running")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "branch Plant")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "  branch Line1")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "    item Counter (Plant\\Line1\\Counter)")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "  branch \xE8\xBD\xA6\xE9\x97\xB4")) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("    item \xE6\xB8\xA9\xE5\xBA\xA6 (") + kChineseTemperature + ")"))
      << run.out;
  EXPECT_TRUE(HasLine(run.out, "item Uptime")) << run.out;

  run = RunOpccli({kPlant, "--browse-flat"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, std::string("item ") + kChineseTemperature)) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("item ") + kCounter)) << run.out;
}

TEST_F(OpccliPlantTest, PrintsEveryDataChangeAsOneLine) {
  const ClientRun run = RunOpccli({kPlant, "--items", std::string(kCounter) + "," + kChineseTemperature + "," + kVersion,
                             "--rate", "100", "--seconds", "2"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, "group opccli: update rate 100 ms")) << run.out;
  const std::regex change(
      R"(^change (.+) = (.+) quality=0x[0-9A-F]{2}\(([a-z :,-]+)\) time=(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z|-)$)");
  std::vector<long> counters;
  int temperatures = 0, versions = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("change ", 0) != 0) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, change)) << line;
    EXPECT_EQ(m[3].str(), "good") << line;
    if (m[1] == kCounter) counters.push_back(std::stol(m[2].str()));
    if (m[1] == kChineseTemperature) ++temperatures;
    if (m[1] == kVersion) {
      ++versions;
      EXPECT_EQ(m[2].str().front(), '"') << line;
    }
  }
  EXPECT_GE(counters.size(), 3u) << run.out;
  EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()) &&
              std::adjacent_find(counters.begin(), counters.end()) == counters.end())
      << "a counter value repeated or went back:\n" << run.out;
  EXPECT_GE(temperatures, 2) << run.out;
  EXPECT_EQ(versions, 1) << "an unchanged value was sent again:\n" << run.out;
}

TEST_F(OpccliPlantTest, WritesReachTheSimulatorAndReadBack) {
  ClientRun run = RunOpccli({kPlant, "--write", std::string(kSetpoint) + "=42.5", "--write",
                       std::string(kMode) + "=" + kAutomatic, "--sync-write"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, std::string("write ") + kSetpoint + " = 42.5: ok")) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("write ") + kMode + " = \"" + kAutomatic + "\": ok")) << run.out;
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kSetpoint + " = 42.5", 10000)) << plant_.out();
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kMode + " = " + kAutomatic, 10000)) << plant_.out();

  run = RunOpccli({kPlant, "--items", std::string(kSetpoint) + "," + kMode, "--read"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find(std::string("read ") + kSetpoint + " = 42.5 quality=0xC0(good) time="), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(std::string("read ") + kMode + " = \"" + kAutomatic + "\" quality="), std::string::npos)
      << run.out;

  // The OPC 2.0 asynchronous write (the default) reports the server's completion.
  run = RunOpccli({kPlant, "--write", std::string(kSetpoint) + "=-7"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)write transaction [0-9]+ \\(cancel ID [1-9][0-9]*\\) "
                                                    "completed: 1 item\\(s\\), all ok\r?\n")))
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("(^|\n)write Plant\\\\Line1\\\\Setpoint = -7: ok "
                                                                "\\(transaction [0-9]+\\)\r?\n"))))
      << run.out;
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kSetpoint + " = -7", 10000)) << plant_.out();
}

TEST_F(OpccliPlantTest, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    DWORD exitCode;
    const char* error;  // expected in standard error
  } cases[] = {
      {{"Ferrow.NoSuchServer.1", "--status"}, 10, "CO_E_CLASSSTRING"},
      {{kPlant, "--items", std::string(kCounter) + ",Plant\\NoSuchTag", "--read"}, 11, "OPC_E_UNKNOWNITEMID"},
      {{kPlant, "--write", std::string(kVersion) + "=forged", "--sync-write"}, 12, "OPC_E_BADRIGHTS"},
      {{kPlant, "--write", std::string(kVersion) + "=forged"}, 12, "OPC_E_BADRIGHTS"},
      {{kPlant, "--write", std::string(kSetpoint) + "=twelve"}, 12, "DISP_E_TYPEMISMATCH"},
      {{kPlant, "--write", "Plant\\NoSuchTag=1"}, 12, "OPC_E_UNKNOWNITEMID"},
      {{kPlant, "--rate", "soon"}, 2, "--rate"},
      // Wine reaches no other machine: only the failure path of a remote connection is testable.
      {{kPlant, "--node", "plant-pc", "--status"}, 10, "on plant-pc"},
  };
  for (const Case& c : cases) {
    const ClientRun run = RunOpccli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args.back() << "\n" << run.err;
  }
  // The refused writes never reached the simulator.
  EXPECT_EQ(plant_.out().find("WRITE "), std::string::npos) << plant_.out();
}

TEST_F(OpccliPlantTest, ServerShutdownEndsTheListening) {
  ChildProcess client;
  ASSERT_TRUE(client.Start(OpccliExe(), {kPlant, "--items", kCounter, "--rate", "100", "--seconds", "120"}, false));
  ASSERT_TRUE(client.WaitForOutput(std::string("change ") + kCounter, 30000)) << client.out() << client.err();
  plant_.CloseInput();
  DWORD code = 0;
  ASSERT_TRUE(client.WaitForExit(60000, &code)) << "opccli kept listening after the server went";
  EXPECT_TRUE(HasLine(client.out(), "shutdown: Close OPC Server Application")) << client.out();
  EXPECT_EQ(code, 0u) << client.err();
}

}  // namespace
