// The data manager and its customers with their real worker threads.
#include "drumlin/data_manager.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "drumlin/data_customer.h"
#include "drumlin/name_table.h"
#include "drumlin/tag_list.h"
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
  std::map<DWORD, CAG_ValueBuffer> changes;
  DWORD last = 0;
  for (auto& [handle, record] : customer.TakeChanged()) {
    EXPECT_LT(last, handle) << "changes come once each, in handle order";
    last = handle;
    if (handle != kMarker) changes.emplace(handle, std::move(record));
  }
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

TEST(DrumlinDataManagerTest, ATagWithoutValueReadsAsBadUntilTheHostPushesOne) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  customer.Subscribe(1);
  customer.Subscribe(2);
  ASSERT_TRUE(customer.Advise(&manager));
  for (const CAG_ValueBuffer& unvalued : {manager.ReadCache(1), customer.ReadValue(1)}) {
    EXPECT_EQ(unvalued.value.vt, VT_EMPTY);
    EXPECT_EQ(unvalued.quality, 0x00);
    EXPECT_EQ(unvalued.timestamp.dwLowDateTime, 0u);
    EXPECT_EQ(unvalued.timestamp.dwHighDateTime, 0u);
    EXPECT_EQ(unvalued.handle, 0u);
    EXPECT_TRUE(unvalued.name.empty());
  }
  // A pushed value keeps the quality the host gave it, good or not.
  CAG_ValueBuffer good = Record(1, 5.0, 0xC0);
  CAG_ValueBuffer uncertain = Record(2, 6.0, 0x40);
  manager.pushData(&good);
  manager.pushData(&uncertain);
  Flush(manager, customer);
  EXPECT_EQ(manager.ReadCache(1).quality, 0xC0);
  EXPECT_EQ(customer.ReadValue(1).quality, 0xC0);
  EXPECT_EQ(manager.ReadCache(2).quality, 0x40);
  EXPECT_EQ(customer.ReadValue(2).quality, 0x40);
}

TEST(DrumlinDataCustomerTest, ASeedIsTheFirstValueOnlyWhenNoValueArrivedBeforeIt) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  for (DWORD handle : {1, 2, 3}) customer.Subscribe(handle);
  ASSERT_TRUE(customer.Advise(&manager));

  // Handle 2 has a pushed value before its seed arrives; handle 3 gets a pushed value after it.
  CAG_ValueBuffer pushed = Record(2, 20.0);
  manager.pushData(&pushed);
  Flush(manager, customer);
  customer.TakeChanged();
  customer.SeedValue(Record(1, 1.0, 0x00));
  customer.SeedValue(Record(2, -1.0, 0x00));
  customer.SeedValue(Record(3, -1.0, 0x00));
  customer.SeedValue(Record(4, -1.0, 0x00));  // not subscribed
  CAG_ValueBuffer later = Record(3, 30.0);
  manager.pushData(&later);
  Flush(manager, customer);

  auto changes = ChangesWithoutMarker(customer);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].value.dblVal, 1.0);   // the seed, as a first value
  EXPECT_EQ(changes[1].quality, 0x00);
  EXPECT_EQ(changes[3].value.dblVal, 30.0);  // the later push wins over the seed
  EXPECT_EQ(customer.ReadValue(2).value.dblVal, 20.0);  // the seed never overwrites a value
  EXPECT_EQ(customer.ReadValue(4).value.vt, VT_EMPTY);

  // A seed after the value was forgotten (the item removed and added again) is a first value.
  customer.ForgetValue(2);
  customer.SeedValue(Record(2, -2.0, 0x00));
  Flush(manager, customer);
  changes = ChangesWithoutMarker(customer);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[2].value.dblVal, -2.0);
}

