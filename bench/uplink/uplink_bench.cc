// One upload tick of the gateway for 1,000, 10,000 and 50,000 items: the walk over the project's
// CKItem records (value text and quality under each item's lock), the data body, level-9 zlib,
// nibble text and the frame, printed beside zlib level 9 alone on the same body (goal: the whole
// tick within 1.3 times zlib's own cost). The project is built in-process: one server connection
// with groups of 1,000 items holding set values, as the OPC callbacks would have left them.
//   uplink_bench [--items N[,N...]] [--rounds R]
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/frame_encoder.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/uplink/project_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The connection counts as alive: the benchmark has no OPC server behind its records, and the
// liveness call is one cross-process round trip per connection and tick, not per item.
class AliveServer : public cloudlink::IServerView {
 public:
  explicit AliveServer(const cloudlink::IServerView& server) : server_(server) {}
  std::string ProgId() const override { return server_.ProgId(); }
  bool IsAlive() const override { return true; }
  void ForEachGroup(const std::function<void(const cloudlink::IGroupView&)>& visit) const override {
    server_.ForEachGroup(visit);
  }

 private:
  const cloudlink::IServerView& server_;
};

class AliveProject : public cloudlink::IProjectView {
 public:
  explicit AliveProject(const cloudlink::IProjectView& project) : project_(project) {}
  void ForEachServer(const std::function<void(const cloudlink::IServerView&)>& visit) const override {
    project_.ForEachServer([&](const cloudlink::IServerView& server) { visit(AliveServer(server)); });
  }

 private:
  const cloudlink::IProjectView& project_;
};

// One server connection "Ferrow.PlantSimulator" with `items` items in groups of 1,000, each with a
// good R8 value that has more decimals than the upload keeps.
void BuildProject(opcclient::CKDocument& document, unsigned items) {
  auto* server = new opcclient::CKServer(&document);
  server->progId = "Ferrow.PlantSimulator";
  document.LinkServerAtFront(server);
  opcclient::CKGroup* group = nullptr;
  for (unsigned i = 0; i < items; ++i) {
    if (i % 1000 == 0) {
      group = new opcclient::CKGroup(server);
      group->name = "Line" + std::to_string(i / 1000);
      server->LinkGroupAtFront(group);
    }
    auto* item = new opcclient::CKItem(group);
    item->itemId = "Plant\\" + group->name + "\\Tag" + std::to_string(i);
    item->SetAdded(i + 1, VT_R8, 1);  // readable
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 50.0 + 25.0 * std::sin(static_cast<double>(i));
    item->SetValue(value, 192);
    group->AppendItem(item);
  }
}

// The best round: on a machine shared with other work the fastest round is the one least disturbed.
double Best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

std::vector<unsigned> ParseList(const char* text) {
  std::vector<unsigned> list;
  for (const char* p = text; *p;) {
    list.push_back(static_cast<unsigned>(std::strtoul(p, const_cast<char**>(&p), 10)));
    if (*p == ',') ++p;
    else break;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts = {1000, 10000, 50000};
  unsigned rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--items") counts = ParseList(argv[i + 1]);
    else if (name == "--rounds") rounds = std::max(1u, static_cast<unsigned>(std::atoi(argv[i + 1])));
  }
  std::printf("one upload tick (walk + body + zlib 9 + nibble text + frame) beside zlib level 9 alone on the same body,\n"
              "best of %u rounds; goal: the tick within 1.3x zlib\n", rounds);
  for (unsigned count : counts) {
    opcclient::CKDocument document(nullptr, nullptr);
    BuildProject(document, count);
    const uplink::CKProjectView records(document);
    const AliveProject project(records);
    cloudlink::CMaskingKeySource keys;
    const std::string ident = "CL^FTBENCH?gw";

    std::vector<double> tickMs, walkMs, zlibMs;
    std::size_t bodyBytes = 0, frameBytes = 0;
    for (unsigned round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      const std::string body = cloudlink::BuildDataBody(project);
      const auto walked = Clock::now();
      const auto message = cloudlink::BuildDataMessage(ident, body);
      if (!message) {
        std::printf("compression failed\n");
        return 1;
      }
      const cloudlink::Bytes frame = cloudlink::BuildTextFrame(*message, keys);
      const auto ticked = Clock::now();
      bodyBytes = body.size();
      frameBytes = frame.size();

      // zlib alone: one compress2 of the same body at level 9.
      std::vector<Bytef> out(compressBound(static_cast<uLong>(body.size())));
      uLongf outLength = static_cast<uLongf>(out.size());
      const auto zlibStart = Clock::now();
      compress2(out.data(), &outLength, reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9);
      const auto zlibEnd = Clock::now();
      tickMs.push_back(std::chrono::duration<double, std::milli>(ticked - start).count());
      walkMs.push_back(std::chrono::duration<double, std::milli>(walked - start).count());
      zlibMs.push_back(std::chrono::duration<double, std::milli>(zlibEnd - zlibStart).count());
    }
    const double tick = Best(tickMs), zlib = Best(zlibMs);
    std::printf("  %6u items: tick %8.2f ms (walk and body %7.2f ms)   zlib 9 alone %8.2f ms   ratio %.2fx (goal <= 1.30x)"
                "   body %zu B, frame %zu B\n",
                count, tick, Best(walkMs), zlib, tick / zlib, bodyBytes, frameBytes);
    std::fflush(stdout);
  }
  return 0;
}
