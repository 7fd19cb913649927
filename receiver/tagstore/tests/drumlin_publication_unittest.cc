// The tag store publishing through a real Drumlin.dll, loaded from this test's folder: this test
// reads the items as an OPC client would, and opccli, in its own process, writes to them.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/testbed/child_process.h"
#include "receiver/tagstore/drumlin_binding.h"
#include "cloudlink/core/tag_line.h"

namespace tagstore {
namespace {

// Separate from the receiver's own identity, so registering and unregistering here leaves that one
// alone. The opccli command line below repeats this ProgID and must change with it.
const ServerIdentity kTestIdentity = {
    "Ferrow.HarlinTagStoreTest", {0x3B7E52A1, 0x6C0D, 0x4F19, {0x9A, 0x2E, 0x51, 0x8C, 0x07, 0xD4, 0x3F, 0x66}}};
const std::string kIdent = "CL^FT7?plant";

// Polls about every 10 ms. The condition is tested before the clock, so it runs at least once,
// even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 15000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(10);
  }
}

// Has no destructor: whoever holds a read result must pass it to Clear, or its strings leak. The
// value is not initialised until Read calls VariantInit.
struct ItemState {
  WORD quality = 0;
  VARIANT value;
};

// Runs store, binding and OPC client in one process. SetUp starts the server before publishing,
// because the publisher refuses tags until Start has given it a server. A test then calls Connect
// before its first Read.
class DrumlinPublicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    std::string failure;
    ASSERT_TRUE(binding_.Start(&store_, kTestIdentity, &failure)) << failure;
    std::string list;
    const std::vector<std::pair<const char*, unsigned>> tags = {
        {"Ch1.Temp", VT_R8}, {"Ch1.Run", VT_BOOL}, {"Ch1.Name", VT_BSTR}, {"Count", VT_I4}};
    // Ids count from 1 in list order, and value messages address the tags by them: 1 is Temp, 2
    // Run, 3 Name, 4 Count. Lines are joined by "\n\t", with none before the first.
    for (std::size_t i = 0; i < tags.size(); ++i)
      list += (i ? "\n\t" : "") + cloudlink::EncodeTagLine(static_cast<int>(i + 1), tags[i].first, tags[i].second);
    store_.AddGroup("OPC_Sim_1", 0, list);
    ASSERT_TRUE(store_.PublishTags());
  }
  // The client's interfaces go before the server object behind them. Stop must also run here:
  // store_ is declared after binding_ and is destroyed first, so the receiver has to let go of it
  // beforehand.
  void TearDown() override {
    items_ = nullptr;
    sync_ = nullptr;
    server_ = nullptr;
    binding_.Stop();
  }

  // An active group holding the four items, read from the device (Drumlin's latest value).
  void Connect() {
    ASSERT_EQ(CoCreateInstance(kTestIdentity.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server_.put_void()),
              S_OK);
    OPCHANDLE group = 0;
    DWORD revised = 0;
    ASSERT_EQ(server_->AddGroup(L"read", TRUE, 100, 1, nullptr, nullptr, 0, &group, &revised, IID_IOPCItemMgt,
                                reinterpret_cast<IUnknown**>(items_.put())),
              S_OK);
    const wchar_t* ids[] = {L"OPC_Sim_1.Temp", L"OPC_Sim_1.Run", L"OPC_Sim_1.Name", L"OPC_Sim_1.Count"};
    OPCITEMDEF defs[4] = {};
    for (int i = 0; i < 4; ++i) {
      defs[i].szAccessPath = const_cast<wchar_t*>(L"");
      defs[i].szItemID = const_cast<wchar_t*>(ids[i]);
      defs[i].bActive = TRUE;
      defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    com::TaskMem<OPCITEMRESULT> results;
    com::TaskMem<HRESULT> errors;
    // S_OK, unlike S_FALSE, means that no item was rejected, so the single error codes need no
    // check. The server handles keep the order of ids, which makes index i in Read the same item
    // as ids[i].
    ASSERT_EQ(items_->AddItems(4, defs, results.put(), errors.put()), S_OK);
    for (int i = 0; i < 4; ++i) handles_[i] = results[i].hServer;
    sync_ = items_.query<IOPCSyncIO>();
    ASSERT_TRUE(sync_);
  }

  // The four items' qualities and values now.
  std::vector<ItemState> Read() {
    com::TaskMem<OPCITEMSTATE> states;
    com::TaskMem<HRESULT> errors;
    std::vector<ItemState> result(4);
    for (auto& item : result) VariantInit(&item.value);
    // A failed read returns four VT_EMPTY items with quality 0, so a polling caller simply tries
    // again.
    if (FAILED(sync_->Read(OPC_DS_DEVICE, 4, handles_, states.put(), errors.put())) || !states) return result;
    for (int i = 0; i < 4; ++i) {
      result[i].quality = states[i].wQuality;
      result[i].value = states[i].vDataValue;  // owned by result now
    }
    return result;
  }
  // VariantClear leaves VT_EMPTY behind, so clearing a vector twice does no harm. The polls below
  // clear the old result before each new read overwrites it.
  static void Clear(std::vector<ItemState>& states) {
    for (auto& item : states) VariantClear(&item.value);
  }

  com::ScopedComInit com_;
  std::atomic<Seconds> now_{1'700'000'000};  // read on Drumlin's write-report thread too
  std::vector<std::string> texts_;
  // Declared before store_, whose initialiser takes the address of this binding's publisher.
  CDrumlinBinding binding_;
  CTagStore store_{&binding_.publisher(), [this] { return now_.load(); }, [this](const std::string& t) { texts_.push_back(t); }};
  com::ComPtr<IOPCServer> server_;
  com::ComPtr<IOPCItemMgt> items_;
  com::ComPtr<IOPCSyncIO> sync_;
  OPCHANDLE handles_[4] = {};
};

TEST_F(DrumlinPublicationTest, ClientsReadTheValuesWithTheirHonestQualities) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // After the "~" come records of id, value and quality, separated by "^": "1,12.5,192" gives Temp
  // the value 12.5 with quality 192.
  store_.ApplyValueMessage("OPC.Sim.1~1,12.5,192^2,1,192^3,温度计,192^4,5,192", kIdent);
  std::vector<ItemState> states;
  // Count is last in the message, so its new value serves as the sign that the others have
  // arrived. The type is tested before lVal is read, as the item may still be empty.
  ASSERT_TRUE(WaitUntil([&] {
    Clear(states);
    states = Read();
    return states[3].value.vt == VT_I4 && states[3].value.lVal == 5;
  }));
  EXPECT_EQ(states[0].quality, 0xC0);
  ASSERT_EQ(states[0].value.vt, VT_R8);
  EXPECT_EQ(states[0].value.dblVal, 12.5);
  ASSERT_EQ(states[1].value.vt, VT_BOOL);
  EXPECT_EQ(states[1].value.boolVal, VARIANT_TRUE);  // -1, never 1
  ASSERT_EQ(states[2].value.vt, VT_BSTR);
  EXPECT_STREQ(states[2].value.bstrVal, L"温度计");

  // The gateway lost the temperature: its last value, with the quality the gateway sent.
  store_.ApplyValueMessage("OPC.Sim.1~1,u,24^2,1,192^3,温度计,192^4,6,192", kIdent);
  ASSERT_TRUE(WaitUntil([&] {
    Clear(states);
    states = Read();
    return states[3].value.vt == VT_I4 && states[3].value.lVal == 6;
  }));
  EXPECT_EQ(states[0].quality, 24);
  EXPECT_EQ(states[0].value.dblVal, 12.5);

  // The connection went down at the gateway: every item keeps its value as "last known".
  store_.ApplyValueMessage("OPC.Sim.1~^", kIdent);
  // No value changes this time, so the wait watches the quality instead.
  ASSERT_TRUE(WaitUntil([&] {
    Clear(states);
    states = Read();
    return states[3].quality == 0x14;
  }));
  for (const auto& item : states) EXPECT_EQ(item.quality, 0x14);
  EXPECT_EQ(states[0].value.dblVal, 12.5);
  ASSERT_EQ(states[2].value.vt, VT_BSTR);
  EXPECT_STREQ(states[2].value.bstrVal, L"温度计");
  EXPECT_EQ(states[3].value.lVal, 6);
  Clear(states);
}

