/*
 * Starts and stops a chain of real programs in dependency order. StartPlant publishes a new class
 * ID, StartGateway passes it to the project it builds and waits until data arrives at the data
 * centre, and StartReceiver needs the window that StartGateway found. clsid_ links these steps and
 * the direct clients, so each holds only for the latest simulator. The client side compares both
 * ends of the chain: ChangeLog turns printed lines into timed changes, and SameValue matches their
 * texts.
 */
#include "receiver/shell/tests/plant_chain.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "platform/text/text_convert.h"

namespace harlin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr wchar_t kGatewayWindowClass[] = L"_Ferrow_BML";
constexpr UINT kExportHashTable = 32856, kCompleteExit = 32834;

bool WriteUtf8File(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure too, and the handle is closed either way.
  const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size();
  CloseHandle(file);
  return ok;
}

// Secure=1 in the "DataCentre" section of `ini`, the token in clear (the program protects it).
void WriteSecureLink(const std::wstring& ini, const ChainSettings& settings, const std::string& token) {
  // Without a CA file nothing is written, so the ini keeps whatever link settings it already has.
  if (settings.caFile.empty()) return;
  WritePrivateProfileStringW(L"DataCentre", L"Host", L"localhost", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"Secure", L"1", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"CaFile", settings.caFile.c_str(), ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"Token", text::ToWide(token).c_str(), ini.c_str());
}

std::string Joined(const std::vector<std::string>& items) {
  std::string list;
  // The comma depends on the list so far, not on the position: {"a", "b"} gives "a,b", but an
  // empty first item leaves no comma.
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return list;
}

}  // namespace

bool SameValue(const std::string& plant, const std::string& remote) {
  if (plant == remote) return true;
  char* plantEnd = nullptr;
  char* remoteEnd = nullptr;
  const double p = std::strtod(plant.c_str(), &plantEnd), r = std::strtod(remote.c_str(), &remoteEnd);
  // Both texts must parse to their very end, so "12 V" is no number. The empty check is needed
  // because strtod stops at the terminator of an empty text, which would pass as a complete 0.
  if (plant.empty() || remote.empty() || *plantEnd != '\0' || *remoteEnd != '\0') return false;
  char a[32], b[32];
  // Rounding both sides alike makes "0.1234567" and "0.123457" equal, as both print as 0.123457.
  std::snprintf(a, sizeof a, "%.6g", p);
  std::snprintf(b, sizeof b, "%.6g", r);
  return std::string(a) == b;
}

void ChangeLog::Poll() {
  // "change G.T0 = 12.5 quality=0xC0" yields G.T0, 12.5 and C0. The value may contain spaces or be
  // empty; the item may not contain spaces, and the hex digits must be upper case.
  static const std::regex change(R"(^change (\S+) = (.*) quality=0x([0-9A-F]{2}).*$)");
  const std::vector<std::string> lines = client_.Lines();
  const auto now = std::chrono::steady_clock::now();
  // lines_ persists between calls, so a poll resumes after the last line examined, and lines that
  // do not match are passed over for good. Changes found in one poll share a single time.
  for (; lines_ < lines.size(); ++lines_) {
    std::smatch m;
    if (!std::regex_match(lines[lines_], m, change)) continue;
    SeenChange seen{m[1], m[2], m[3], now};
    // Copied into the map first, because the next statement moves `seen` away.
    latest_[seen.item] = seen;
    changes_.push_back(std::move(seen));
  }
}

// The pointer stays valid while the log lives, since map nodes do not move, but a later Poll can
// change what it points to.
const SeenChange* ChangeLog::Latest(const std::string& item) const {
  auto it = latest_.find(item);
  return it == latest_.end() ? nullptr : &it->second;
}

PlantChain::PlantChain(ChainSettings settings)
    : settings_(std::move(settings)), site_("chain", true, testbed::WindowsPath(CHAIN_HARLIN_DIR)) {}

