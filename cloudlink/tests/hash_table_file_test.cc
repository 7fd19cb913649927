/*
 * Exports fake projects to hash table files, imports one file into another and reads the result
 * back, checking element order, element names and tag lines. Each test gets a directory of its
 * own, and the fixture keeps COM initialised while the XML code runs. Expected tag lines are
 * compared after decoding, so the tests fix their text and not their encoded form.
 * ReadHashTableAtStart is both a subject and the means of checking; it creates a missing file,
 * which decides where the tests may call it.
 */
#include <gtest/gtest.h>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tag_line.h"
#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/hash_table_file.h"
#include "cloudlink/tests/temp_dir.h"
#include "cloudlink/xml_document.h"
#include "platform/com/scoped_com_init.h"

namespace cloudlink {
namespace {

using testing::AddGroup;
using testing::FakeProject;
using testing::FileExists;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

class HashTableFileTest : public ::testing::Test {
 protected:
  // The dots in the names matter. They become underscores in the element name, and the part of an
  // item name after its last dot becomes a field of its own: "Motor.Speed" with the number 5 is
  // exported as "1,Motor.Speed,Speed,5".
  static FakeProject SimulatorProject() {
    FakeProject project;
    auto& sim = project.AddServer("OPC.Sim.1", true);
    AddGroup(sim).items = {{"Ch1.Dev1.Temp", "", 0, 4}, {"Counter", "", 0, 3}};
    auto& line = project.AddServer("Line.Srv", false);
    AddGroup(line).items = {{"Motor.Speed", "", 0, 5}};
    return project;
  }

  // The element names and texts under "Pellow", in order.
  static std::vector<HashTableEntry> Entries(const std::string& path) {
    // A missing file also comes back as an empty list, and the read creates it, so a test that
    // wants to show a file is absent must ask FileExists.
    auto entries = ReadHashTableAtStart(path);
    return entries ? *entries : std::vector<HashTableEntry>{};
  }

  static std::vector<std::string> Decoded(const std::string& tagList) {
    std::vector<std::string> lines;
    // The list is split while still encoded, then each piece is decoded by itself with the base
    // pair used for files.
    for (const std::string& line : SplitTagList(tagList)) {
      const Bytes bytes = NibbleDecode(line, kFileBasePair);
      lines.emplace_back(bytes.begin(), bytes.end());
    }
    return lines;
  }

