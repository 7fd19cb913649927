// Connection points: ConnectionPoint (one outgoing interface, any number of sinks) and the
// ConnectionPointContainer mixin that a ComObject lists among its interfaces.
//
// A connection point lives inside its container object and shares its reference count. Sinks are
// held as the outgoing interface (queried at Advise). Firing takes a snapshot of the sinks with a
// reference each under the lock and calls them without holding it, so a sink may Unadvise (even
// itself) or Advise from inside a callback without deadlock, and a sink removed meanwhile stays
// alive until its call returns.
//
// Several containers may show one set of connections: a point added over another point shares
// its sinks and cookies (a server that gives each client a container object of its own, over one
// list of sinks that it fires). The enumerators that a container and its points hand out hold
// the server process when the container's points were added with ProcessHold::kServer; a client
// program's sinks leave that off.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <ocidl.h>

#include "platform/com/com_ptr.h"
#include "platform/com/server_lifetime.h"

namespace com {

class ConnectionPoint : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid, ProcessHold hold = ProcessHold::kNone);
  // A point of `container` over the connections of `shared`; the connections live as long as
  // any point over them.
  ConnectionPoint(IConnectionPointContainer* container, const ConnectionPoint& shared,
                  ProcessHold hold = ProcessHold::kNone);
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
  // Drops every connection of `sink` (a sink whose client has gone); the sinks left.
  size_t DropSink(IUnknown* sink);

  // The sinks at this moment, each with a reference of its own.
  std::vector<ComPtr<IUnknown>> Sinks() const;

  // Calls f(Sink*) for each sink of the snapshot, outside the lock.
  template <class Sink, class F>
  void ForEachSink(F&& f) const {
    for (const ComPtr<IUnknown>& sink : Sinks()) f(static_cast<Sink*>(sink.get()));
  }

 private:
  struct Connections {
    std::mutex mutex;                         // guards the two below
    std::map<DWORD, ComPtr<IUnknown>> sinks;  // cookie -> sink as the outgoing interface
    DWORD next_cookie = 1;
  };

  IConnectionPointContainer* const container_;  // not a reference: we are part of it
  const IID iid_;
  const ProcessHold hold_;                          // of the enumerators we hand out
  const std::shared_ptr<Connections> connections_;  // ours, or shared with other points
};

class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  using Interface = IConnectionPointContainer;

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  // Called from the derived constructor, once per outgoing interface. A container that adds any
  // point with ProcessHold::kServer hands out enumerators that hold the server process.
  ConnectionPoint& AddConnectionPoint(const IID& iid, ProcessHold hold = ProcessHold::kNone);
  // A point for the interface of `shared` that shares its connections.
  ConnectionPoint& AddConnectionPoint(const ConnectionPoint& shared, ProcessHold hold = ProcessHold::kNone);
  ConnectionPoint* FindPoint(const IID& iid) const;

 private:
  std::vector<std::unique_ptr<ConnectionPoint>> points_;  // fixed after construction
  ProcessHold hold_ = ProcessHold::kNone;                 // fixed after construction
};

}  // namespace com
