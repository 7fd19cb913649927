// The stored part of the gateway's project: server connections, their groups and their items,
// without any live state (values, handles, connection state). The project file and the clipboard
// records are read into and written from these structures; the Windows-side records (CKServer,
// CKGroup, CKItem) copy their configuration fields from and to them one by one.
//
// Lists are in the document's list order: servers[0] is the front of the document's server list,
// groups[0] the front of a server's group list, items in their group's order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace opcclient::core {

// A COM class identifier in the layout of GUID: Data1, Data2, Data3, Data4.
struct ClassId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool IsNull() const { return *this == ClassId{}; }
  bool operator==(const ClassId&) const = default;
};

struct ItemConfig {
  std::string accessPath;
  std::string itemId;
  std::string itemName;
  std::string unit;
  std::string decimalDigits;
  // Always empty in practice; kept because the project file stores them.
  std::array<std::string, 3> spare;
  uint32_t active = 0;
  uint16_t dataType = 0;  // VARTYPE; 0 = native
  uint32_t accessRights = 1;
  uint32_t itemReserved = 0;

  bool operator==(const ItemConfig&) const = default;
};

struct GroupConfig {
  std::string name;
  uint32_t updateRate = 100;  // milliseconds
  uint32_t localeId = 0x409;
  int32_t timeBias = 0;       // minutes
  float percentDeadband = 0.0f;
  uint32_t active = 1;
  uint32_t updateMethod = 2;  // 0 OPC 1.0 data, 1 OPC 1.0 data with time, 2 OPC 2.0
  uint32_t removalFlags = 0;
  std::vector<ItemConfig> items;

  bool operator==(const GroupConfig&) const = default;
};

struct ServerConfig {
  std::string progId;
  std::string remoteMachine;  // empty: the local machine
  uint32_t serverFlags = 0;
  // The class identifier of this connection's server (null when never resolved). Each record
  // keeps its own, so a connection whose ProgID cannot be resolved falls back to its own server
  // and never to another one's.
  ClassId classId;
  std::vector<GroupConfig> groups;

  bool operator==(const ServerConfig&) const = default;
};

struct ProjectConfig {
  std::vector<ServerConfig> servers;

  bool operator==(const ProjectConfig&) const = default;
};

}  // namespace opcclient::core