  // Declared before dir_, so it is built first and destroyed last: COM stays initialised until the
  // directory has been removed.
  com::ScopedComInit com_;
  TempDir dir_;
};

TEST_F(HashTableFileTest, ExportWritesOneElementPerConnectionWithItsTagLines) {
  const std::string path = dir_.File(kGatewayHashTableFile);
  ASSERT_TRUE(ExportHashTable(path, SimulatorProject()));
  const auto entries = Entries(path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "OPC_Sim_1");
  // The first field counts from 1 and starts again for the next connection. A name without a dot,
  // such as "Counter", is repeated whole as the third field.
  EXPECT_EQ(Decoded(entries[0].tagList), (std::vector<std::string>{"1,Ch1.Dev1.Temp,Temp,4", "2,Counter,Counter,3"}));
  EXPECT_EQ(entries[1].name, "Line_Srv");  // dead connections are exported too
  EXPECT_EQ(Decoded(entries[1].tagList), (std::vector<std::string>{"1,Motor.Speed,Speed,5"}));
  const std::string bytes = ReadWholeFile(path);
  // The compared text stops before the end of the declaration, so further attributes there are
  // accepted.
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << bytes;
  EXPECT_NE(bytes.find("<Uroot>"), std::string::npos);
}

TEST_F(HashTableFileTest, ExportTwiceGivesTheSameFileAndDropsRemovedConnections) {
  const std::string path = dir_.File(kGatewayHashTableFile);
  FakeProject project = SimulatorProject();
  ASSERT_TRUE(ExportHashTable(path, project));
  const std::string first = ReadWholeFile(path);
  ASSERT_TRUE(ExportHashTable(path, project));
  // Compared byte for byte: an export that appended to the old elements or reordered them would
  // fail here.
  EXPECT_EQ(ReadWholeFile(path), first);

  // With the first connection gone, an export that merged into the old file would still show
  // "OPC_Sim_1".
  project.servers.erase(project.servers.begin());
  ASSERT_TRUE(ExportHashTable(path, project));
  const auto entries = Entries(path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Line_Srv");
}

TEST_F(HashTableFileTest, ExportReplacesAnUnreadableFile) {
  const std::string path = dir_.File(kGatewayHashTableFile);
  WriteWholeFile(path, "not xml at all");
  ASSERT_TRUE(ExportHashTable(path, SimulatorProject()));
  EXPECT_EQ(Entries(path).size(), 2u);
}

TEST_F(HashTableFileTest, ConnectionsWithTheSameProgIdShareOneElementTheLaterWins) {
  FakeProject project;
  // Both connections map to one element name. The second tag list replaces the first and is
  // numbered from 1 again, so "b" comes out as "1,b,b,3" and not as number 2 after "a".
  AddGroup(project.AddServer("Dup.1", true)).items = {{"a", "", 0, 3}};
  AddGroup(project.AddServer("Dup.1", true)).items = {{"b", "", 0, 3}};
  const std::string path = dir_.File(kGatewayHashTableFile);
  ASSERT_TRUE(ExportHashTable(path, project));
  const auto entries = Entries(path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Decoded(entries[0].tagList), (std::vector<std::string>{"1,b,b,3"}));
}

TEST_F(HashTableFileTest, ImportMergesAAndBIntoBAndC) {
  FakeProject picked;
  AddGroup(picked.AddServer("A", true)).items = {{"a.1", "", 0, 3}};
  AddGroup(picked.AddServer("B", true)).items = {{"b.new", "", 0, 4}};
  const std::string pickedPath = dir_.File(kImportProposedFile);
  ASSERT_TRUE(ExportHashTable(pickedPath, picked));

  FakeProject own;
  // B has two tag lines here and one in the picked file, which tells replacing from merging line
  // by line: after the import just "1,b.new,new,4" is left.
  AddGroup(own.AddServer("B", true)).items = {{"b.old", "", 0, 5}, {"b.old2", "", 0, 5}};
  AddGroup(own.AddServer("C", true)).items = {{"c.1", "", 0, 8}};
  const std::string receiverPath = dir_.File(kReceiverHashTableFile);
  ASSERT_TRUE(ExportHashTable(receiverPath, own));

  ASSERT_EQ(ImportHashTable(pickedPath, receiverPath), ImportResult::kMerged);
  const auto entries = Entries(receiverPath);
  ASSERT_EQ(entries.size(), 3u);
  // Elements the receiver already had keep their places, B before C, and those new to it are
  // appended, so A comes last although it was first in the picked file.
  EXPECT_EQ(entries[0].name, "B");
  EXPECT_EQ(Decoded(entries[0].tagList), (std::vector<std::string>{"1,b.new,new,4"}));
  EXPECT_EQ(entries[1].name, "C");
  EXPECT_EQ(Decoded(entries[1].tagList), (std::vector<std::string>{"1,c.1,1,8"}));
  EXPECT_EQ(entries[2].name, "A");
  EXPECT_EQ(Decoded(entries[2].tagList), (std::vector<std::string>{"1,a.1,1,3"}));
}

TEST_F(HashTableFileTest, ImportWithAMissingFileChangesAndCreatesNothing) {
  const std::string pickedPath = dir_.File("picked.tvh");
  const std::string receiverPath = dir_.File(kReceiverHashTableFile);
  // Both files are missing here and the result names the picked one, so that check comes first.
  EXPECT_EQ(ImportHashTable(pickedPath, receiverPath), ImportResult::kPickedFileMissing);
  EXPECT_FALSE(FileExists(receiverPath));

  ASSERT_TRUE(ExportHashTable(pickedPath, SimulatorProject()));
  EXPECT_EQ(ImportHashTable(pickedPath, receiverPath), ImportResult::kReceiverFileMissing);
  EXPECT_FALSE(FileExists(receiverPath));

  // A picked file without entries leaves the receiver's file as it was.
  ASSERT_FALSE(ReadHashTableAtStart(receiverPath));
  // The read above found no file and created one, so there are now bytes to compare after the
  // import.
  const std::string before = ReadWholeFile(receiverPath);
  const std::string emptyPick = dir_.File("empty.tvh");
  // Well-formed and with the element that holds the entries, so the result comes from the lack of
  // entries and not from a parse error.
  WriteWholeFile(emptyPick, "<?xml version=\"1.0\"?><Uroot><Pellow/></Uroot>");
  EXPECT_EQ(ImportHashTable(emptyPick, receiverPath), ImportResult::kNoEntries);
  EXPECT_EQ(ReadWholeFile(receiverPath), before);
}

TEST_F(HashTableFileTest, FirstStartCreatesTheRootOnlyAndLaterStartsReadTheEntries) {
  const std::string path = dir_.File(kReceiverHashTableFile);
  EXPECT_FALSE(ReadHashTableAtStart(path));
  ASSERT_TRUE(FileExists(path));
  Quern::CXmlDocument document;
  ASSERT_TRUE(document.OpenFile(path));
  EXPECT_EQ(document.GetRootNode().GetNodeName(), "Uroot");
  EXPECT_EQ(document.GetRootNode().GetChildNodes().GetNodeCount(), 0);
  document.CloseDocument();

  const auto none = ReadHashTableAtStart(path);
  // An existing file without entries gives an empty list, unlike the first call, which gave no
  // value because the file was missing.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const std::string pickedPath = dir_.File("p.tvh");
  ASSERT_TRUE(ExportHashTable(pickedPath, SimulatorProject()));
  // The receiver's file holds a bare root here, so the merge must also create the element the
  // entries go under.
  ASSERT_EQ(ImportHashTable(pickedPath, path), ImportResult::kMerged);
  const auto entries = ReadHashTableAtStart(path);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "OPC_Sim_1");
  EXPECT_EQ(Decoded((*entries)[0].tagList), (std::vector<std::string>{"1,Ch1.Dev1.Temp,Temp,4", "2,Counter,Counter,3"}));
}

}  // namespace
}  // namespace cloudlink
