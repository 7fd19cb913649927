// Data message bodies as the downlink hands them to the tag store, against a store with groups of
// every declared type, then the loss marks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloudlink/core/tag_line.h"
#include "receiver/tagstore/core/tag_store.h"

namespace {

class NullPublisher : public tagstore::ITagPublisher {
 public:
  bool AddTag(const std::string&, std::uint16_t) override { return true; }
  bool Push(const std::string&, const tagstore::TagValue&, std::uint16_t) override { return true; }
};

}  // namespace

// Every input gets a fresh store, so no groups, registry entries or writes carry over to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tagstore;
  static NullPublisher publisher;
  tagstore::Seconds now = 100;
  // Each reading advances the clock a second, so records after RecordClientWrite fall in a later
  // second and can take the written-value path.
  CTagStore store(&publisher, [&now] { return now++; }, [](const std::string&) {});
  const unsigned types[] = {2, 3, 4, 5, 8, 11, 16, 17, 18, 19, 20, 21, 0};
  for (int count = 1; count <= 3; ++count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      if (i) list += "\n\t";
      // Count 1 picks index 5, type 11; count 2 picks types 20 and 21; count 3 wraps to indexes 2
      // to 4, types 4, 5 and 8.
      list += cloudlink::EncodeTagLine(i + 1, "T" + std::to_string(i), types[(count * 5 + i) % 13]);
    }
    store.AddGroup("G" + std::to_string(count), 0, list);
    // Three groups share this name with 1, 2 and 3 tags; a record applies to the one whose tag
    // count it matches.
    store.AddGroup("G_x", 0, list);
  }
  store.PublishTags();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  store.ApplyValueMessage(body, "CL^FT1?f");
  store.RecordClientWrite("G1.T0", std::string(body.substr(0, 8)));
  store.ApplyValueMessage(body, "CL^FT2?f");
  store.MarkStaleGroups();
  store.MarkAllGroupsOffline();
  // Repeats the first message to bring groups back from offline.
  store.ApplyValueMessage(body, "CL^FT1?f");
  return 0;
}
