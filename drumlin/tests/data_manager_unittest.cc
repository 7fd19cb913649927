// The data manager and its customers with their real worker threads.
#include "drumlin/data_manager.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <map>
#include <memory>

#include "drumlin/data_customer.h"
#include "drumlin/name_table.h"
#include "drumlin/tests/test_support.h"

namespace {

using drumlin_test::WaitUntil;

// A customer whose accepted changes the test can take, as a group's update cycle does.
class RecordingCustomer : public opcData::COPCDataCustomer {
 public:
  ~RecordingCustomer() override { Shutdown(); }
  bool HasAccepted(DWORD handle, double value) {
    const CAG_ValueBuffer last = ReadValue(handle);
    return last.value.vt == VT_R8 && last.value.dblVal == value;
  }
};

CAG_ValueBuffer Record(DWORD handle, double value, WORD quality = 0xC0, DWORD timestampLow = 1) {
  CAG_ValueBuffer record;
  record.handle = handle;
  record.name = "tag" + std::to_string(handle);
  record.timestamp.dwLowDateTime = timestampLow;
  record.quality = quality;
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  record.SetValue(v);
  return record;
}

// Queues are first in, first out through manager and customer: once a marker pushed last has
// reached the customer, everything pushed before it has been handled.
constexpr DWORD kMarker = 999999;
void Flush(opcData::COPCDataManager& manager, RecordingCustomer& customer) {
  static double marker_value = 0;
  customer.Subscribe(kMarker);
  CAG_ValueBuffer marker = Record(kMarker, ++marker_value);
  manager.pushData(&marker);
  ASSERT_TRUE(WaitUntil([&] { return customer.HasAccepted(kMarker, marker_value); }));
}

std::map<DWORD, CAG_ValueBuffer> ChangesWithoutMarker(RecordingCustomer& customer) {
  auto changes = customer.TakeChanged();
  changes.erase(kMarker);
  return changes;
}

TEST(DrumlinDataManagerTest, ValuePushedWithoutCustomerIsDroppedAndNotCached) {
  opcData::COPCDataManager manager;
  CAG_ValueBuffer early = Record(1, 5.0);
  ASSERT_EQ(manager.pushData(&early), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return manager.HandledBatches() == 1; }));
  RecordingCustomer customer;
  customer.Subscribe(1);
  ASSERT_TRUE(customer.Advise(&manager));
  Flush(manager, customer);
  EXPECT_TRUE(ChangesWithoutMarker(customer).empty());
  const CAG_ValueBuffer cached = manager.ReadCache(1);
  EXPECT_EQ(cached.value.vt, VT_EMPTY);
  EXPECT_EQ(cached.handle, 0u);
}

TEST(DrumlinDataManagerTest, ChangeDetectionOfASubscribedCustomer) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  customer.Subscribe(1);  // before any value: the first one is a change
  ASSERT_TRUE(customer.Advise(&manager));

  CAG_ValueBuffer first = Record(1, 5.0, 0xC0, 1);
  manager.pushData(&first);
  Flush(manager, customer);
  auto changes = ChangesWithoutMarker(customer);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[1].value.dblVal, 5.0);

  // The same value again with only a newer timestamp is no change.
  CAG_ValueBuffer again = Record(1, 5.0, 0xC0, 2);
  manager.pushData(&again);
  Flush(manager, customer);
  EXPECT_TRUE(ChangesWithoutMarker(customer).empty());

  // A change of quality alone is a change.
  CAG_ValueBuffer bad = Record(1, 5.0, 0x00, 3);
  manager.pushData(&bad);
  Flush(manager, customer);
  changes = ChangesWithoutMarker(customer);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[1].quality, 0x00);

  // Handles the customer did not subscribe to never reach it; the manager caches them.
  CAG_ValueBuffer other = Record(2, 7.0);
  manager.pushData(&other);
  Flush(manager, customer);
  EXPECT_TRUE(ChangesWithoutMarker(customer).empty());
  EXPECT_EQ(manager.ReadCache(2).value.dblVal, 7.0);
}

