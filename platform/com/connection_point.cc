/*
 * Keeps the sinks of an outgoing interface in a cookie map and hands out snapshots of it. Each
 * ConnectionPoint belongs to a container and forwards its reference count there, while the map,
 * its mutex and the cookie counter sit in a Connections block that several points may share.
 * Advise and Unadvise change the map under the mutex; firing and enumeration work on copies with
 * references of their own. The container creates its points during construction and searches them
 * without a lock.
 */
#include "platform/com/connection_point.h"

#include <olectl.h>

#include "platform/com/enumerator.h"

namespace com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid, ProcessHold hold)
    : container_(container), iid_(iid), hold_(hold), connections_(std::make_shared<Connections>()) {}

// Only the connections are shared: the new point counts on its own container, so either container
// may go first.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const ConnectionPoint& shared,
                                 ProcessHold hold)
    : container_(container), iid_(shared.iid_), hold_(hold), connections_(shared.connections_) {}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The container's other interfaces are not reachable from here: the point has a COM identity of
  // its own although it shares the count.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) return E_NOINTERFACE;
  *out = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

// A client that holds only a point thereby keeps the whole container alive.
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return container_->AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return container_->Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  ComPtr<IUnknown> typed;
  // Querying for iid_ is what makes the static_cast in ForEachSink valid. It runs before the lock
  // is taken because it calls into the sink's code.
  if (FAILED(sink->QueryInterface(iid_, typed.put_void())) || !typed) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(connections_->mutex);
  // Cookies start at 1, so 0 can mean failure. Advising one sink twice gives two entries, say 1
  // and 2; after Unadvise(1) the next Advise gets 3.
  const DWORD assigned = connections_->next_cookie++;
  connections_->sinks.emplace(assigned, std::move(typed));
  *cookie = assigned;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
  ComPtr<IUnknown> removed;  // released after the lock is dropped
  {
    std::lock_guard<std::mutex> lock(connections_->mutex);
    auto it = connections_->sinks.find(cookie);
    if (it == connections_->sinks.end()) return CONNECT_E_NOCONNECTION;
    removed = std::move(it->second);
    connections_->sinks.erase(it);
  }
  return S_OK;
}

size_t ConnectionPoint::DropSink(IUnknown* sink) {
  std::vector<ComPtr<IUnknown>> removed;  // released after the lock is dropped
  std::lock_guard<std::mutex> lock(connections_->mutex);
  for (auto it = connections_->sinks.begin(); it != connections_->sinks.end();) {
    // Compares the pointer as stored, that is, the outgoing interface found at Advise, so pass one
    // taken from Sinks() and not the sink's IUnknown identity.
    if (it->second.get() == sink) {
      removed.push_back(std::move(it->second));
      it = connections_->sinks.erase(it);
    } else {
      ++it;
    }
  }
  return connections_->sinks.size();
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<std::pair<ComPtr<IUnknown>, DWORD>> connections;
  {
    std::lock_guard<std::mutex> lock(connections_->mutex);
    for (const auto& [cookie, sink] : connections_->sinks) connections.emplace_back(sink, cookie);
  }
  // Make holds one reference and copy_to adds the caller's; when the temporary goes, the count
  // falls from 2 to 1.
  Make<com::EnumConnections>(std::move(connections), hold_).copy_to(out);
  return S_OK;
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard<std::mutex> lock(connections_->mutex);
  return connections_->sinks.size();
}

void ConnectionPoint::UnadviseAll() {
  std::map<DWORD, ComPtr<IUnknown>> removed;
  {
    std::lock_guard<std::mutex> lock(connections_->mutex);
    // Swapping empties the map in one step, and the sinks are released when `removed` goes, after
    // the lock. Points sharing these connections lose their sinks too.
    removed.swap(connections_->sinks);
  }
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::vector<ComPtr<IUnknown>> snapshot;
  std::lock_guard<std::mutex> lock(connections_->mutex);
  snapshot.reserve(connections_->sinks.size());
  // The references are taken under the lock, so a concurrent Unadvise cannot release a sink before
  // it is copied.
  for (const auto& entry : connections_->sinks) snapshot.push_back(entry.second);
  return snapshot;
}

STDMETHODIMP ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  std::vector<ComPtr<IConnectionPoint>> points;
  // Each entry adds a reference to the container, which therefore outlives the enumerator.
  for (const auto& point : points_) points.emplace_back(point.get());
  Make<com::EnumConnectionPoints>(std::move(points), hold_).copy_to(out);
  return S_OK;
}

STDMETHODIMP ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ConnectionPoint* point = FindPoint(iid);
  if (!point) return CONNECT_E_NOCONNECTION;
  point->AddRef();
  *out = point;
  return S_OK;
}

ConnectionPoint& ConnectionPointContainer::AddConnectionPoint(const IID& iid, ProcessHold hold) {
  // One kServer point is enough: adding a kNone point later does not reset hold_, though that
  // point's own enumerators stay without a hold.
  if (hold == ProcessHold::kServer) hold_ = hold;
  points_.push_back(std::make_unique<ConnectionPoint>(this, iid, hold));
  // The reference stays valid as points_ grows, because the vector moves only the owning pointers.
  return *points_.back();
}

ConnectionPoint& ConnectionPointContainer::AddConnectionPoint(const ConnectionPoint& shared, ProcessHold hold) {
  if (hold == ProcessHold::kServer) hold_ = hold;
  points_.push_back(std::make_unique<ConnectionPoint>(this, shared, hold));
  return *points_.back();
}

ConnectionPoint* ConnectionPointContainer::FindPoint(const IID& iid) const {
  for (const auto& point : points_) {
    if (IsEqualIID(point->iid(), iid)) return point.get();
  }
  return nullptr;
}

}  // namespace com
