/*
 * Tests connection points from both ends, with a source that fires its point and a sink that
 * counts the calls it gets. A test finds the point through the container, advises sinks in
 * exchange for cookies, fires, and unadvises by cookie. Sources and sinks share one live counter,
 * read after an inner block has dropped its pointers, so a reference kept too long shows as a
 * count above zero. Further classes cover a container that holds the server process and one that
 * shares another container's connections.
 */
#include "platform/com/connection_point.h"

#include <olectl.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/com_object.h"

namespace {

// Sinks are created on the test's thread and may be destroyed on a firing worker's.
std::atomic<int> g_live{0};

class Source : public com::ComObject<IPersist, com::ConnectionPointContainer> {
 public:
  // Bases are built before members, so the container can already add a point here, and the
  // reference it returns is kept for firing.
  Source() : point_(AddConnectionPoint(IID_IPropertyNotifySink)) { ++g_live; }
  ~Source() override { --g_live; }
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }
  void Fire(DISPID id) {
    // The sink's HRESULT is dropped, so the source does not learn of a sink that fails.
    point_.ForEachSink<IPropertyNotifySink>([id](IPropertyNotifySink* s) { s->OnChanged(id); });
  }
  com::ConnectionPoint& point() { return point_; }

 private:
  com::ConnectionPoint& point_;
};

// A sink that records calls and can unadvise itself from inside a callback.
class Sink : public com::ComObject<IPropertyNotifySink> {
 public:
  Sink() { ++g_live; }
  ~Sink() override { --g_live; }
  STDMETHODIMP OnChanged(DISPID id) override {
    ++calls;
    last = id;
    // Nothing after this call touches a member, which matters when the connection held the only
    // reference to this sink.
    if (unadviseInCallback) point->Unadvise(cookie);
    return S_OK;
  }
  STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }

  // Raised on the worker in the threaded test, hence atomic. The plain `last` is read only in a
  // test that fires on its own thread.
  std::atomic<int> calls{0};
  DISPID last = 0;
  bool unadviseInCallback = false;
  // Not counted, so the point must outlive the callback. A counted pointer would make a cycle, as
  // the point holds its sinks.
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
};

com::ComPtr<IConnectionPoint> Find(Source* source) {
  com::ComPtr<IConnectionPoint> point;
  // ASSERT_EQ would not compile in a function that returns a value, so a failed lookup is recorded
  // and the test goes on.
  EXPECT_EQ(source->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
  return point;
}

TEST(ConnectionPoint, FiresEverySinkAndStopsAfterUnadvise) {
  {
    com::ComPtr<Source> source = com::Make<Source>();
    com::ComPtr<IConnectionPoint> point = Find(source.get());
    com::ComPtr<Sink> a = com::Make<Sink>(), b = com::Make<Sink>();
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(point->Advise(a->GetUnknown(), &ca), S_OK);
    ASSERT_EQ(point->Advise(b->GetUnknown(), &cb), S_OK);
    EXPECT_NE(ca, cb);
    source->Fire(7);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(b->calls, 1);
    EXPECT_EQ(b->last, 7);
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    // Only b is still advised: a stays at 1 and b goes from 1 to 2.
    source->Fire(8);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(b->calls, 2);
    // A cookie is spent by the first successful Unadvise; using it again is an error, not a silent
    // success.
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cb), S_OK);
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ConnectionPoint, RefusesWrongSinksAndUnknownInterfaces) {
  com::ComPtr<Source> source = com::Make<Source>();
  com::ComPtr<IConnectionPoint> point = Find(source.get());
  // Starts non-zero to show that a refused Advise clears it. The source is a valid object but has
  // no IPropertyNotifySink, so it cannot be a sink here.
  DWORD cookie = 99;
  EXPECT_EQ(point->Advise(source->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  com::ComPtr<IConnectionPoint> none;
  EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, IID_IPropertyNotifySink));
  com::ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(source.get()));
}

