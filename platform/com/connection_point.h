// Connection points: ConnectionPoint (one outgoing interface, any number of sinks) and the
// ConnectionPointContainer mixin that a ComObject lists among its interfaces.
//
// A connection point lives inside its container object and shares its reference count. Sinks are
// held as the outgoing interface (queried at Advise). Firing takes a snapshot of the sinks with a
// reference each under the lock and calls them without holding it, so a sink may Unadvise (even
// itself) or Advise from inside a callback without deadlock, and a sink removed meanwhile stays
// alive until its call returns.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <ocidl.h>

#include "platform/com/com_ptr.h"

namespace com {

class ConnectionPoint : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  virtual ~ConnectionPoint() = default;

  // IUnknown: the reference count is the container's.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

  const IID& iid() const { return iid_; }
  size_t SinkCount() const;
  // Drops every sink (for example when the container shuts down).
  void UnadviseAll();

  // The sinks at this moment, each with a reference of its own.
  std::vector<ComPtr<IUnknown>> Sinks() const;

  // Calls f(Sink*) for each sink of the snapshot, outside the lock.
  template <class Sink, class F>
  void ForEachSink(F&& f) const {
    for (const ComPtr<IUnknown>& sink : Sinks()) f(static_cast<Sink*>(sink.get()));
  }

 private:
  IConnectionPointContainer* const container_;  // not a reference: we are part of it
  const IID iid_;
  mutable std::mutex mutex_;                   // guards sinks_ and next_cookie_
  std::map<DWORD, ComPtr<IUnknown>> sinks_;  // cookie -> sink as the outgoing interface
  DWORD next_cookie_ = 1;
};

class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  using Interface = IConnectionPointContainer;

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  // Called from the derived constructor, once per outgoing interface.
  ConnectionPoint& AddConnectionPoint(const IID& iid);
  ConnectionPoint* FindPoint(const IID& iid) const;

 private:
  std::vector<std::unique_ptr<ConnectionPoint>> points_;  // fixed after construction
};

}  // namespace com
