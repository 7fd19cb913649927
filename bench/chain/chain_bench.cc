// The latency of the whole chain: a plant change (seen by an OPC client of the plant simulator)
// to the OnDataChange of an OPC client of "Tavish" at the remote site, over the real programs:
// PlantSimulator.exe → Ferrow.exe → the data centre → Harlin.exe → opccli.exe. Prints p50 and p99
// beside the reference: the gateway uploads every 2 s, so a change waits up to one period.
//   chain_bench --port P --control-port C [--tags N] [--seconds S]
// P and C: a running data centre (scripts/bench.sh starts the release build's).
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "receiver/shell/tests/plant_chain.h"

namespace {

using harlin::testing::ChangeLog;
using harlin::testing::PlantChain;
using harlin::testing::SeenChange;
using std::chrono::milliseconds;

struct Arguments {
  int port = 0, controlPort = 0, tags = 50, seconds = 60;
};

bool Parse(int argc, char** argv, Arguments* arguments) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--port")
      arguments->port = value;
    else if (name == "--control-port")
      arguments->controlPort = value;
    else if (name == "--tags")
      arguments->tags = value;
    else if (name == "--seconds")
      arguments->seconds = value;
    else
      return false;
  }
  return arguments->port > 0 && arguments->controlPort > 0 && arguments->tags > 0 && arguments->seconds >= 0;
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!Parse(argc, argv, &arguments)) {
    std::fprintf(stderr, "usage: chain_bench --port P --control-port C [--tags N] [--seconds S]\n");
    return 2;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  std::string tags;
  std::vector<std::string> plantItems, remoteItems;
  for (int i = 1; i <= arguments.tags; ++i) {
    const std::string id = "Plant\\Bench\\Value" + std::to_string(i);
    tags += id + ";R8;ro;sine\n";
    plantItems.push_back(id);
    remoteItems.push_back(PlantChain::TavishItem(id));
  }
  int code = 0;
  {
    // A tick of 2.5 s against the upload period of 2 s: every value is uploaded, and the changes
    // fall on every phase of the upload period in turn.
    PlantChain chain({.tags = tags,
                      .plantRateMs = 2500,
                      .gatewayPort = static_cast<std::uint16_t>(arguments.port),
                      .receiverPort = static_cast<std::uint16_t>(arguments.port),
                      .controlPort = static_cast<std::uint16_t>(arguments.controlPort),
                      .code = "BN" + std::to_string(GetCurrentProcessId() % 100000)});
    testbed::ChildProcess plantClient, remoteClient;
    if (!chain.StartPlant() || !chain.StartGateway() || !chain.StartReceiver() ||
        !chain.StartClient(plantClient, plantItems, 50, true) || !chain.StartClient(remoteClient, remoteItems, 50)) {
      std::fprintf(stderr, "the chain did not start\n%s\n", chain.Report().c_str());
      return 1;
    }
    ChangeLog plantLog(plantClient), remoteLog(remoteClient);
    const auto poll = [&] {
      plantLog.Poll();
      remoteLog.Poll();
    };
    // Until every item has arrived once with good quality: the chain is warm.
    harlin::testing::PumpUntil(
        [&] {
          poll();
          return remoteLog.latest().size() == remoteItems.size();
        },
        std::chrono::seconds(60));
    const size_t first = plantLog.changes().size();
    const size_t firstRemote = remoteLog.changes().size();
    harlin::testing::PumpUntil(
        [&] {
          poll();
          return false;
        },
        std::chrono::seconds(arguments.seconds));
    const size_t last = plantLog.changes().size();
    // The remote client's changes after the last plant change still being measured can arrive.
    harlin::testing::PumpUntil(
        [&] {
          poll();
          return false;
        },
        std::chrono::seconds(4));

    std::vector<double> latencies;
    size_t lost = 0;
    for (size_t i = first; i < last; ++i) {
      const SeenChange& change = plantLog.changes()[i];
      const std::string remoteItem = PlantChain::TavishItem(change.item);
      bool found = false;
      for (size_t j = firstRemote; j < remoteLog.changes().size() && !found; ++j) {
        const SeenChange& remote = remoteLog.changes()[j];
        if (remote.item == remoteItem && harlin::testing::SameValue(change.value, remote.value) &&
            remote.seenAt >= change.seenAt - milliseconds(200)) {
          latencies.push_back(std::chrono::duration<double, std::milli>(remote.seenAt - change.seenAt).count());
          found = true;
        }
      }
      if (!found) ++lost;
    }
    std::printf("chain: %d tags, plant tick 2500 ms, %d s measured: %zu plant changes, %zu arrived, %zu not arrived\n",
                arguments.tags, arguments.seconds, last - first, latencies.size(), lost);
    if (latencies.empty()) {
      std::printf("  latency plant change -> remote OnDataChange: no samples\n");
      code = arguments.seconds > 0 ? 1 : 0;
    } else {
      std::printf(
          "  latency plant change -> remote OnDataChange: p50 %.0f ms, p99 %.0f ms, max %.0f ms   "
          "reference: p99 <= 2.5 s (the gateway uploads every 2 s)\n",
          Percentile(latencies, 0.5), Percentile(latencies, 0.99),
          *std::max_element(latencies.begin(), latencies.end()));
    }
    if (plantClient.Running()) plantClient.Kill();
    if (remoteClient.Running()) remoteClient.Kill();
  }
  WSACleanup();
  return code;
}