TEST(DrumlinDataCustomerTest, EveryRecordOfALargeBatchIsFilteredInHandleOrder) {
  opcData::COPCDataManager manager;
  RecordingCustomer customer;
  constexpr DWORD kFarHandle = 0x7FFFFFF0;  // beyond the dense table
  for (DWORD handle = 2; handle <= 20000; handle += 2) customer.Subscribe(handle);
  customer.Subscribe(kFarHandle);
  ASSERT_TRUE(customer.Advise(&manager));
  auto* batch = new CAG_ValueVector;
  batch->push_back(Record(kFarHandle, 1.0));
  for (DWORD handle = 20000; handle >= 1; --handle) batch->push_back(Record(handle, handle));
  manager.pushData(batch);
  Flush(manager, customer);
  const auto changes = ChangesWithoutMarker(customer);
  ASSERT_EQ(changes.size(), 10001u);
  for (DWORD handle = 2; handle <= 20000; handle += 2) ASSERT_EQ(changes.at(handle).value.dblVal, handle);
  EXPECT_EQ(changes.at(kFarHandle).value.dblVal, 1.0);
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

TEST(DrumlinTagListTest, APushFindsItsTagInAnyOrder) {
  Du_REZ::CTagList tags;
  const std::vector<std::string> names = {"T\\a", "T\\b", "T\\c", "T\\d"};
  std::map<std::string, DWORD> handles;
  for (const std::string& name : names) handles[name] = tags.Add(name, VT_R8, false);
  // In declaration order, backwards, repeated, and skipping about.
  const std::vector<std::string> order = {"T\\a", "T\\b", "T\\c", "T\\d", "T\\a", "T\\d", "T\\c",
                                          "T\\b", "T\\b", "T\\d", "T\\a", "T\\c"};
  for (const std::string& name : order) {
    DWORD handle = 0;
    std::string listed;
    ASSERT_TRUE(tags.FindForPush(name, &handle, &listed)) << name;
    EXPECT_EQ(handle, handles[name]) << name;
    EXPECT_EQ(listed, name);
  }
  DWORD handle = 0;
  std::string listed;
  EXPECT_FALSE(tags.FindForPush("T\\e", &handle, &listed));
  EXPECT_FALSE(tags.FindForPush("t\\b", &handle, &listed));  // letter case differs
  EXPECT_FALSE(tags.FindForPush("T\\", &handle, &listed));   // a prefix of the next tag
  // Declared again in another order: the same handles.
  tags.Clear();
  for (auto name = names.rbegin(); name != names.rend(); ++name) tags.Add(*name, VT_R8, false);
  for (const std::string& name : names) {
    ASSERT_TRUE(tags.FindForPush(name, &handle, &listed));
    EXPECT_EQ(handle, handles[name]);
  }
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

VARIANT Scalar(VARTYPE type, ULONGLONG bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  v.ullVal = bits;
  return v;
}
template <class T>
VARIANT Number(VARTYPE type, T number) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  std::memcpy(&v.bVal, &number, sizeof number);
  return v;
}

// Values of one kind are compared without VarCmp where the answer is certain; it must be the
// answer VarCmp gives, also for the integer kinds VarCmp refuses (they never compare equal).
TEST(DrumlinValueRecordTest, ComparingValuesOfOneKindGivesVarCmpsAnswer) {
  const double nan = std::nan("");
  const std::vector<std::pair<VARIANT, VARIANT>> pairs = {
      {Number<double>(VT_R8, 1.0), Number<double>(VT_R8, 1.0)},
      {Number<double>(VT_R8, 1.0), Number<double>(VT_R8, std::nextafter(1.0, 2.0))},
      {Number<double>(VT_R8, 0.0), Number<double>(VT_R8, -0.0)},
      {Number<double>(VT_R8, nan), Number<double>(VT_R8, nan)},
      {Number<double>(VT_R8, nan), Number<double>(VT_R8, 1.0)},
      {Number<double>(VT_R8, INFINITY), Number<double>(VT_R8, INFINITY)},
      {Number<double>(VT_R8, 1e-310), Number<double>(VT_R8, 2e-310)},
      {Number<float>(VT_R4, 0.1f), Number<float>(VT_R4, 0.1f)},
      {Number<float>(VT_R4, 0.1f), Number<float>(VT_R4, 0.2f)},
      {Number<float>(VT_R4, 0.0f), Number<float>(VT_R4, -0.0f)},
      {Number<double>(VT_DATE, 45000.5), Number<double>(VT_DATE, 45000.5)},
      {Number<double>(VT_DATE, 45000.5), Number<double>(VT_DATE, 45000.25)},
      {Number<signed char>(VT_I1, -1), Number<signed char>(VT_I1, -1)},
      {Number<signed char>(VT_I1, -1), Number<signed char>(VT_I1, 1)},
      {Number<unsigned char>(VT_UI1, 200), Number<unsigned char>(VT_UI1, 201)},
      {Number<short>(VT_I2, -300), Number<short>(VT_I2, -300)},
      {Number<unsigned short>(VT_UI2, 60000), Number<unsigned short>(VT_UI2, 1)},
      {Number<unsigned short>(VT_UI2, 60000), Number<unsigned short>(VT_UI2, 60000)},
      {Number<long>(VT_I4, -7), Number<long>(VT_I4, -7)},
      {Number<long>(VT_I4, -7), Number<long>(VT_I4, 7)},
      {Number<unsigned long>(VT_UI4, 4000000000u), Number<unsigned long>(VT_UI4, 4000000000u)},
      {Number<int>(VT_INT, 5), Number<int>(VT_INT, 6)},
      {Number<int>(VT_INT, 5), Number<int>(VT_INT, 5)},
      {Number<unsigned>(VT_UINT, 5), Number<unsigned>(VT_UINT, 5)},
      {Number<LONGLONG>(VT_I8, -(1LL << 60)), Number<LONGLONG>(VT_I8, -(1LL << 60))},
      {Number<LONGLONG>(VT_I8, (1LL << 60)), Number<LONGLONG>(VT_I8, (1LL << 60) + 1)},
      {Number<ULONGLONG>(VT_UI8, ~0ULL), Number<ULONGLONG>(VT_UI8, ~0ULL - 1)},
      {Number<ULONGLONG>(VT_UI8, ~0ULL), Number<ULONGLONG>(VT_UI8, ~0ULL)},
      {Number<SCODE>(VT_ERROR, E_FAIL), Number<SCODE>(VT_ERROR, E_FAIL)},
      {Number<SCODE>(VT_ERROR, E_FAIL), Number<SCODE>(VT_ERROR, S_OK)},
      {Scalar(VT_CY, 12345), Scalar(VT_CY, 12345)},
      {Scalar(VT_CY, 12345), Scalar(VT_CY, 12346)},
      {Number<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE), Number<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE)},
      {Number<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE), Number<VARIANT_BOOL>(VT_BOOL, VARIANT_FALSE)},
      {Number<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE), Number<VARIANT_BOOL>(VT_BOOL, 1)},
      {Scalar(VT_EMPTY, 0), Scalar(VT_EMPTY, 0)},
      {Scalar(VT_NULL, 0), Scalar(VT_NULL, 0)},
  };
  for (const auto& [a, b] : pairs) {
    const bool varcmp_differs =
        a.vt != VT_NULL && VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ;
    EXPECT_EQ(CAG_ValueBuffer::ValuesDiffer(a, b), varcmp_differs) << "type " << a.vt << ", bits " << a.ullVal << " / "
                                                                   << b.ullVal;
  }
  // Texts: equal character for character, differing, and differing only in letter case.
  for (const auto& [x, y] : {std::pair{L"Auf", L"Auf"}, std::pair{L"Auf", L"Ab"}, std::pair{L"auf", L"AUF"},
                             std::pair{L"", L""}, std::pair{L"温度", L"温度"}}) {
    VARIANT a, b;
    a.vt = b.vt = VT_BSTR;
    a.bstrVal = SysAllocString(x);
    b.bstrVal = SysAllocString(y);
    EXPECT_EQ(CAG_ValueBuffer::ValuesDiffer(a, b), VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ);
    VariantClear(&a);
    VariantClear(&b);
  }
}
