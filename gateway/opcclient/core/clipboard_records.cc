/*
 * Turns server, group and item configs into flat byte records and back. A server record nests
 * group records and a group record nests item records, each list preceded by its count. Since the
 * records carry no tags or version, every Write helper and its Read twin must handle the same
 * fields in the same order and width.
 */
#include "gateway/opcclient/core/clipboard_records.h"

#include <string>

#include "gateway/opcclient/core/byte_reader.h"
#include "gateway/opcclient/core/byte_writer.h"

namespace opcclient::core {
namespace {

// The smallest item has three empty strings: 12 bytes of string counts, then 4 + 2 + 4 + 4, so 26.
constexpr uint64_t kMinItemRecord = 3 * 4 + 4 + 2 + 4 + 4;
// An empty name's count and eight 4-byte fields, the last being the item count: 36 bytes.
constexpr uint64_t kMinGroupRecord = 4 + 8 * 4;

void WriteString(ByteWriter& w, const std::string& text) {
  w.WriteU32(static_cast<uint32_t>(text.size()));
  w.WriteBytes(text);
}

void WriteItem(ByteWriter& w, const ItemConfig& item) {
  WriteString(w, item.accessPath);
  WriteString(w, item.itemId);
  WriteString(w, item.itemName);
  w.WriteU32(item.active);
  w.WriteU16(item.dataType);
  w.WriteU32(item.accessRights);
  w.WriteU32(item.itemReserved);
}

void WriteGroup(ByteWriter& w, const GroupConfig& group) {
  WriteString(w, group.name);
  w.WriteU32(group.updateRate);
  w.WriteU32(group.localeId);
  w.WriteI32(group.timeBias);
  w.WriteF32(group.percentDeadband);
  w.WriteU32(group.active);
  w.WriteU32(group.updateMethod);
  w.WriteU32(group.removalFlags);
  w.WriteU32(static_cast<uint32_t>(group.items.size()));
  for (const ItemConfig& item : group.items) WriteItem(w, item);
}

bool ReadString(ByteReader& in, std::string& text) {
  uint32_t length;
  std::span<const uint8_t> bytes;
  // ReadBytes checks the length against the bytes left before anything is copied.
  if (!in.ReadU32(length) || !in.ReadBytes(length, bytes)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Refuses a count that could not fit even with the smallest records, so a damaged count ends here
// and not after a long loop: 1000 items need at least 26000 bytes still to come.
bool ReadCount(ByteReader& in, uint32_t& count, uint64_t minRecordSize) {
  return in.ReadU32(count) && in.Has(count, minRecordSize);
}

bool ReadItem(ByteReader& in, ItemConfig& item) {
  // The && chain runs left to right and stops at the first failure, which keeps the reads in
  // stored order.
  return ReadString(in, item.accessPath) && ReadString(in, item.itemId) &&
         ReadString(in, item.itemName) && in.ReadU32(item.active) && in.ReadU16(item.dataType) &&
         in.ReadU32(item.accessRights) && in.ReadU32(item.itemReserved);
}

bool ReadItems(ByteReader& in, std::vector<ItemConfig>& items) {
  uint32_t count;
  if (!ReadCount(in, count, kMinItemRecord)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ItemConfig item;
    // Items read so far stay in `items`; the clip readers drop the whole record on false, so no
    // partial list gets out.
    if (!ReadItem(in, item)) return false;
    items.push_back(std::move(item));
  }
  return true;
}

bool ReadGroup(ByteReader& in, GroupConfig& group) {
  return ReadString(in, group.name) && in.ReadU32(group.updateRate) &&
         in.ReadU32(group.localeId) && in.ReadI32(group.timeBias) &&
         in.ReadF32(group.percentDeadband) && in.ReadU32(group.active) &&
         in.ReadU32(group.updateMethod) && in.ReadU32(group.removalFlags) &&
         ReadItems(in, group.items);
}

}  // namespace

std::vector<uint8_t> WriteServerClip(const ServerConfig& server) {
  ByteWriter w;
  WriteString(w, server.progId);
  WriteString(w, server.remoteMachine);
  w.WriteU32(server.serverFlags);
  w.WriteU32(static_cast<uint32_t>(server.groups.size()));
  for (const GroupConfig& group : server.groups) WriteGroup(w, group);
  return w.Take();
}

std::vector<uint8_t> WriteGroupClip(const GroupConfig& group) {
  ByteWriter w;
  WriteGroup(w, group);
  return w.Take();
}

std::vector<uint8_t> WriteItemsClip(std::span<const ItemConfig> items) {
  ByteWriter w;
  w.WriteU32(static_cast<uint32_t>(items.size()));
  for (const ItemConfig& item : items) WriteItem(w, item);
  return w.Take();
}

std::optional<ServerConfig> ReadServerClip(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  ServerConfig server;
  uint32_t groupCount;
  if (!ReadString(in, server.progId) || !ReadString(in, server.remoteMachine) ||
      !in.ReadU32(server.serverFlags) || !ReadCount(in, groupCount, kMinGroupRecord))
    return std::nullopt;
  for (uint32_t i = 0; i < groupCount; ++i) {
    GroupConfig group;
    if (!ReadGroup(in, group)) return std::nullopt;
    server.groups.push_back(std::move(group));
  }
  return server;
}

std::optional<GroupConfig> ReadGroupClip(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  GroupConfig group;
  if (!ReadGroup(in, group)) return std::nullopt;
  return group;
}

std::optional<std::vector<ItemConfig>> ReadItemsClip(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  std::vector<ItemConfig> items;
  // A count of 0 gives an empty list, which is a success and not the same as nothing.
  if (!ReadItems(in, items)) return std::nullopt;
  return items;
}

}  // namespace opcclient::core
