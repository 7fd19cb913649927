/*
 * Turns a project into archive bytes and back, record by record: a server count, then each server
 * with its groups and each group with its items, each record led by its version. The writing
 * functions and the reading methods mirror each other field by field, so a field added or moved on
 * one side must follow on the other and in the minimum sizes. ProjectReader's small helpers turn a
 * failed read into a cause kept in error_ and a false that travels up to Read. A reader holds one
 * position and one error, so it serves a single Read call.
 */
#include "gateway/opcclient/core/project_file.h"

#include <algorithm>

#include "gateway/opcclient/core/archive_string.h"
#include "gateway/opcclient/core/byte_reader.h"
#include "gateway/opcclient/core/byte_writer.h"

namespace opcclient::core {
namespace {

// Smallest possible size of each record: fixed fields plus one-byte prefixes of empty strings.
// A count is refused when even records of this size could not fit in the remaining bytes.
constexpr uint64_t kMinServerRecord = 4 + 1 + 1 + 4 + 16 + 4;
// The eight four-byte fields are the seven settings and the item count, 37 bytes in all. With 100
// bytes left, a count of 3 groups is refused, since 3 x 37 = 111.
constexpr uint64_t kMinGroupRecord = 4 + 1 + 8 * 4;
// Eight strings, the three spare ones included, take at least a prefix byte each, so the smallest
// item has 26 bytes. A value above the true minimum would refuse good files.
constexpr uint64_t kMinItemRecord = 4 + 8 * 1 + 4 + 2 + 4 + 4;

void WriteItem(ByteWriter& w, const ItemConfig& item) {
  w.WriteU32(kProjectRecordVersion);
  WriteArchiveString(w, item.accessPath);
  WriteArchiveString(w, item.itemId);
  WriteArchiveString(w, item.itemName);
  WriteArchiveString(w, item.unit);
  WriteArchiveString(w, item.decimalDigits);
  for (const std::string& spare : item.spare) WriteArchiveString(w, spare);
  w.WriteU32(item.active);
  w.WriteU16(item.dataType);
  w.WriteU32(item.accessRights);
  w.WriteU32(item.itemReserved);
}

void WriteGroup(ByteWriter& w, const GroupConfig& group) {
  w.WriteU32(kProjectRecordVersion);
  WriteArchiveString(w, group.name);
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

void WriteServer(ByteWriter& w, const ServerConfig& server) {
  w.WriteU32(kProjectRecordVersion);
  WriteArchiveString(w, server.progId);
  WriteArchiveString(w, server.remoteMachine);
  w.WriteU32(server.serverFlags);
  w.WriteU32(server.classId.data1);
  w.WriteU16(server.classId.data2);
  w.WriteU16(server.classId.data3);
  w.WriteBytes(server.classId.data4);
  w.WriteU32(static_cast<uint32_t>(server.groups.size()));
  for (const GroupConfig& group : server.groups) WriteGroup(w, group);
}

// Reads records of one project file; the first failure is kept in `error`.
class ProjectReader {
 public:
  explicit ProjectReader(std::span<const uint8_t> bytes) : in_(bytes) {}

  ProjectReadResult Read() {
    ProjectReadResult result;
    uint32_t serverCount = 0;
    if (ReadCount(serverCount, kMinServerRecord)) {
      for (uint32_t i = 0; i < serverCount; ++i) {
        ServerConfig server;
        // The server that failed is dropped, but those before it stay and are still reversed
        // below: stored A, B, C with C damaged gives B, A.
        if (!ReadServer(server)) break;
        result.project.servers.push_back(std::move(server));
      }
    }
    // Each server read goes to the front of the document's list.
    std::reverse(result.project.servers.begin(), result.project.servers.end());
    result.error = error_;
    result.offset = in_.Position();
    return result;
  }

 private:
  // Keeps the first cause only, and returns false so that callers can end a chain of reads with
  // it.
  bool Fail(ArchiveError error) {
    if (error_ == ArchiveError::kNone) error_ = error;
    return false;
  }
  bool Check(bool read) { return read || Fail(ArchiveError::kEndOfFile); }
  bool U32(uint32_t& v) { return Check(in_.ReadU32(v)); }
  bool String(std::string& text) { return Check(ReadArchiveString(in_, text)); }

  bool ReadVersion() {
    uint32_t version;
    if (!U32(version)) return false;
    return version == kProjectRecordVersion || Fail(ArchiveError::kBadSchema);
  }

  // The count is held against the bytes left before the caller's loop starts, so a damaged count
  // of 0xFFFFFFFF ends here as kEndOfFile instead of growing a vector record by record.
  bool ReadCount(uint32_t& count, uint64_t minRecordSize) {
    return U32(count) && Check(in_.Has(count, minRecordSize));
  }

  bool ReadItem(ItemConfig& item) {
    if (!ReadVersion()) return false;
    if (!String(item.accessPath) || !String(item.itemId) || !String(item.itemName) ||
        !String(item.unit) || !String(item.decimalDigits))
      return false;
    for (std::string& spare : item.spare) {
      if (!String(spare)) return false;
    }
    return U32(item.active) && Check(in_.ReadU16(item.dataType)) && U32(item.accessRights) &&
           U32(item.itemReserved);
  }

  bool ReadGroup(GroupConfig& group) {
    if (!ReadVersion()) return false;
    uint32_t itemCount;
    if (!String(group.name) || !U32(group.updateRate) || !U32(group.localeId) ||
        !Check(in_.ReadI32(group.timeBias)) || !Check(in_.ReadF32(group.percentDeadband)) ||
        !U32(group.active) || !U32(group.updateMethod) || !U32(group.removalFlags) ||
        !ReadCount(itemCount, kMinItemRecord))
      return false;
    for (uint32_t i = 0; i < itemCount; ++i) {
      ItemConfig item;
      if (!ReadItem(item)) return false;
      // Items are appended and, unlike groups and servers, not reversed afterwards.
      group.items.push_back(std::move(item));
    }
    return true;
  }

  bool ReadServer(ServerConfig& server) {
    if (!ReadVersion()) return false;
    uint32_t groupCount;
    std::span<const uint8_t> data4;
    if (!String(server.progId) || !String(server.remoteMachine) || !U32(server.serverFlags) ||
        !U32(server.classId.data1) || !Check(in_.ReadU16(server.classId.data2)) ||
        !Check(in_.ReadU16(server.classId.data3)) || !Check(in_.ReadBytes(8, data4)) ||
        !ReadCount(groupCount, kMinGroupRecord))
      return false;
    // data4 is set only once the whole chain above has succeeded. Its 8 bytes fill the array
    // exactly.
    std::copy(data4.begin(), data4.end(), server.classId.data4.begin());
    for (uint32_t i = 0; i < groupCount; ++i) {
      GroupConfig group;
      if (!ReadGroup(group)) return false;
      server.groups.push_back(std::move(group));
    }
    // Each group read goes to the front of the server's list.
    std::reverse(server.groups.begin(), server.groups.end());
    return true;
  }

  ByteReader in_;
  ArchiveError error_ = ArchiveError::kNone;
};

}  // namespace

std::vector<uint8_t> WriteProjectFile(const ProjectConfig& project) {
  ByteWriter w;
  w.WriteU32(static_cast<uint32_t>(project.servers.size()));
  for (const ServerConfig& server : project.servers) WriteServer(w, server);
  return w.Take();
}

ProjectReadResult ReadProjectFile(std::span<const uint8_t> bytes) {
  return ProjectReader(bytes).Read();
}

}  // namespace opcclient::core
