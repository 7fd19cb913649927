/*
 * Tests the string and object enumerators against the COM rules for Next, Skip, Reset and Clone,
 * and for who owns what Next returns. An enumerator walks its own copy of the list, and a clone
 * starts where its original stands and then moves alone. Counters of live objects and of server
 * holds show that references and process holds are given back.
 */
#include "platform/com/enumerator.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::wstring> Take(IEnumString* e, ULONG count, HRESULT expected) {
  std::vector<LPOLESTR> raw(count, nullptr);
  // Starts at an odd value, as Next must write the count even at the end of the list, where it is
  // 0.
  ULONG fetched = 12345;
  EXPECT_EQ(e->Next(count, raw.data(), &fetched), expected);
  std::vector<std::wstring> out;
  for (ULONG i = 0; i < fetched; ++i) {
    out.emplace_back(raw[i]);
    // Next gives the caller ownership of each string in task memory, so it is freed once copied.
    CoTaskMemFree(raw[i]);
  }
  return out;
}

using Strings = std::vector<std::wstring>;

TEST(EnumString, NextSkipResetClone) {
  com::ComPtr<IEnumString> e = com::Make<com::EnumString>(Strings{L"A", L"B", L"\x6E29\x5EA6"});
  EXPECT_EQ(Take(e.get(), 2, S_OK), (Strings{L"A", L"B"}));
  com::ComPtr<IEnumString> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(Take(e.get(), 2, S_FALSE), (Strings{L"\x6E29\x5EA6"}));  // one left: S_FALSE, 1 fetched
  EXPECT_EQ(Take(e.get(), 1, S_FALSE), Strings{});                   // at the end
  EXPECT_EQ(Take(clone.get(), 5, S_FALSE), (Strings{L"\x6E29\x5EA6"}));  // clone kept its place
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(Take(e.get(), 1, S_OK), (Strings{L"\x6E29\x5EA6"}));
  EXPECT_EQ(e->Reset(), S_OK);
  // Skipping 4 of 3 items reports S_FALSE and stops at the end, so the next fetch finds nothing.
  EXPECT_EQ(e->Skip(4), S_FALSE);
  EXPECT_EQ(Take(e.get(), 1, S_FALSE), Strings{});
}

TEST(EnumString, FetchedCountMayBeNullOnlyForOneItem) {
  com::ComPtr<IEnumString> e = com::Make<com::EnumString>(Strings{L"A", L"B"});
  LPOLESTR items[2] = {};
  EXPECT_EQ(e->Next(2, items, nullptr), E_INVALIDARG);
  // The refused call above must not have moved the enumerator: this one still gets the first item.
  EXPECT_EQ(e->Next(1, items, nullptr), S_OK);
  EXPECT_STREQ(items[0], L"A");
  CoTaskMemFree(items[0]);
  EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
}

TEST(EnumString, EmptyListEndsAtOnce) {
  com::ComPtr<IEnumString> e = com::Make<com::EnumString>(Strings{});
  EXPECT_EQ(Take(e.get(), 1, S_FALSE), Strings{});
  // Skipping none succeeds even on an empty list, since as many were skipped as asked.
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_EQ(e->Skip(1), S_FALSE);
}

class Counted : public com::ComObject<IPersist> {
 public:
  // The caller's counter must outlive the object, whose destructor writes to it.
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = CLSID_NULL;
    return S_OK;
  }

 private:
  int* live_;
};

TEST(EnumUnknown, HandsOutReferencesAndReleasesItsCopy) {
  int live = 0;
  {
    std::vector<com::ComPtr<IUnknown>> items;
    // The vector's pointer takes its own reference before the temporary from Make lets go at the
    // end of the statement.
    for (int i = 0; i < 3; ++i) items.emplace_back(com::Make<Counted>(&live)->GetUnknown());
    com::ComPtr<IEnumUnknown> e = com::Make<com::EnumUnknown>(items);
    items.clear();
    EXPECT_EQ(live, 3);  // the enumerator's copy keeps them
    IUnknown* got[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(3, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 3u);
    // These are the caller's own references; keeping one would leave `live` above zero at the end.
    for (IUnknown* u : got) u->Release();
    com::ComPtr<IEnumUnknown> clone;
    // The clone copies the position too, which is past the third item, so it has nothing to give.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
  }
  EXPECT_EQ(live, 0);
}

// A server's enumerators keep its process alive, each clone too; a client's take nothing.
TEST(EnumString, HoldsTheServerProcessOnlyWhenMadeForAServer) {
  const LONG before = com::ServerLifetime::Count();
  {
    com::ComPtr<IEnumString> client = com::Make<com::EnumString>(Strings{L"A"});
    com::ComPtr<IEnumString> client_clone;
    ASSERT_EQ(client->Clone(client_clone.put()), S_OK);
    EXPECT_EQ(com::ServerLifetime::Count(), before);

    com::ComPtr<IEnumString> server = com::Make<com::EnumString>(Strings{L"A"}, com::ProcessHold::kServer);
    EXPECT_EQ(com::ServerLifetime::Count(), before + 1);
    com::ComPtr<IEnumString> server_clone;
    ASSERT_EQ(server->Clone(server_clone.put()), S_OK);
    EXPECT_EQ(com::ServerLifetime::Count(), before + 2);
    server = nullptr;
    EXPECT_EQ(com::ServerLifetime::Count(), before + 1);  // the clone alone still holds it
  }
  EXPECT_EQ(com::ServerLifetime::Count(), before);
}

}  // namespace