TEST(ConnectionPoint, SinkThatUnadvisesItselfDuringCallback) {
  {
    com::ComPtr<Source> source = com::Make<Source>();
    com::ComPtr<IConnectionPoint> point = Find(source.get());
    com::ComPtr<Sink> self = com::Make<Sink>(), other = com::Make<Sink>();
    self->point = point.get();
    self->unadviseInCallback = true;
    // The cookie goes straight into the sink, which needs it inside the callback. This has to
    // happen before self is reset below.
    ASSERT_EQ(point->Advise(self->GetUnknown(), &self->cookie), S_OK);
    DWORD otherCookie = 0;
    ASSERT_EQ(point->Advise(other->GetUnknown(), &otherCookie), S_OK);
    self.reset();  // the connection point now holds the only reference
    // The first firing reaches both sinks and self removes itself during it; the second reaches
    // only other. That gives other 2 calls and leaves 1 sink, so removing a sink in mid-round must
    // not make the round skip the next one.
    source->Fire(1);
    source->Fire(2);
    EXPECT_EQ(other->calls, 2);
    EXPECT_EQ(source->point().SinkCount(), 1u);
    EXPECT_EQ(g_live, 2);  // source and other; the self-removing sink is gone
    point->Unadvise(otherCookie);
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ConnectionPoint, FiringFromWorkerWhileAdvisingAndUnadvising) {
  {
    com::ComPtr<Source> source = com::Make<Source>();
    com::ComPtr<IConnectionPoint> point = Find(source.get());
    com::ComPtr<Sink> steady = com::Make<Sink>();
    DWORD steadyCookie = 0;
    ASSERT_EQ(point->Advise(steady->GetUnknown(), &steadyCookie), S_OK);
    std::atomic<bool> stop{false};
    // The lambda captures locals by reference, so the worker must be joined before this block
    // ends.
    std::thread worker([&] {
      for (int i = 0; i < 2000; ++i) source->Fire(i);
      stop = true;
    });
    int rounds = 0;
    // The worker may finish before this loop is first tested; the second condition still forces
    // one round.
    while (!stop || rounds == 0) {
      // The worker may be calling this sink when the round ends and the pointer here is dropped,
      // so the last release can fall on either thread.
      com::ComPtr<Sink> transient = com::Make<Sink>();
      DWORD c = 0;
      ASSERT_EQ(point->Advise(transient->GetUnknown(), &c), S_OK);
      ASSERT_EQ(point->Unadvise(c), S_OK);
      ++rounds;
    }
    worker.join();
    // Advised before the worker started and removed only after the join, the steady sink must see
    // every one of the 2000 firings, whatever the transient sinks did meanwhile.
    EXPECT_EQ(steady->calls, 2000);
    point->Unadvise(steadyCookie);
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ConnectionPoint, EnumeratesConnections) {
  com::ComPtr<Source> source = com::Make<Source>();
  com::ComPtr<IConnectionPoint> point = Find(source.get());
  com::ComPtr<Sink> a = com::Make<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(a->GetUnknown(), &cookie), S_OK);
  com::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA data[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one is advised, so the result is S_FALSE with a count of 1.
  EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(data[0].dwCookie, cookie);
  // Next hands out a counted reference in pUnk, which the caller has to release.
  data[0].pUnk->Release();
  com::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(source->EnumConnectionPoints(points.put()), S_OK);
  com::ComPtr<IConnectionPoint> first;
  // The fetched count may be null here because only one item is asked for.
  EXPECT_EQ(points->Next(1, first.put(), nullptr), S_OK);
  EXPECT_EQ(first.get(), point.get());
  point->Unadvise(cookie);
}

// A server's container: its point hands out enumerators that hold the server process.
class ServerSource : public com::ComObject<IPersist, com::ConnectionPointContainer> {
 public:
  // Differs from Source in the kServer argument, and does not count itself in g_live.
  ServerSource() : point_(AddConnectionPoint(IID_IPropertyNotifySink, com::ProcessHold::kServer)) {}
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }
  com::ConnectionPoint& point() { return point_; }

 private:
  com::ConnectionPoint& point_;
};

// A container of its own over the connections of another container's point.
class SharingSource : public com::ComObject<IPersist, com::ConnectionPointContainer> {
 public:
  // No IID is passed: the new point answers for the same interface as the shared one, as the test
  // below checks.
  explicit SharingSource(const com::ConnectionPoint& shared) { AddConnectionPoint(shared); }
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }
};

TEST(ConnectionPoint, EnumeratorsHoldTheServerProcessOnlyForAServerContainer) {
  struct Case {
    const char* name;
    bool server;
  };
  for (const Case& c : {Case{"client", false}, Case{"server", true}}) {
    // Held by interface so that both kinds of container run through the same steps.
    com::ComPtr<IConnectionPointContainer> container;
    if (c.server) {
      container = com::Make<ServerSource>();
    } else {
      container = com::Make<Source>();
    }
    com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
    // Read once the container and its point exist, so that the difference comes from the
    // enumerators alone.
    const LONG before = com::ServerLifetime::Count();
    com::ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    com::ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    // Each of the two enumerators adds one hold for a server, so the count goes up by 2; for a
    // client it stays put.
    EXPECT_EQ(com::ServerLifetime::Count(), before + (c.server ? 2 : 0)) << c.name;
    connections = nullptr;
    points = nullptr;
    EXPECT_EQ(com::ServerLifetime::Count(), before) << c.name;
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ConnectionPoint, APointOverAnotherSharesItsSinksButNotItsContainer) {
  com::ComPtr<Source> source = com::Make<Source>();
  com::ComPtr<SharingSource> sharing = com::Make<SharingSource>(source->point());
  com::ComPtr<IConnectionPoint> own = Find(source.get());
  com::ComPtr<IConnectionPoint> shared;
  ASSERT_EQ(sharing->FindConnectionPoint(IID_IPropertyNotifySink, shared.put()), S_OK);
  ASSERT_NE(shared.get(), own.get());
  IID iid = IID_NULL;
  EXPECT_EQ(shared->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, IID_IPropertyNotifySink));
  // Each point leads back to the container it was found through.
  com::ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(shared->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(sharing.get()));

  // A sink advised through either is fired by the source, seen and removable through both.
  com::ComPtr<Sink> a = com::Make<Sink>();
  com::ComPtr<Sink> b = com::Make<Sink>();
  DWORD cookie_a = 0, cookie_b = 0;
  ASSERT_EQ(shared->Advise(a->GetUnknown(), &cookie_a), S_OK);
  ASSERT_EQ(own->Advise(b->GetUnknown(), &cookie_b), S_OK);
  // Cookies must differ across both points, because either point accepts a cookie given out by the
  // other.
  EXPECT_NE(cookie_a, cookie_b);
  source->Fire(7);
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 1);
  com::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(shared->EnumConnections(connections.put()), S_OK);
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  // Crossed on purpose: cookie_a came from the shared point and cookie_b from the source's own,
  // and each is removed through the other one.
  EXPECT_EQ(own->Unadvise(cookie_a), S_OK);
  EXPECT_EQ(shared->Unadvise(cookie_b), S_OK);
  EXPECT_EQ(shared->Unadvise(cookie_b), CONNECT_E_NOCONNECTION);
  source->Fire(8);
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(source->point().SinkCount(), 0u);
}

}  // namespace
