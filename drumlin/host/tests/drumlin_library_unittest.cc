// Where a host finds Drumlin.dll: beside its own program, never in the current folder.
#include "drumlin/host/drumlin_library.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "cloudlink/tests/temp_dir.h"
#include "platform/testbed/child_process.h"
#include "platform/text/text_convert.h"

namespace {

using testbed::ChildProcess;

const std::wstring kProbe = testbed::WindowsPath(LOAD_PROBE_EXE);

// A path without any separator comes back whole, because find_last_of then gives npos and substr
// takes everything.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// Lowers the private copy in place; the two paths may differ only in case, which Windows file
// names ignore.
std::string Lower(std::string text) {
  CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

TEST(DrumlinLibraryTest, LoadsTheLibraryBesideTheProgram) {
  ChildProcess probe;
  ASSERT_TRUE(probe.Start(kProbe, L"", ChildProcess::Options{false, false}));
  ASSERT_TRUE(probe.WaitForExit(30000));
  EXPECT_EQ(probe.ExitCode(), 0) << probe.Output();
  const std::string expected = "loaded " + text::ToNarrow(FolderOf(kProbe)) + "\\Drumlin.dll";
  // Only the first output line counts, so the text is cut at the first CR or LF before comparing.
  EXPECT_EQ(Lower(probe.Output().substr(0, probe.Output().find_first_of("\r\n"))), Lower(expected));
}

TEST(DrumlinLibraryTest, ADrumlinInTheCurrentFolderIsNeverLoaded) {
  // The probe alone in a folder; a real Drumlin.dll planted in the folder it runs in.
  cloudlink::testing::TempDir program;
  cloudlink::testing::TempDir current;
  const std::wstring copy = text::ToWide(program.File("load_probe.exe"));
  // The DLL is deliberately not copied here, so the probe's own folder has none to load.
  ASSERT_TRUE(CopyFileW(kProbe.c_str(), copy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((FolderOf(kProbe) + L"\\Drumlin.dll").c_str(), text::ToWide(current.File("Drumlin.dll")).c_str(),
                        FALSE));
  wchar_t before[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, before);
  ASSERT_TRUE(SetCurrentDirectoryW(text::ToWide(current.File("")).c_str()));
  ChildProcess probe;
  const bool started = probe.Start(copy, L"", ChildProcess::Options{false, false});
  // The current directory belongs to the whole process, so it is put back before any assertion can
  // leave the test; Windows also refuses to remove a folder that is still current.
  SetCurrentDirectoryW(before);
  ASSERT_TRUE(started);
  ASSERT_TRUE(probe.WaitForExit(30000));
  EXPECT_EQ(probe.ExitCode(), 1) << probe.Output();
  // A search limited to position 0 is a prefix test: 0 means the output starts with the text.
  EXPECT_EQ(probe.Output().rfind("Failed load Drumlin.dll", 0), 0u) << probe.Output();
}

}  // namespace
