// The whole chain of real programs on loopback, as a remote site and a plant run it: the plant
// simulator (a child process, never started by COM) → Ferrow.exe in a folder of its own with the
// plant's project and AutoLogin → the data centre → Harlin.exe in a folder of its own with the
// gateway's exported hash table and AutoLogin → OPC clients of "Tavish" (opccli.exe processes).
//
// The simulator serves under an identity of its own whose class is not registered: COM finds it
// only while it runs, so the gateway's reconnection never starts one behind the test's back. Each
// start takes a fresh class ID, which its ProgID names (a process ended by force leaves its class
// registered with Wine's COM until the wineserver ends: a new process of the same class ID would
// not be found). The gateway resolves the ProgID at every connection.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/uplink/tests/uplink_test_support.h"
#include "platform/testbed/child_process.h"
#include "receiver/shell/tests/harlin_site.h"
#include "tools/plantsim/testing/plant_process.h"

namespace harlin::testing {

struct ChainSettings {
  std::string tags;                // the simulator's tag file ("name;type;rw|ro;behaviour" lines)
  unsigned plantRateMs = 1000;     // the simulator's tick
  std::uint16_t gatewayPort = 0;   // the data centre as Ferrow reaches it
  std::uint16_t receiverPort = 0;  // the data centre as Harlin reaches it (a gate, or the same port)
  std::uint16_t controlPort = 0;   // the data centre's operator port
  std::string code;                // factory code of both programs
  int staleSeconds = 6;            // Harlin: values not current after so long without data
  int reconnectSeconds = 2;        // Harlin: the pause before it reconnects
  std::string gatewayUser = "plant";
  std::string receiverUser = "site";
  // The secure link (Secure=1) of both programs when `caFile` is set: the data centre's certificate
  // is for "localhost" and issued by the CA of that file; each program sends its own token.
  std::wstring caFile;
  std::string gatewayToken;
  std::string receiverToken;
};

// The same value at the plant's client and the remote one: texts alike, or numbers alike to the
// six significant digits that the gateway's value text keeps.
bool SameValue(const std::string& plant, const std::string& remote);

// One value change as an opccli process printed it, with the moment this process read it.
struct SeenChange {
  std::string item;
  std::string value;
  std::string quality;  // two hex digits
  std::chrono::steady_clock::time_point seenAt;
};

// The "change" lines of an opccli process, read as they come (call Poll often: the time of a change
// is the time of the Poll that first read it).
class ChangeLog {
 public:
  explicit ChangeLog(testbed::ChildProcess& client) : client_(client) {}
  void Poll();
  const std::vector<SeenChange>& changes() const { return changes_; }
  // The last change of each item.
  const std::map<std::string, SeenChange>& latest() const { return latest_; }
  const SeenChange* Latest(const std::string& item) const;

 private:
  testbed::ChildProcess& client_;
  size_t lines_ = 0;
  std::vector<SeenChange> changes_;
  std::map<std::string, SeenChange> latest_;
};

class PlantChain {
 public:
  static constexpr char kProgId[] = "Ferrow.ChainPlant";
  // The receiver's group of the simulator's connection: the ProgID with "." as "_".
  static constexpr char kGroup[] = "Ferrow_ChainPlant";

  explicit PlantChain(ChainSettings settings);
  // Ends every program it started: Harlin and Ferrow by their complete exit, the simulator.
  ~PlantChain();

  // The simulator under a fresh class ID, and READY; again after KillPlant.
  bool StartPlant();
  void KillPlant();
  // Ferrow.exe: its folder, the simulator's project, ferrow.ini with AutoLogin; returns once the
  // data centre has data messages from it.
  bool StartGateway();
  // The gateway's hash table exported through its menu, Harlin.exe started with it as its own.
  bool StartReceiver();

  // An OPC client of "Tavish" (opccli.exe) or, with `direct`, of the simulator itself.
  bool StartClient(testbed::ChildProcess& client, const std::vector<std::string>& items, unsigned rateMs,
                   bool direct = false);
  // One write of `item` = `value` through a client of "Tavish" (or of the simulator); its exit code.
  int Write(const std::string& item, const std::string& value, bool direct = false, std::string* output = nullptr);

  // The item as "Tavish" publishes it.
  static std::string TavishItem(const std::string& itemId) { return std::string(kGroup) + "." + itemId; }
  plantsim::testing::PlantProcess& plant() { return *plant_; }
  // The class ID of the running simulator, as "{...}".
  const std::wstring& plantClsid() const { return clsid_; }
  HarlinSite& receiver() { return site_; }
  HWND gatewayWindow() const { return gatewayWindow_; }
  // What the programs printed and where they stand, for a failure message.
  std::string Report();
  // The data centre's line of a client of this chain ("gateway" or "receiver"), empty when absent.
  std::string DataCentreLine(const std::string& role);

 private:
  std::wstring GatewayFile(const wchar_t* name) const { return gatewayFolder_.File(name); }

  ChainSettings settings_;
  std::wstring clsid_;
  uplink::testing::ProgramDirectory gatewayFolder_;
  HarlinSite site_;
  std::unique_ptr<plantsim::testing::PlantProcess> plant_;
  std::vector<std::unique_ptr<plantsim::testing::PlantProcess>> endedPlants_;  // kept for their output
  testbed::ChildProcess gateway_;
  HWND gatewayWindow_ = nullptr;
};

}  // namespace harlin::testing
