/*
 * Keeps tag lists in an XML file, one element per server connection under "Pellow". Export clears
 * the file and rebuilds it from the project; import copies the entries of a picked file over those
 * of the receiver's file; the start-up reading returns them as a list. Export works in two rounds,
 * saving and closing the cleared file before it opens it again to fill it.
 */
#include "cloudlink/hash_table_file.h"

#include <algorithm>

#include <windows.h>

#include "cloudlink/core/tag_line.h"
#include "cloudlink/xml_document.h"
#include "cloudlink/xml_nodes.h"
#include "platform/text/text_convert.h"

namespace cloudlink {

namespace {

constexpr const char* kRoot = "Uroot";
constexpr const char* kPellow = "Pellow";
constexpr const char* kEncoding = "UTF-8";

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(text::ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateEmptyFile(const std::string& path) {
  Quern::CXmlDocument document;
  const bool saved = document.CreateDocument(kRoot) && document.SaveIndented(path, kEncoding);
  document.CloseDocument();
  return saved;
}

// The element children of "Pellow" under the root, in document order.
std::vector<HashTableEntry> ReadEntries(const std::string& path) {
  std::vector<HashTableEntry> entries;
  Quern::CXmlDocument document;
  // A file that cannot be opened looks the same to callers as one without entries.
  if (!document.OpenFile(path)) return entries;
  const Quern::CXmlNode pellow = document.GetRootNode().GetChildNode(kPellow, false);
  const Quern::CXmlNodes children = pellow.GetChildNodes();
  for (long i = 0, n = children.GetNodeCount(); i < n; ++i) {
    const Quern::CXmlNode child = children.GetNodeAt(i);
    DOMNodeType type = NODE_INVALID;
    // Text and comment nodes can be children too, but do not stand for a connection.
    if (child.IsEmpty() || FAILED(child.dom()->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    entries.push_back({child.GetNodeName(), child.GetNodeText()});
  }
  document.CloseDocument();
  return entries;
}

}  // namespace

bool ExportHashTable(const std::string& path, const IProjectView& project) {
  Quern::CXmlDocument document;
  // Start from the file without its "Pellow" element; a file that does not load (or is missing)
  // is started afresh, since the export rewrites all of it anyway.
  bool cleared = false;
  if (FileExists(path) && document.OpenFile(path) && !document.GetRootNode().IsEmpty()) {
    document.GetRootNode().GetChildNode(kPellow, true).RemoveNode();
    cleared = document.SaveIndented(kEncoding);
  }
  document.CloseDocument();
  if (!cleared && !CreateEmptyFile(path)) return false;

  if (!document.OpenFile(path)) return false;
  bool complete = true;
  project.ForEachServer([&](const IServerView& server) {
    Quern::CXmlNode element =
        document.GetRootNode().GetChildNode(kPellow, true).GetChildNode(ElementNameOf(server.ProgId()), true);
    if (!element.SetNodeText(BuildTagList(server))) complete = false;
    // Saved after each server, so the lists written so far are on disk if a later one fails. A
    // failure only marks the result; the remaining servers are still tried.
    if (!document.SaveIndented(kEncoding)) complete = false;
  });
  document.CloseDocument();
  return complete;
}

ImportResult ImportHashTable(const std::string& pickedPath, const std::string& receiverPath) {
  if (!FileExists(pickedPath)) return ImportResult::kPickedFileMissing;
  // Read before the receiver's file is looked at, so an empty picked file gives kNoEntries even
  // when the receiver's file is missing.
  const std::vector<HashTableEntry> entries = ReadEntries(pickedPath);
  if (entries.empty()) return ImportResult::kNoEntries;
  if (!FileExists(receiverPath)) return ImportResult::kReceiverFileMissing;

  Quern::CXmlDocument document;
  if (!document.OpenFile(receiverPath) || document.GetRootNode().IsEmpty()) return ImportResult::kFailed;
  bool complete = true;
  for (const HashTableEntry& entry : entries) {
    Quern::CXmlNode element = document.GetRootNode().GetChildNode(kPellow, true).GetChildNode(entry.name, true);
    // The text was trimmed when read, so white space is put round it again. A failed entry does
    // not stop the others, and the file is still saved, so kFailed can leave a partly merged file.
    if (!element.SetNodeText("\r\t" + entry.tagList + "\r\t\t")) complete = false;
  }
  if (!document.SaveIndented(kEncoding)) complete = false;
  document.CloseDocument();
  return complete ? ImportResult::kMerged : ImportResult::kFailed;
}

std::optional<std::vector<HashTableEntry>> ReadHashTableAtStart(const std::string& path) {
  if (!FileExists(path)) {
    CreateEmptyFile(path);
    return std::nullopt;
  }
  std::vector<HashTableEntry> entries = ReadEntries(path);
  // Brings the names into the form the export writes, "OPC.Sim.1" becoming "OPC_Sim_1"; only the
  // returned list changes, not the file.
  for (HashTableEntry& entry : entries) std::replace(entry.name.begin(), entry.name.end(), '.', '_');
  return entries;
}

}  // namespace cloudlink
