/*
 * Exercises WriteFileReplacing on real files: a success swaps in the new content, and a failure
 * leaves the old content readable with no temporary file beside it. Each test works on path_ in a
 * folder the fixture makes and removes. The writer is given either the bytes or a callback that
 * writes to an open handle and returns whether to go through with the replacement.
 */
#include "platform/win/replace_file.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/scoped_handle.h"

namespace win {
namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = std::wstring(base) + L"replace_file_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    path_ = folder_ + L"\\工程 project.upt";
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    // A folder is removed only when empty, so a temporary file left by a failed test must go
    // first.
    DeleteFileW(ReplacingTemporaryPath(path_).c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::string Content() {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path_, bytes));
    return bytes;
  }
  bool TemporaryLeft() { return GetFileAttributesW(ReplacingTemporaryPath(path_).c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::wstring folder_;
  std::wstring path_;
};

TEST_F(ReplaceFileTest, CreatesANewFileAndReplacesAnOldOne) {
  ASSERT_TRUE(WriteFileReplacing(path_, "first"));
  EXPECT_EQ(Content(), "first");
  ASSERT_TRUE(WriteFileReplacing(path_, "second, longer"));
  EXPECT_EQ(Content(), "second, longer");
  // Going from 14 bytes to none shows that no tail of the longer content survives.
  ASSERT_TRUE(WriteFileReplacing(path_, ""));
  EXPECT_EQ(Content(), "");
  EXPECT_FALSE(TemporaryLeft());
}

TEST_F(ReplaceFileTest, AWriterThatFailsHalfwayLeavesTheOldFileWhole) {
  ASSERT_TRUE(WriteFileReplacing(path_, "the old project"));
  bool sawOldFileWhileWriting = false;
  EXPECT_FALSE(WriteFileReplacing(path_, [&](HANDLE file) {
    WriteAll(file, "half of the new", 15);
    std::string during;
    // Read from inside the writer, after 15 new bytes are written: the target must still hold the
    // old text at that moment.
    sawOldFileWhileWriting = ReadWholeFile(path_, during) && during == "the old project";
    return false;
  }));
  EXPECT_TRUE(sawOldFileWhileWriting);
  EXPECT_EQ(Content(), "the old project");
  EXPECT_FALSE(TemporaryLeft());
}

TEST_F(ReplaceFileTest, FailsWithoutTraceWhenTheFolderIsMissing) {
  const std::wstring missing = folder_ + L"\\missing\\file.upt";
  EXPECT_FALSE(WriteFileReplacing(missing, "x"));
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ReplaceFileTest, AFileThatCannotBeReplacedKeepsItsContent) {
  ASSERT_TRUE(WriteFileReplacing(path_, "kept"));
  // Another program has the file open and does not let it be deleted or renamed.
  ScopedHandle reader(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader.valid());
  EXPECT_FALSE(WriteFileReplacing(path_, "lost"));
  // Closed before the checks; while it is open without delete sharing, TearDown could not delete
  // the file either.
  reader.reset();
  EXPECT_EQ(Content(), "kept");
  EXPECT_FALSE(TemporaryLeft());
}

}  // namespace
}  // namespace win