TEST_F(DrumlinPublicationTest, AClientWriteReachesTheStoreAsWritten) {
  const std::string record = "OPC.Sim.1~1,12.5,192^2,1,192^3,abc,192^4,5,192";
  store_.ApplyValueMessage(record, kIdent);
  now_ += 1;  // writes count from the second after the record they follow
  // Exit code 0 shows that the command finished, not that the store has recorded the writes; the
  // polling below covers that gap.
  const int exit = testbed::ChildProcess::Run(
      testbed::WindowsPath(OPCCLI_EXE),
      L"Ferrow.HarlinTagStoreTest --write OPC_Sim_1.Count=7 --write OPC_Sim_1.Temp=0.1 --write OPC_Sim_1.Name=写入",
      60000);
  ASSERT_EQ(exit, 0);
  // The write is reported on Drumlin's thread; the records after it show what was written.
  std::set<std::string> temp, name, count;
  // Each pass moves the clock and applies the old record again, then collects the texts shown. The
  // sets remember earlier passes, so the three writes need not be visible at the same moment.
  EXPECT_TRUE(WaitUntil([&] {
    now_ += 2;
    store_.ApplyValueMessage(record, kIdent);
    const auto rows = store_.TagRows(0);
    temp.insert(rows[0].valueText);
    name.insert(rows[2].valueText);
    count.insert(rows[3].valueText);
    return temp.count("0.1") && name.count("写入") && count.count("7");
  }));
  // Repeated singly so that a timeout names the write that is missing.
  EXPECT_TRUE(temp.count("0.1"));
  EXPECT_TRUE(name.count("写入"));
  EXPECT_TRUE(count.count("7"));
}

}  // namespace
}  // namespace tagstore
