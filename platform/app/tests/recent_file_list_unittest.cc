/*
 * Feeds sequences of opened paths to a list limited to four entries and compares the resulting
 * order, with one named test for each row of the table.
 */
#include "platform/app/recent_file_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

using Files = std::vector<std::wstring>;

struct Case {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  Files opened;    // in the order they were opened
  Files expected;  // the list afterwards, most recent first
};

// In the full-list row, opening 2 again on 4, 3, 2, 1 must give 2, 4, 3, 1. Dropping the oldest
// entry before removing the duplicate would lose 1. In the other-case row the newer spelling
// replaces the older.
const Case kCases[] = {
    {"MostRecentFirst", {L"C:\\a.upt", L"C:\\b.upt"}, {L"C:\\b.upt", L"C:\\a.upt"}},
    {"KeepsFourEntries",
     {L"C:\\1.upt", L"C:\\2.upt", L"C:\\3.upt", L"C:\\4.upt", L"C:\\5.upt"},
     {L"C:\\5.upt", L"C:\\4.upt", L"C:\\3.upt", L"C:\\2.upt"}},
    {"ADuplicateMovesToTheTop",
     {L"C:\\1.upt", L"C:\\2.upt", L"C:\\3.upt", L"C:\\1.upt"},
     {L"C:\\1.upt", L"C:\\3.upt", L"C:\\2.upt"}},
    {"ADuplicateInOtherCaseIsTheSameFile",
     {L"C:\\Plant\\工程.upt", L"C:\\x.upt", L"c:\\PLANT\\工程.UPT"},
     {L"c:\\PLANT\\工程.UPT", L"C:\\x.upt"}},
    {"AFullListTakesADuplicateWithoutLosingAnother",
     {L"C:\\1.upt", L"C:\\2.upt", L"C:\\3.upt", L"C:\\4.upt", L"C:\\2.upt"},
     {L"C:\\2.upt", L"C:\\4.upt", L"C:\\3.upt", L"C:\\1.upt"}},
    {"AnEmptyPathIsNotListed", {L"C:\\1.upt", L""}, {L"C:\\1.upt"}},
};

class RecentFileListTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecentFileListTest, ListsFilesAsOpened) {
  RecentFileList list(4);
  for (const std::wstring& path : GetParam().opened) list.Add(path);
  EXPECT_EQ(list.Files(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecentFileListTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app
