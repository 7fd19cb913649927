// Both settings stores keep numbers and texts (Chinese included) by section and name, give the
// default for what was never written, and a second store over the same place reads what the first
// wrote, as the next start of the program does.
#include "platform/app/settings_store.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/app/recent_file_list.h"

namespace app {
namespace {

// One kind of store: make gives a new store object over the same place at each call, and remove
// deletes what the stores left there.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<SettingsStore>()> make;
  std::function<void()> remove;
};

// The path is the same throughout one process, so a second store finds the first one's file, and
// it differs between processes running at once.
std::wstring IniPath() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + L"settings_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
}

// Names a registry key of this process alone. It must stay ASCII, because the removal below widens
// it character by character.
const std::string kCompany = "Ferrow Tests " + std::to_string(GetCurrentProcessId());

StoreKind Kinds(int i) {
  if (i == 0)
    return {"registry", [] { return MakeRegistrySettings(kCompany, "测试程序"); },
            [] { RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + std::wstring(kCompany.begin(), kCompany.end())).c_str()); }};
  return {"ini", [] { return MakeIniSettings(IniPath()); }, [] { DeleteFileW(IniPath().c_str()); }};
}

class SettingsStoreTest : public ::testing::TestWithParam<int> {
 protected:
  // Runs after a failed assertion too, so values from one test do not reach the next.
  void TearDown() override { Kinds(GetParam()).remove(); }
  std::unique_ptr<SettingsStore> Make() { return Kinds(GetParam()).make(); }
};

TEST_P(SettingsStoreTest, ValuesRoundTripThroughANewStoreOverTheSamePlace) {
  {
    // The block destroys this store before the second one is made, so the values read below must
    // have reached the registry or the file and not just the object's memory.
    auto store = Make();
    EXPECT_TRUE(store->SetInt("Main Window", "x", 256));
    EXPECT_TRUE(store->SetInt("Main Window", "State", -1));
    EXPECT_TRUE(store->SetString("Paths", "Open File", "C:\\工程\\项目"));
    EXPECT_TRUE(store->SetString("主窗口", "名称", "实时数据 live"));
  }
  auto store = Make();
  EXPECT_EQ(store->GetInt("Main Window", "x", 0), 256);
  EXPECT_EQ(store->GetInt("Main Window", "State", 0), -1);
  EXPECT_EQ(store->GetString("Paths", "Open File", ""), "C:\\工程\\项目");
  EXPECT_EQ(store->GetString("主窗口", "名称", ""), "实时数据 live");
}

TEST_P(SettingsStoreTest, WhatWasNeverWrittenGivesTheDefault) {
  auto store = Make();
  // Writing one value makes the section exist, so the reads below cover both a missing name in a
  // present section and a section that is missing altogether.
  store->SetInt("Item View", "0", 80);
  EXPECT_EQ(store->GetInt("Item View", "1", 120), 120);
  EXPECT_EQ(store->GetInt("Event View", "0", 120), 120);
  EXPECT_EQ(store->GetString("Paths", "Open File", "默认"), "默认");
}

TEST_P(SettingsStoreTest, ALaterValueReplacesTheEarlierOne) {
  auto store = Make();
  store->SetString("Paths", "Open File", "a long first value");
  // The replacement is shorter than the first text, so any leftover of the old value would show up
  // in the comparison.
  store->SetString("Paths", "Open File", "短");
  store->SetInt("Item View", "Update Interval", 250);
  store->SetInt("Item View", "Update Interval", 100);
  EXPECT_EQ(store->GetString("Paths", "Open File", ""), "短");
  EXPECT_EQ(store->GetInt("Item View", "Update Interval", 0), 100);
}

TEST_P(SettingsStoreTest, TheRecentFileListIsKeptInTheStore) {
  RecentFileList written(4);
  for (const wchar_t* path : {L"C:\\a.upt", L"C:\\工程\\b.upt", L"C:\\c.upt"}) written.Add(path);
  // Save and Load each get a store of their own, so the list has to pass through the registry or
  // the file.
  written.Save(*Make());
  RecentFileList read(4);
  read.Load(*Make());
  EXPECT_EQ(read.Files(), written.Files());
}

// The values are the indexes that Kinds takes, and its names label the tests.
INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(Kinds(info.param).name); });

}  // namespace
}  // namespace app
