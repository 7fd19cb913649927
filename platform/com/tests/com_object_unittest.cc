/*
 * Exercises the reference counting, interface lookup and smart pointer of the COM object base
 * through one small class with two unrelated interfaces. Its constructor and destructor move a
 * global counter, so a test can see when an object is really destroyed. Tests share that counter,
 * so an object leaked by one would upset the counts of those that run later.
 */
#include "platform/com/com_object.h"

#include <gtest/gtest.h>
#include <ocidl.h>

namespace {

// Counts live objects so tests can see reference counts return to zero.
int g_live = 0;

class Sample : public com::ComObject<IPropertyNotifySink, IPersist> {
 public:
  Sample() { ++g_live; }
  ~Sample() override { --g_live; }
  STDMETHODIMP OnChanged(DISPID) override { return S_OK; }
  STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }
};

TEST(ComObject, AnswersListedInterfacesWithOneIdentity) {
  {
    com::ComPtr<Sample> sample = com::Make<Sample>();
    com::ComPtr<IUnknown> fromSample, fromPersist;
    ASSERT_EQ(sample->QueryInterface(IID_IUnknown, fromSample.put_void()), S_OK);
    com::ComPtr<IPersist> persist = sample.query<IPersist>();
    ASSERT_TRUE(persist);
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, fromPersist.put_void()), S_OK);
    // COM identity: IUnknown asked for through either interface must be the same address, though
    // the two interfaces are separate bases of the object.
    EXPECT_EQ(fromSample.get(), fromPersist.get());
    EXPECT_TRUE(sample.query<IPropertyNotifySink>());
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ComObject, RefusesOtherInterfacesAndNullOut) {
  com::ComPtr<Sample> sample = com::Make<Sample>();
  // Starts non-null to show that a refused query writes null and does not just leave the pointer
  // alone.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(sample->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sample->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComObject, ReferenceCountsReturnToZero) {
  Sample* raw = nullptr;
  {
    com::ComPtr<Sample> a = com::Make<Sample>();
    raw = a.get();
    com::ComPtr<Sample> b = a;             // copy: 2
    com::ComPtr<Sample> c = std::move(b);  // move: still 2
    EXPECT_EQ(raw->AddRef(), 3u);
    EXPECT_EQ(raw->Release(), 2u);
    EXPECT_EQ(g_live, 1);
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ComPtr, PutReleasesWhatItHeldBeforeHandingOutTheAddress) {
  com::ComPtr<IPersist> p = com::Make<Sample>();
  EXPECT_EQ(g_live, 1);
  // put() drops the only reference, so the object dies here, before anything is written to the
  // slot.
  IPersist** slot = p.put();
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(g_live, 0);
}

TEST(ComPtr, AttachAdoptsAndDetachGivesUp) {
  Sample* raw = new Sample;
  // A new object starts at 0, so this makes 1. attach() adds nothing and detach() releases
  // nothing, which is why one Release below reaches 0.
  raw->AddRef();
  {
    com::ComPtr<Sample> p;
    p.attach(raw);
    Sample* back = p.detach();
    EXPECT_EQ(back, raw);
  }
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(g_live, 0);
}

}  // namespace