// Shuts down against the flow of data, receiver first and simulator last, and removes the ProgID
// once nothing here needs it.
PlantChain::~PlantChain() {
  if (site_.process().Started() && site_.process().Running()) site_.StopByCompleteExit();
  if (gateway_.Started() && gateway_.Running()) {
    if (HWND window = FindWindowW(kGatewayWindowClass, nullptr)) PostMessageW(window, WM_COMMAND, kCompleteExit, 0);
    // The posted command is only queued, so the gateway gets 20 s to finish its own exit before it
    // is killed.
    if (!gateway_.WaitForExit(20000)) gateway_.Kill();
  }
  plant_.reset();
  RegDeleteTreeW(HKEY_CLASSES_ROOT, text::ToWide(kProgId).c_str());
}

bool PlantChain::StartPlant() {
  // The earlier process object is kept, not destroyed, so Report can still show its output.
  if (plant_) endedPlants_.push_back(std::move(plant_));
  plant_ = std::make_unique<plantsim::testing::PlantProcess>();
  GUID guid;
  wchar_t clsid[64] = {};
  if (FAILED(CoCreateGuid(&guid)) || !StringFromGUID2(guid, clsid, 64)) return false;
  clsid_ = clsid;
  const std::wstring key = text::ToWide(kProgId) + L"\\CLSID";
  // The size is in bytes and includes the terminator: a 38-character class ID takes (38 + 1) * 2 =
  // 78. The key is written before the simulator starts, so the ProgID already names the new class.
  if (RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, clsid_.c_str(),
                      static_cast<DWORD>((clsid_.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    return false;
  const std::wstring identity = L" /progid:" + text::ToWide(kProgId) + L" /clsid:" + clsid_;
  return plant_->Start(settings_.plantRateMs, settings_.tags, identity);
}

// plant_ stays set after the kill; the next StartPlant moves it to endedPlants_.
void PlantChain::KillPlant() {
  if (plant_) plant_->Kill();
}

std::string PlantChain::DataCentreLine(const std::string& role) {
  const std::string answer = uplink::testing::ControlCommand("list\n", settings_.controlPort);
  // The "?" closes the code, so code "1" does not match a line for "12".
  const std::string prefix = role + " FT" + settings_.code + "?";
  size_t at = answer.find(prefix);
  if (at == std::string::npos) return {};
  // On a last line without a newline, find gives npos and substr simply runs to the end of the
  // answer.
  return answer.substr(at, answer.find('\n', at) - at);
}

bool PlantChain::StartGateway() {
  // The simulator's project, written by PlantProject.exe from the same tag file and identity.
  const std::wstring tagFile = GatewayFile(L"plant-tags.txt");
  if (!WriteUtf8File(tagFile, settings_.tags)) return false;
  const std::wstring arguments = testbed::QuoteArgument(GatewayFile(L"OPCtagCfg.upt")) + L" " +
                                 testbed::QuoteArgument(L"/tags:" + tagFile) + L" /progid:" + text::ToWide(kProgId) +
                                 L" /clsid:" + clsid_;
  if (testbed::ChildProcess::Run(testbed::WindowsPath(CHAIN_PLANTPROJECT_EXE), arguments) != 0) return false;
  if (!CopyFileW(testbed::WindowsPath(CHAIN_FERROW_EXE).c_str(), GatewayFile(L"Ferrow.exe").c_str(), FALSE))
    return false;
  gatewayFolder_.PointSettingsAtDataCentre(true, settings_.gatewayPort);
  const std::wstring ini = GatewayFile(L"ferrow.ini");
  WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", text::ToWide(settings_.code).c_str(), ini.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"USER_NM", text::ToWide(settings_.gatewayUser).c_str(), ini.c_str());
  WriteSecureLink(ini, settings_, settings_.gatewayToken);

  testbed::ChildOptions options;
  options.pipedInput = false;
  if (!gateway_.Start(GatewayFile(L"Ferrow.exe"), std::vector<std::string>{}, options)) return false;
  // The condition stores what it finds, so after a timeout gatewayWindow_ is null, even if an
  // earlier start had set it.
  PumpUntil([&] { return (gatewayWindow_ = FindWindowW(kGatewayWindowClass, nullptr)) != nullptr; }, seconds(30));
  if (!gatewayWindow_) return false;
  // The project opens 8 s after the start; uploads follow from the next supervision.
  return PumpUntil(
      [&] {
        const std::string line = DataCentreLine("gateway");
        const size_t data = line.find(" data=");
        // " data=" is 6 characters long, so " data=12" reads as 12. An absent client gives an
        // empty line, and the wait goes on.
        return data != std::string::npos && std::atoi(line.c_str() + data + 6) > 0;
      },
      seconds(60));
}

bool PlantChain::StartReceiver() {
  // The gateway's export through its tool menu; it confirms with a message box.
  const std::wstring exported = GatewayFile(L"TavishExHitb.tvh");
  // An export left from before would satisfy the existence check below, so it is removed first.
  DeleteFileW(exported.c_str());
  // Posted, not sent: SendMessage would not return until the command is handled, and its message
  // box waits for the OK given below.
  PostMessageW(gatewayWindow_, WM_COMMAND, kExportHashTable, 0);
  HWND box = DialogOwnedBy(gatewayWindow_, 20000);
  if (!box) return false;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (GetFileAttributesW(exported.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  if (!CopyFileW(exported.c_str(), site_.HashTableFile().c_str(), FALSE)) return false;

  site_.WriteLoginFile({.centreCode = settings_.code,
                        .userName = settings_.receiverUser,
                        .port = settings_.receiverPort,
                        .autoLogin = true,
                        .staleSeconds = settings_.staleSeconds,
                        .reconnectSeconds = settings_.reconnectSeconds});
  WriteSecureLink(site_.LoginFile(), settings_, settings_.receiverToken);
  return site_.Start() && site_.MainWindow() != nullptr;
}

bool PlantChain::StartClient(testbed::ChildProcess& client, const std::vector<std::string>& items, unsigned rateMs,
                             bool direct) {
  testbed::ChildOptions options;
  options.pipedInput = false;
  options.separateErrors = true;
  // A direct client takes the class ID current at this call; after another StartPlant it has to be
  // started anew to reach the new simulator.
  return client.Start(testbed::WindowsPath(CHAIN_OPCCLI_EXE),
                      std::vector<std::string>{direct ? text::ToNarrow(clsid_) : "Tavish", "--items", Joined(items),
                                               "--rate", std::to_string(rateMs), "--seconds", "3600"},
                      options);
}

// Returns -1 when the writer cannot start or does not end within 30 s, otherwise its exit code. On
// a timeout `output` still receives what was printed up to then.
int PlantChain::Write(const std::string& item, const std::string& value, bool direct, std::string* output) {
  testbed::ChildProcess writer;
  testbed::ChildOptions options;
  options.pipedInput = false;
  if (!writer.Start(testbed::WindowsPath(CHAIN_OPCCLI_EXE),
                    std::vector<std::string>{direct ? text::ToNarrow(clsid_) : "Tavish", "--group", "writer", "--write",
                                             item + "=" + value},
                    options))
    return -1;
  const bool ended = writer.WaitForExit(30000);
  if (output) *output = writer.Output();
  if (!ended) writer.Kill();
  return ended ? writer.ExitCode() : -1;
}

// Simulators appear oldest first, with the current one after those it replaced.
std::string PlantChain::Report() {
  std::string report = "data centre:\n" + uplink::testing::ControlCommand("list\n", settings_.controlPort);
  for (const auto& ended : endedPlants_) report += "simulator (ended):\n" + ended->Output();
  if (plant_) report += "simulator:\n" + plant_->Output();
  report += "gateway:\n" + gateway_.Output() + "receiver:\n" + site_.process().Output();
  return report;
}

}  // namespace harlin::testing
