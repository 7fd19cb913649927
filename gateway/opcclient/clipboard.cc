/*
 * Moves servers, groups and items between the project's objects and the Windows clipboard. A copy
 * turns the object into a plain config, has a core writer make bytes of it and puts them in a
 * global memory block under a registered format. A paste runs the other way: a core reader builds
 * a config from the locked block, and only then are new objects made.
 */
#include "gateway/opcclient/clipboard.h"

#include <cstring>
#include <optional>

#include "gateway/opcclient/core/clipboard_records.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/project_records.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

// Open for the lifetime of the object.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool ok() const { return open_; }

 private:
  bool open_;
};

bool PutOnClipboard(HWND owner, UINT format, const std::vector<uint8_t>& bytes) {
  // A movable block of zero bytes comes back discarded and cannot be locked, so an empty record
  // still asks for one byte.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, bytes.empty() ? 1 : bytes.size());
  if (!memory) return false;
  if (void* data = GlobalLock(memory)) {
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(memory);
  } else {
    GlobalFree(memory);
    return false;
  }
  // The block is filled before the clipboard is opened, so running out of memory leaves the old
  // contents alone.
  OpenClipboardScope clipboard(owner);
  // Until SetClipboardData succeeds the block still belongs to this function, so a failure in any
  // of these steps must free it.
  if (!clipboard.ok() || !EmptyClipboard() || !SetClipboardData(format, memory)) {
    GlobalFree(memory);
    return false;
  }
  return true;  // the clipboard owns the memory now
}

// The bytes of `format` on the clipboard; nothing when it is not there. A failed read empties the
// clipboard, as the paste commands expect.
template <class Record, class Reader>
std::optional<Record> ReadFromClipboard(HWND owner, UINT format, Reader reader) {
  OpenClipboardScope clipboard(owner);
  if (!clipboard.ok()) return std::nullopt;
  std::optional<Record> record;
  if (HANDLE memory = GetClipboardData(format)) {
    const SIZE_T size = GlobalSize(memory);
    if (const auto* data = static_cast<const uint8_t*>(GlobalLock(memory))) {
      // The reader copies what it needs into the record, so nothing points into the block after
      // the unlock.
      record = reader(std::span<const uint8_t>(data, size));
      GlobalUnlock(memory);
    }
  }
  // Reached for a missing format, a failed lock and refused data alike; only a clipboard that
  // could not be opened is left as it was.
  if (!record) EmptyClipboard();
  return record;
}

UINT RegisterFormat(const char* name) { return RegisterClipboardFormatW(text::ToWide(name).c_str()); }

}  // namespace

const ClipboardFormats& GetClipboardFormats() {
  static const ClipboardFormats formats{RegisterFormat(core::kServerClipboardFormat),
                                        RegisterFormat(core::kGroupClipboardFormat),
                                        RegisterFormat(core::kItemsClipboardFormat)};
  return formats;
}

bool CopyServerToClipboard(HWND owner, const CKServer& server) {
  return PutOnClipboard(owner, GetClipboardFormats().server, core::WriteServerClip(ServerConfigOf(server)));
}

bool CopyGroupToClipboard(HWND owner, const CKGroup& group) {
  return PutOnClipboard(owner, GetClipboardFormats().group, core::WriteGroupClip(GroupConfigOf(group)));
}

bool CopyItemsToClipboard(HWND owner, std::span<CKItem* const> items) {
  std::vector<core::ItemConfig> configs;
  // Every pointer must be non-null here. An empty span still yields a record: a count of 0 in four
  // bytes.
  for (const CKItem* item : items) configs.push_back(ItemConfigOf(*item));
  return PutOnClipboard(owner, GetClipboardFormats().items, core::WriteItemsClip(configs));
}

// Asks without opening the clipboard, and tells only that the format is there; the paste can still
// refuse the data.
bool ClipboardHasServer() { return IsClipboardFormatAvailable(GetClipboardFormats().server); }
bool ClipboardHasGroup() { return IsClipboardFormatAvailable(GetClipboardFormats().group); }
bool ClipboardHasItems() { return IsClipboardFormatAvailable(GetClipboardFormats().items); }

std::unique_ptr<CKServer> ServerFromClipboard(HWND owner, CKDocument* document) {
  const auto config = ReadFromClipboard<core::ServerConfig>(owner, GetClipboardFormats().server,
                                                            core::ReadServerClip);
  if (!config) return nullptr;
  return ServerFromConfig(document, *config);
}

std::unique_ptr<CKGroup> GroupFromClipboard(HWND owner, CKServer* server) {
  const auto config = ReadFromClipboard<core::GroupConfig>(owner, GetClipboardFormats().group,
                                                           core::ReadGroupClip);
  if (!config) return nullptr;
  return GroupFromConfig(server, *config);
}

bool ItemsFromClipboard(HWND owner, CKGroup* group, std::vector<std::unique_ptr<CKItem>>& items) {
  const auto configs = ReadFromClipboard<std::vector<core::ItemConfig>>(
      owner, GetClipboardFormats().items, core::ReadItemsClip);
  if (!configs) return false;
  // Cleared only once the read has succeeded, so a failed paste leaves the caller's list as it
  // was.
  items.clear();
  for (const core::ItemConfig& config : *configs) items.push_back(ItemFromConfig(group, config));
  return true;
}

}  // namespace opcclient
