// The tag hash-table file: the gateway's export, the receiver's import-merge and its start-up
// reading. The menu commands around them (dialogs, message boxes) belong to the programs.
// Paths are UTF-8; COM must be initialised on the calling thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloudlink/core/project_view.h"

namespace cloudlink {

inline constexpr const char* kGatewayHashTableFile = "TavishExHitb.tvh";
inline constexpr const char* kReceiverHashTableFile = "TavishInHitb.tvh";
inline constexpr const char* kImportProposedFile = "TavishTagInfo.tvh";
inline constexpr const char* kImportFilter = "Tavish tag file(*.tvh)|*.tvh*";
inline constexpr const char* kExportDoneText = "成功到倒出散列信息文件 TavishExHitb.tvh ";
inline constexpr const char* kHashTableMissingText = "未找到散列信息表文件，正在创建中!!!";
inline constexpr const char* kImportRestartQuestion = "重新运行应用程序，导入的散列信息才能生效，\r需要退出应用程序吗？";

// One element under "Pellow": a server connection's element name and its tag list.
struct HashTableEntry {
  std::string name;
  std::string tagList;  // as read: white space trimmed at both ends
};

// Rewrites the gateway's file at `path` with one element per server connection (in list order,
// alive or not). Returns false when the file could not be written completely; the caller then
// must not report success.
bool ExportHashTable(const std::string& path, const IProjectView& project);

enum class ImportResult {
  kMerged,               // the receiver's file now holds the picked file's entries
  kPickedFileMissing,    // "未找到散列信息表文件，正在创建中!!!"
  kReceiverFileMissing,  // the same text; nothing is created
  kNoEntries,            // the picked file holds nothing to import: no message
  kFailed,               // a file could not be read or written
};

// Merges the entries of the picked file into the receiver's file: entries of the same name are
// replaced, the others kept.
ImportResult ImportHashTable(const std::string& pickedPath, const std::string& receiverPath);

// The receiver's reading at start. Nothing when the file did not exist (it is created with the
// root only, and there is nothing to build); otherwise its entries in document order (none when
// it cannot be read).
std::optional<std::vector<HashTableEntry>> ReadHashTableAtStart(const std::string& path);

}  // namespace cloudlink
