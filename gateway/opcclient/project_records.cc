/*
 * Copies configuration between the linked records and the plain core structs, in both directions.
 * Outward, ProjectConfigOf descends from servers to groups to items and leaves the records
 * unchanged. Inward, ServerFromConfig builds its groups through GroupFromConfig, which builds
 * items through ItemFromConfig, and the texts pass through TextFromFile on the way. Group and item
 * order survives a round trip, while new records take fresh handles.
 */
#include "gateway/opcclient/project_records.h"

#include <windows.h>

#include "gateway/opcclient/core/utf16_text.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

// core::ClassId is a separate type with the same four parts, so they are copied one by one;
// ClsidOf reverses this without loss.
core::ClassId ClassIdOf(const CLSID& clsid) {
  core::ClassId id;
  id.data1 = clsid.Data1;
  id.data2 = clsid.Data2;
  id.data3 = clsid.Data3;
  for (size_t i = 0; i < 8; ++i) id.data4[i] = clsid.Data4[i];
  return id;
}

CLSID ClsidOf(const core::ClassId& id) {
  CLSID clsid;
  clsid.Data1 = id.data1;
  clsid.Data2 = id.data2;
  clsid.Data3 = id.data3;
  for (size_t i = 0; i < 8; ++i) clsid.Data4[i] = id.data4[i];
  return clsid;
}

}  // namespace

// The test for UTF-8 comes first, so ANSI bytes that happen to form valid UTF-8 are kept as they
// are. With code page 1252, a lone byte E9 is not valid UTF-8 and becomes C3 A9, while C3 A9
// passes unchanged.
std::string TextFromFile(const std::string& text) {
  if (core::IsValidUtf8(text)) return text;
  // The first call only measures. The explicit size means no terminator is counted or written, so
  // the wide string has exactly the converted length. A failed conversion gives 0 and ends as
  // empty text.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return text::ToNarrow(wide);
}

core::ItemConfig ItemConfigOf(const CKItem& item) {
  core::ItemConfig config;
  config.accessPath = item.accessPath;
  config.itemId = item.itemId;
  config.itemName = item.itemName;
  config.unit = item.unit;
  config.decimalDigits = item.decimalDigits;
  config.spare = item.spareTexts;
  config.active = static_cast<uint32_t>(item.active);
  // Once SetAdded has run, this is the server's canonical type and no longer the requested one.
  config.dataType = item.dataType;
  config.accessRights = item.accessRights;
  config.itemReserved = item.itemReserved;
  return config;
}

core::GroupConfig GroupConfigOf(const CKGroup& group) {
  core::GroupConfig config;
  config.name = group.name;
  config.updateRate = group.updateRate;
  config.localeId = group.localeId;
  config.timeBias = group.timeBias;
  config.percentDeadband = group.percentDeadband;
  config.active = static_cast<uint32_t>(group.active);
  config.updateMethod = group.updateMethod;
  config.removalFlags = group.removalFlags;
  // Following next from firstItem gives list order, which AppendItem restores when GroupFromConfig
  // reads the items back.
  for (const CKItem* item = group.firstItem; item; item = item->next) {
    config.items.push_back(ItemConfigOf(*item));
  }
  return config;
}

core::ServerConfig ServerConfigOf(const CKServer& server) {
  core::ServerConfig config;
  config.progId = server.progId;
  config.remoteMachine = server.remoteMachine;
  config.serverFlags = server.serverFlags;
  config.classId = ClassIdOf(server.classId);
  for (const CKGroup* group = server.firstGroup; group; group = group->next) {
    config.groups.push_back(GroupConfigOf(*group));
  }
  return config;
}

core::ProjectConfig ProjectConfigOf(const CKDocument& document) {
  core::ProjectConfig config;
  for (const CKServer* server : document.Servers()) config.servers.push_back(ServerConfigOf(*server));
  return config;
}

std::unique_ptr<CKItem> ItemFromConfig(CKGroup* group, const core::ItemConfig& config) {
  auto item = std::make_unique<CKItem>(group);
  item->accessPath = TextFromFile(config.accessPath);
  item->itemId = TextFromFile(config.itemId);
  item->itemName = TextFromFile(config.itemName);
  item->unit = TextFromFile(config.unit);
  item->decimalDigits = TextFromFile(config.decimalDigits);
  // Both arrays have the same length, since ItemConfigOf assigns one to the other whole, so the
  // index stays in range.
  for (size_t i = 0; i < config.spare.size(); ++i) item->spareTexts[i] = TextFromFile(config.spare[i]);
  item->active = static_cast<BOOL>(config.active);
  item->dataType = config.dataType;
  item->accessRights = config.accessRights;
  item->itemReserved = config.itemReserved;
  // The server handle is still 0 and valid still false, so the item counts as not added until
  // SetAdded runs.
  return item;
}

// Linking the finished group into the server is left to the caller, as ServerFromConfig does.
// Items keep a plain pointer to the group, which stays good when the unique_ptr is moved because
// the group itself does not move.
std::unique_ptr<CKGroup> GroupFromConfig(CKServer* server, const core::GroupConfig& config) {
  auto group = std::make_unique<CKGroup>(server);
  group->name = TextFromFile(config.name);
  group->updateRate = config.updateRate;
  group->localeId = config.localeId;
  group->timeBias = config.timeBias;
  group->percentDeadband = config.percentDeadband;
  group->active = static_cast<BOOL>(config.active);
  group->updateMethod = config.updateMethod;
  group->removalFlags = config.removalFlags;
  for (const core::ItemConfig& itemConfig : config.items) {
    // The item is complete before the list sees it, and release() hands the raw pointer over, so
    // from here the unique_ptr no longer deletes it.
    group->AppendItem(ItemFromConfig(group.get(), itemConfig).release());
  }
  return group;
}

// For groups A, B, C the list grows as C, then B C, then A B C, the same order in which
// ServerConfigOf reads it. A forward walk would reverse the groups on every load and save.
std::unique_ptr<CKServer> ServerFromConfig(CKDocument* document, const core::ServerConfig& config) {
  auto server = std::make_unique<CKServer>(document);
  server->progId = TextFromFile(config.progId);
  server->remoteMachine = TextFromFile(config.remoteMachine);
  server->serverFlags = config.serverFlags;
  server->classId = ClsidOf(config.classId);
  // Linked at the front one by one, the last first, so groups[0] ends at the front.
  for (auto it = config.groups.rbegin(); it != config.groups.rend(); ++it) {
    server->LinkGroupAtFront(GroupFromConfig(server.get(), *it).release());
  }
  return server;
}

}  // namespace opcclient
