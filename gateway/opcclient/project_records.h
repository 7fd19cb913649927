// Conversion between the records (CKServer, CKGroup, CKItem) and the plain configuration that the
// project file and the clipboard codecs read and write (gateway/opcclient/core/project_config.h).
// Only configuration travels; live state (values, handles, connection state) never does.
#pragma once

#include <memory>
#include <string>

#include "gateway/opcclient/core/project_config.h"

namespace opcclient {

class CKDocument;
class CKServer;
class CKGroup;
class CKItem;

core::ItemConfig ItemConfigOf(const CKItem& item);
core::GroupConfig GroupConfigOf(const CKGroup& group);    // items in list order
core::ServerConfig ServerConfigOf(const CKServer& server);  // groups front first
core::ProjectConfig ProjectConfigOf(const CKDocument& document);  // servers front first

// New records from configuration. Texts that are not UTF-8 (project files of older gateway
// versions, which stored the ANSI code page) are converted from the ANSI code page.
std::unique_ptr<CKItem> ItemFromConfig(CKGroup* group, const core::ItemConfig& config);
// The group with its items appended in order (reported to the item count).
std::unique_ptr<CKGroup> GroupFromConfig(CKServer* server, const core::GroupConfig& config);
// The server with its groups in list order (groups[0] at the front).
std::unique_ptr<CKServer> ServerFromConfig(CKDocument* document, const core::ServerConfig& config);

// UTF-8 for text read from a file or the clipboard.
std::string TextFromFile(const std::string& text);

}  // namespace opcclient