// A seed is a first value only: it never replaces a value that came through the manager, in
// whichever order the two were queued.
TEST(DrumlinDataCustomerTest, ASeedIsAcceptedOnlyWhileTheCustomerHoldsNoValue) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  for (DWORD handle : {1u, 2u, 3u}) customer.Subscribe(handle);
  ASSERT_TRUE(customer.Advise(&manager));
  CAG_ValueBuffer pushed = Record(1, 5.0);
  manager.pushData(&pushed);
  Flush(manager, customer);
  customer.TakeChanged();
  customer.ReadValue(3);  // a default entry is no accepted value

  customer.SeedValue(Record(1, 4.0));  // older than what came: refused
  customer.SeedValue(Record(2, 6.0));  // nothing came yet: accepted
  customer.SeedValue(Record(3, 8.0));
  CAG_ValueBuffer newer = Record(2, 7.0);
  manager.pushData(&newer);  // queued after the seed: wins
  Flush(manager, customer);
  auto changes = ChangesWithoutMarker(customer);
  EXPECT_EQ(changes.count(1), 0u);
  EXPECT_TRUE(customer.HasAccepted(1, 5.0));
  ASSERT_EQ(changes.count(2), 1u);
  EXPECT_EQ(changes[2].value.dblVal, 7.0);
  ASSERT_EQ(changes.count(3), 1u);
  EXPECT_EQ(changes[3].value.dblVal, 8.0);
}

TEST(DrumlinDataManagerTest, BatchReachesEveryCustomerInOrderAndTheLastValueIsCached) {
  opcData::COPCDataManager manager;
  RecordingCustomer a, b;
  a.SetAllTags(true);
  b.Subscribe(1);
  ASSERT_TRUE(a.Advise(&manager));
  ASSERT_TRUE(b.Advise(&manager));
  auto* batch = new CAG_ValueVector;
  batch->push_back(Record(1, 1.0));
  batch->push_back(Record(1, 2.0));
  batch->push_back(Record(3, 3.0));
  ASSERT_EQ(manager.pushData(batch), S_OK);
  Flush(manager, a);
  Flush(manager, b);
  auto changes_a = ChangesWithoutMarker(a);
  auto changes_b = ChangesWithoutMarker(b);
  ASSERT_EQ(changes_a.size(), 2u);
  EXPECT_EQ(changes_a[1].value.dblVal, 2.0);  // the later value of the same handle wins
  ASSERT_EQ(changes_b.size(), 1u);
  EXPECT_EQ(changes_b[1].value.dblVal, 2.0);
  EXPECT_EQ(manager.ReadCache(1).value.dblVal, 2.0);
  EXPECT_EQ(manager.CustomerCount(), 2u);
}

TEST(DrumlinDataManagerTest, CacheOfATagWithoutValueReadsAsEmptyGoodAndUnstamped) {
  opcData::COPCDataManager manager;
  const CAG_ValueBuffer record = manager.ReadCache(42);
  EXPECT_EQ(record.value.vt, VT_EMPTY);
  EXPECT_EQ(record.quality, 0xC0);
  EXPECT_EQ(record.timestamp.dwLowDateTime, 0u);
  EXPECT_EQ(record.timestamp.dwHighDateTime, 0u);
  EXPECT_EQ(record.handle, 0u);
  EXPECT_TRUE(record.name.empty());
}

