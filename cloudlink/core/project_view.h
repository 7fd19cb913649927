// An abstract view of the gateway's servers, groups and items: what the data message, the
// hash-table export and the write commands need to walk, without the OPC records themselves.
#pragma once

#include <functional>
#include <string>

namespace cloudlink {

class IItemView {
 public:
  virtual ~IItemView() = default;
  virtual std::string ItemId() const = 0;
  virtual std::string ValueText() const = 0;   // the item's value text (taken under its lock)
  virtual int QualityCode() const = 0;         // 192 is good
  virtual unsigned EffectiveType() const = 0;  // a VARTYPE
};

class IGroupView {
 public:
  virtual ~IGroupView() = default;
  // The group's items in list order.
  virtual void ForEachItem(const std::function<void(const IItemView&)>& visit) const = 0;
};

class IServerView {
 public:
  virtual ~IServerView() = default;
  virtual std::string ProgId() const = 0;
  virtual bool IsAlive() const = 0;
  // The connection's groups in list order.
  virtual void ForEachGroup(const std::function<void(const IGroupView&)>& visit) const = 0;
};

class IProjectView {
 public:
  virtual ~IProjectView() = default;
  // The server connections in the order of the document's server list.
  virtual void ForEachServer(const std::function<void(const IServerView&)>& visit) const = 0;
};

// The items of one connection numbered 1, 2, 3, ... over its groups and their items in list
// order; items with an empty item ID get no number and are not visited.
void ForEachNumberedItem(const IServerView& server, const std::function<void(int, const IItemView&)>& visit);

}  // namespace cloudlink
