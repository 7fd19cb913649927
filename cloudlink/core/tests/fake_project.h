// A gateway project as plain data, seen through the views the cloud link walks.
#pragma once

#include <string>
#include <vector>

#include "cloudlink/core/project_view.h"

namespace cloudlink::testing {

// Holds a project in nested vectors and shows it through the same view interfaces the cloud link
// walks. A test fills it from the outside in, server, then group, then items, and the visitors run
// over each vector in insertion order, which fixes the item numbers a body gets. The constructor
// lets items be written as brace lists of id, value and quality, with the type left at its
// default.
struct FakeItem : IItemView {
  FakeItem(std::string id, std::string value, int quality, unsigned type = 5)
      : id(std::move(id)), value(std::move(value)), quality(quality), type(type) {}
  std::string ItemId() const override { return id; }
  std::string ValueText() const override { return value; }
  int QualityCode() const override { return quality; }
  unsigned EffectiveType() const override { return type; }
  std::string id, value;
  int quality;
  unsigned type;
};

struct FakeGroup : IGroupView {
  void ForEachItem(const std::function<void(const IItemView&)>& visit) const override {
    for (const FakeItem& item : items) visit(item);
  }
  std::vector<FakeItem> items;
};

struct FakeServer : IServerView {
  std::string ProgId() const override { return progId; }
  bool IsAlive() const override { return alive; }
  void ForEachGroup(const std::function<void(const IGroupView&)>& visit) const override {
    for (const FakeGroup& group : groups) visit(group);
  }
  std::string progId;
  bool alive = true;
  std::vector<FakeGroup> groups;
};

struct FakeProject : IProjectView {
  void ForEachServer(const std::function<void(const IServerView&)>& visit) const override {
    for (const FakeServer& server : servers) visit(server);
  }
  // The returned reference is valid only until the next AddServer, which may reallocate the
  // vector.
  FakeServer& AddServer(std::string progId, bool alive) {
    servers.emplace_back();
    servers.back().progId = std::move(progId);
    servers.back().alive = alive;
    return servers.back();
  }
  std::vector<FakeServer> servers;
};

// As with servers, adding another group to the same server can invalidate the returned reference.
inline FakeGroup& AddGroup(FakeServer& server) {
  server.groups.emplace_back();
  return server.groups.back();
}

}  // namespace cloudlink::testing