TEST(DrumlinDataCustomerTest, NullInputsAndAdviseMisuseAreErrorsNotCrashes) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  EXPECT_EQ(customer.pushData(static_cast<CAG_Value*>(nullptr), true), E_INVALIDARG);
  EXPECT_EQ(customer.pushData(static_cast<CAG_Value*>(nullptr), false), E_INVALIDARG);
  EXPECT_EQ(customer.pushData(static_cast<const CAG_ValueVector*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(manager.pushData(static_cast<const CAG_ValueBuffer*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(manager.pushData(static_cast<CAG_ValueVector*>(nullptr)), E_INVALIDARG);
  EXPECT_FALSE(customer.Unadvise());  // not advised
  EXPECT_FALSE(customer.Advise(nullptr));
  ASSERT_TRUE(customer.Advise(&manager));
  EXPECT_FALSE(customer.Advise(&manager));  // advised already
  EXPECT_EQ(manager.CustomerCount(), 1u);
  EXPECT_TRUE(customer.Unadvise());
  EXPECT_EQ(manager.CustomerCount(), 0u);
  EXPECT_FALSE(customer.Unadvise());
  EXPECT_EQ(customer.PushToManager(Record(1, 1.0)), E_FAIL);
}

TEST(DrumlinDataManagerTest, DestroyingTheManagerUnadvisesItsCustomers) {
  RecordingCustomer customer;
  {
    opcData::COPCDataManager manager;
    ASSERT_TRUE(customer.Advise(&manager));
  }
  EXPECT_FALSE(customer.IsAdvised());
  EXPECT_EQ(customer.PushToManager(Record(1, 1.0)), E_FAIL);
}

TEST(DrumlinDataManagerTest, NoThreadOrHandleIsLeftAfterDestruction) {
  // The probes must see what they count: an extra thread and handle show up.
  const int threads_before = drumlin_test::ThreadCount();
  const DWORD handles_before = drumlin_test::HandleCount();
  HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_GT(drumlin_test::HandleCount(), handles_before);
  CloseHandle(probe);

  for (int round = 0; round < 3; ++round) {
    auto manager = std::make_unique<opcData::COPCDataManager>();
    std::vector<std::unique_ptr<RecordingCustomer>> customers;
    for (int i = 0; i < 4; ++i) {
      customers.push_back(std::make_unique<RecordingCustomer>());
      customers.back()->SetAllTags(true);
      ASSERT_TRUE(customers.back()->Advise(manager.get()));
    }
    for (int i = 0; i < 100; ++i) {
      CAG_ValueBuffer record = Record(static_cast<DWORD>(i % 10 + 1), i);
      manager->pushData(&record);
    }
    Flush(*manager, *customers[0]);
    EXPECT_GT(drumlin_test::ThreadCount(), threads_before);  // the workers did run
    // Half the customers go before the manager, half after it.
    customers.resize(2);
    manager.reset();
    customers.clear();
  }
  EXPECT_EQ(drumlin_test::ThreadCount(), threads_before);
  EXPECT_EQ(drumlin_test::HandleCount(), handles_before);
}

TEST(DrumlinNameTableTest, HandlesStartAtOneAreStableAndNeverReused) {
  opcData::CNameTable& table = opcData::CNameTable::Instance();
  const DWORD client_first = table.GetHandle("asked\\by\\client");  // an item ID a client asked for
  EXPECT_GE(client_first, 1u);
  const DWORD other = table.GetHandle("Asked\\By\\Client");  // case matters
  EXPECT_NE(other, client_first);
  EXPECT_EQ(table.GetHandle("asked\\by\\client"), client_first);  // the host adds it later: same handle
  EXPECT_EQ(table.GetName(client_first), "asked\\by\\client");
  EXPECT_EQ(table.GetName(0xFFFFFF), "");
}

TEST(DrumlinValueRecordTest, WhatCountsAsAChange) {
  struct Case {
    const char* what;
    CAG_ValueBuffer a, b;
    bool differs;
  };
  CAG_ValueBuffer base = Record(1, 5.0);
  CAG_ValueBuffer newer = Record(1, 5.0, 0xC0, 99);
  newer.source = kSourceClient;
  CAG_ValueBuffer renamed = base;
  renamed.name = "TAG1";
  CAG_ValueBuffer as_float = base;
  VARIANT f;
  f.vt = VT_R4;
  f.fltVal = 5.0f;
  as_float.SetValue(f);
  CAG_ValueBuffer null_a = base, null_b = base;
  VARIANT n;
  n.vt = VT_NULL;
  null_a.SetValue(n);
  null_b.SetValue(n);
  const Case cases[] = {
      {"timestamp and source only", base, newer, false},
      {"value", base, Record(1, 6.0), true},
      {"quality", base, Record(1, 5.0, 0x1C), true},
      {"handle", base, Record(2, 5.0), true},
      {"name case", base, renamed, true},
      {"type", base, as_float, true},
      {"two nulls", null_a, null_b, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.DiffersFrom(c.b), c.differs) << c.what;
}

}  // namespace
