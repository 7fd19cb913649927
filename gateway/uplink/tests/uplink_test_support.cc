/*
 * Gives the uplink tests their surroundings: ports from the environment, a control channel to the
 * data centre, settings files, a data centre that can be stopped and restarted, and doubles for
 * the shell and the receiver. The socket helpers need WSAStartup to have run, so a
 * PrivateDataCentre, which looks for ports in its constructor, belongs inside a test body. The
 * recording host notes each request before it acts on the real document, and can then run one
 * nested tick.
 */
#include "gateway/uplink/tests/uplink_test_support.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "cloudlink/core/data_message.h"
#include "gateway/opcclient/server.h"
#include "gateway/uplink/login_settings.h"
#include "platform/text/text_convert.h"

namespace uplink::testing {

namespace {
std::uint16_t PortFrom(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives 0, which the test fixture's SetUp reports as a missing data centre.
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}
}  // namespace

std::uint16_t DataCentrePort() { return PortFrom("FERROW_DATACENTRE_PORT"); }
std::uint16_t DataCentreControlPort() { return PortFrom("FERROW_DATACENTRE_CONTROL_PORT"); }

// The process id keeps parallel test programs apart: tag "UP" in process 123456 gives "UP23456".
// Within one process the same tag gives the same code again, so tests that must not meet need
// different tags.
std::string UniqueCode(const char* tag) { return std::string(tag) + std::to_string(GetCurrentProcessId() % 100000); }

std::string ControlCommand(const std::string& line, std::uint16_t controlPort) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(controlPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // The failure is returned as text, so a test that compares the answer shows the error number.
    answer = "connect failed: " + std::to_string(WSAGetLastError());
  } else {
    ::send(s, line.data(), static_cast<int>(line.size()), 0);
    char buffer[4096];
    // The answer ends with a line of "ok ..." or "error ...".
    for (;;) {
      const int got = ::recv(s, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      answer.append(buffer, got);
      // Starts before the final newline to find the one that opens the last line: in "a\nok 1\n"
      // (7 characters) the search from index 5 finds index 1, and the tail is "ok 1\n". A one-byte
      // answer wraps the position to npos, which searches the whole string.
      const std::size_t lastLine = answer.rfind('\n', answer.size() - 2);
      const std::string tail = answer.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
      if (answer.back() == '\n' && (tail.rfind("ok", 0) == 0 || tail.rfind("error", 0) == 0)) break;
    }
  }
  closesocket(s);
  return answer;
}

ProgramDirectory::ProgramDirectory() : path_(text::ToWide(folder_.File(""))) {}

void ProgramDirectory::PointSettingsAtDataCentre(bool autoLogin, std::uint16_t port) const {
  const std::wstring ini = File(kSettingsFileName);
  WritePrivateProfileStringW(L"DataCentre", L"Port", std::to_wstring(port).c_str(), ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"AutoLogin", autoLogin ? L"1" : L"0", ini.c_str());
}

namespace {

// A loopback port nobody listens on right now.
std::uint16_t FreePort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  std::uint16_t port = 0;
  // Port 0 in the bind lets the system choose; getsockname then reads the choice. If either fails,
  // the result is 0.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(s);
  return port;
}

bool Accepts(std::uint16_t port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  closesocket(s);
  return connected;
}

// Starts `command` with the Unix /bin/sh. Wine gives no handle of a Unix process to wait on: the
// callers wait for what the command leaves behind.
bool RunUnixShell(const std::string& command) {
  // CreateProcessW may write to its command line, hence the mutable buffer. `command` stands
  // inside double quotes and must contain none itself.
  std::wstring line = L"/bin/sh -c \"" + text::ToWide(command) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  // True means only that the shell was started, not that the command succeeded.
  return true;
}

bool WaitUntil(const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms.
    if (GetTickCount() - start > 20000) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

// FreePort releases each port before it returns, so the second call can yield the first port
// again; the loop draws until they differ. Both ports then stay fixed, so a restarted data centre
// is found at its old address.
PrivateDataCentre::PrivateDataCentre() : port_(FreePort()), controlPort_(FreePort()) {
  while (controlPort_ == port_) controlPort_ = FreePort();
}

std::string PrivateDataCentre::StateDirectory() const { return UPLINK_DATACENTRE_STATE + std::to_string(port_); }

bool PrivateDataCentre::PidFileExists() const {
  // The script keeps the data centre's process id there from its start until its stop has ended.
  std::wstring path = L"Z:" + text::ToWide(StateDirectory() + "/pid");
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // Wine's drive Z: is the Unix root, which makes the script's file visible to the Windows call.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PrivateDataCentre::Start() {
  if (!RunUnixShell(std::string(UPLINK_DATACENTRE_SCRIPT) + " start " + StateDirectory() + " " + UPLINK_DATACENTRE_EXE +
                    " " + std::to_string(port_) + " " + std::to_string(controlPort_))) {
    return false;
  }
  // The id file alone is not enough, since it can exist before the data centre listens.
  running_ = WaitUntil([&] { return PidFileExists() && Accepts(port_); });
  return running_;
}

bool PrivateDataCentre::Stop() {
  // Stopping twice, or before any start, succeeds without running the script.
  if (!running_) return true;
  if (!RunUnixShell(std::string(UPLINK_DATACENTRE_SCRIPT) + " stop " + StateDirectory())) return false;
  // The script has ended (and the process with it) once the id is gone.
  running_ = !WaitUntil([&] { return !PidFileExists() && !Accepts(port_); });
  return !running_;
}

void RecordingUplinkHost::ShowStatus(const std::string& text, bool logged) {
  statuses.push_back(text);
  if (logged) loggedTexts.push_back(text);
}

void RecordingUplinkHost::RequestReconnect(opcclient::CKServer* server) {
  reconnected.push_back(server->progId);
  // The connection attempt comes before the nested tick, which still runs inside the uplink's own
  // call and so exercises its guard against re-entry.
  document_.ConnectServer(server);
  // Once: a tick inside the tick's own dispatching must not recurse for ever.
  if (auto tick = std::exchange(whileDispatching, nullptr)) tick();
}

void RecordingUplinkHost::OpenProject(const std::wstring& path) {
  openedProjects.push_back(path);
  document_.OpenProject(path);
  // Once: a tick inside the tick's own dispatching must not recurse for ever.
  if (auto tick = std::exchange(whileDispatching, nullptr)) tick();
}

std::optional<Credentials> RecordingUplinkHost::ShowLoginDialog(const Credentials& start) {
  dialogStarts.push_back(start);
  // With no dialog function set, the login counts as cancelled; the start values are recorded
  // either way.
  if (!dialog) return std::nullopt;
  return dialog(start);
}

// `handling` takes the socket's state, so `socket` must be declared before it in the class:
// members are initialised in declaration order.
Receiver::Receiver(std::string code)
    : socket(cloudlink::Program::kReceiver, *this),
      handling(cloudlink::Program::kReceiver, socket.state(), *this),
      code_(std::move(code)) {}

bool Receiver::Connect() {
  // Success here is not yet a login; callers pump messages until loggedIn() holds.
  return socket.Connect("ws://127.0.0.1:" + std::to_string(DataCentrePort()) + "/test");
}

void Receiver::SendLogin() { socket.SendText(cloudlink::BuildReceiverLogin(code_, "rx")); }

}  // namespace uplink::testing
