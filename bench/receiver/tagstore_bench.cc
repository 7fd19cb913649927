// What one data message costs the receiver: the nibble text of the wire undone, the zlib stream
// inflated, the records applied to the tag store and the changed values pushed into a real
// Drumlin.dll (loaded from this program's folder), for 1,000, 10,000 and 50,000 tags; beside it,
// inflating the same stream alone. Goal: the whole within 3 times the inflate alone.
// The pushes into Drumlin are the difference to the same store publishing nowhere.
// Every value changes in every message (two bodies alternate). The point registry publishes at
// most 300 points, as in the program, so most tags are matched and stored but not pushed.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tag_line.h"
#include "cloudlink/core/zlib_codec.h"
#include "platform/com/scoped_com_init.h"
#include "receiver/tagstore/drumlin_binding.h"

namespace {

using namespace tagstore;

const ServerIdentity kBenchIdentity = {
    "Ferrow.HarlinTagStoreBench", {0x5D1C7A20, 0x2B4E, 0x4C8F, {0x8E, 0x31, 0x6A, 0x90, 0x1F, 0x77, 0xC2, 0x05}}};
const std::string kIdent = "CL^FT7?bench";
constexpr unsigned kTagsPerGroup = 1000;  // one gateway server connection

double NowMs() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Body of a gateway with `tags` items in groups of kTagsPerGroup: reals and integers in turn.
std::string Body(unsigned tags, unsigned round) {
  std::string body;
  for (unsigned first = 0; first < tags; first += kTagsPerGroup) {
    if (!body.empty()) body += '|';
    body += "Bench.Srv" + std::to_string(first / kTagsPerGroup) + "~";
    for (unsigned i = 0; i < kTagsPerGroup && first + i < tags; ++i) {
      if (i) body += '^';
      const unsigned n = first + i;
      body += std::to_string(i + 1) + ",";
      body += n % 2 ? std::to_string(n + round) : std::to_string(n + round) + "." + std::to_string(12345 + round);
      body += ",192";
    }
  }
  return body;
}

// Counts what the store would hand to Drumlin and drops it: the store's own share of the apply.
// (Timing each push instead would add two clock reads per push, about as much as the push.)
class CountingPublisher : public ITagPublisher {
 public:
  bool AddTag(const std::string&, std::uint16_t) override { return true; }
  bool Push(const std::string&, const TagValue&, std::uint16_t) override {
    ++count;
    return true;
  }
  unsigned count = 0;
};

// The bench's groups, in both stores.
void AddGroups(CTagStore& tagStore, unsigned tags) {
  for (unsigned first = 0; first < tags; first += kTagsPerGroup) {
    std::string list;
    for (unsigned i = 0; i < kTagsPerGroup && first + i < tags; ++i) {
      if (i) list += "\n\t";
      const unsigned n = first + i;
      list += cloudlink::EncodeTagLine(static_cast<int>(i + 1), "Line.Tag" + std::to_string(n), n % 2 ? 3 : 5);
    }
    tagStore.AddGroup("Bench_Srv" + std::to_string(first / kTagsPerGroup), 0, list);
  }
  tagStore.PublishTags();
}

struct Figures {
  double receiveMs = 0, unnibbleMs = 0, inflateMs = 0, applyMs = 0, pushMs = 0, inflateAloneMs = 0;
  unsigned pushes = 0;
  std::size_t wireBytes = 0;
  unsigned messages = 0;
};

Figures Measure(unsigned tags, double seconds) {
  CDrumlinBinding binding;
  const Clock clock = [] { return static_cast<Seconds>(std::time(nullptr)); };
  CTagStore tagStore(&binding.publisher(), clock, nullptr);
  CountingPublisher counter;
  CTagStore storeAlone(&counter, clock, nullptr);
  std::string failure;
  Figures figures;
  if (!binding.Start(&tagStore, kBenchIdentity, &failure)) {
    std::printf("  %s\n", failure.c_str());
    return figures;
  }
  AddGroups(tagStore, tags);
  AddGroups(storeAlone, tags);

  // The payloads as the downlink receives them: nibble text of the compressed body.
  std::vector<std::string> payloads;
  for (unsigned round = 0; round < 2; ++round) {
    const auto message = cloudlink::BuildDataMessage(kIdent, Body(tags, round));
    if (!message) return figures;
    const std::size_t start = message->find("|8") + 2;
    payloads.push_back(message->substr(start, message->size() - start - 2));
  }
  figures.wireBytes = payloads[0].size();

  std::vector<double> receive, unnibble, inflate, apply, push, inflateAlone;
  const double end = NowMs() + seconds * 1000;
  for (unsigned i = 0; i < 3 || NowMs() < end; ++i) {
    const std::string& payload = payloads[i % 2];
    const double t0 = NowMs();
    const cloudlink::Bytes bytes = cloudlink::NibbleDecode(payload, cloudlink::kWireBasePair);
    const double t1 = NowMs();
    const cloudlink::DecompressResult body = cloudlink::DecompressText(bytes);
    const double t2 = NowMs();
    tagStore.ApplyValueMessage(body.text, kIdent);
    const double t3 = NowMs();
    counter.count = 0;
    const double s0 = NowMs();
    storeAlone.ApplyValueMessage(body.text, kIdent);
    push.push_back((t3 - t2) - (NowMs() - s0));
    figures.pushes = counter.count;
    receive.push_back(t3 - t0);
    unnibble.push_back(t1 - t0);
    inflate.push_back(t2 - t1);
    apply.push_back(t3 - t2);
    const double a0 = NowMs();
    const cloudlink::DecompressResult alone = cloudlink::DecompressText(bytes);
    inflateAlone.push_back(NowMs() - a0);
    if (!body.ok || !alone.ok) return figures;
  }
  binding.Stop();
  figures.receiveMs = Median(receive);
  figures.unnibbleMs = Median(unnibble);
  figures.inflateMs = Median(inflate);
  figures.applyMs = Median(apply);
  figures.pushMs = Median(push);
  figures.inflateAloneMs = Median(inflateAlone);
  figures.messages = static_cast<unsigned>(receive.size());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> sizes = {1000, 10000, 50000};
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tags")) sizes = {static_cast<unsigned>(std::atoi(argv[i + 1]))};
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
  }
  com::ScopedComInit com;
  if (!com.ok()) return 1;
  for (unsigned tags : sizes) {
    const Figures f = Measure(tags, seconds);
    if (f.messages == 0) {
      std::printf("%u tags: failed\n", tags);
      return 1;
    }
    const double ratio = f.inflateAloneMs > 0 ? f.receiveMs / f.inflateAloneMs : 0;
    std::printf("%6u tags, %zu bytes on the wire, median of %u messages:\n", tags, f.wireBytes, f.messages);
    std::printf("  receive %.3f ms (unnibble %.3f, inflate %.3f, apply %.3f of which %u pushes into Drumlin about %.3f)\n",
                f.receiveMs, f.unnibbleMs, f.inflateMs, f.applyMs, f.pushes, f.pushMs);
    std::printf("  inflate alone %.3f ms; receive / inflate = %.1fx   goal: within 3x\n", f.inflateAloneMs, ratio);
  }
  return 0;
}
