// The clipboard forms of servers, groups and items (copy, cut and paste in the views). Smaller
// than the project file: no versions, no class identifier, and items carry neither unit, decimal
// digits nor the spare texts (a pasted item has them empty). Strings are a u32 byte count and the
// bytes; numbers little-endian.
//
// Lists keep their order both ways: the writer stores a server's groups front first and a group's
// items in order, and the reader returns them in that stored order.
//
// Readers return nothing when the data ends early or a count or length is larger than the bytes
// that are there; bytes after the record are ignored (global memory blocks are often larger than
// what was written into them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gateway/opcclient/core/project_config.h"

namespace opcclient::core {

// Names under which the process registers the three clipboard formats.
inline constexpr const char* kServerClipboardFormat = "TolmanOpcClientServer";
inline constexpr const char* kGroupClipboardFormat = "TolmanOpcClientGroup";
inline constexpr const char* kItemsClipboardFormat = "TolmanOpcClientItem";

std::vector<uint8_t> WriteServerClip(const ServerConfig& server);
std::vector<uint8_t> WriteGroupClip(const GroupConfig& group);
std::vector<uint8_t> WriteItemsClip(std::span<const ItemConfig> items);

std::optional<ServerConfig> ReadServerClip(std::span<const uint8_t> bytes);
std::optional<GroupConfig> ReadGroupClip(std::span<const uint8_t> bytes);
std::optional<std::vector<ItemConfig>> ReadItemsClip(std::span<const uint8_t> bytes);

}  // namespace opcclient::core
