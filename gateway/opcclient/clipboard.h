// The clipboard forms of servers, groups and items ("TolmanOpcClientServer",
// "TolmanOpcClientGroup", "TolmanOpcClientItem"): global memory blocks in the byte layout of
// gateway/opcclient/core/clipboard_records.h. No class identifier, unit or decimal digits travel.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include <windows.h>

namespace opcclient {

class CKDocument;
class CKServer;
class CKGroup;
class CKItem;

struct ClipboardFormats {
  UINT server;
  UINT group;
  UINT items;
};
// Registered with the system on first use.
const ClipboardFormats& GetClipboardFormats();

// Copy: empties the clipboard and puts the record there. False when the clipboard cannot be had.
bool CopyServerToClipboard(HWND owner, const CKServer& server);
bool CopyGroupToClipboard(HWND owner, const CKGroup& group);
bool CopyItemsToClipboard(HWND owner, std::span<CKItem* const> items);

bool ClipboardHasServer();
bool ClipboardHasGroup();
bool ClipboardHasItems();

// Paste: new records (not listed anywhere yet) built from the clipboard. When the data is missing
// or damaged nothing is built and the clipboard is emptied.
std::unique_ptr<CKServer> ServerFromClipboard(HWND owner, CKDocument* document);
std::unique_ptr<CKGroup> GroupFromClipboard(HWND owner, CKServer* server);
bool ItemsFromClipboard(HWND owner, CKGroup* group, std::vector<std::unique_ptr<CKItem>>& items);

}  // namespace opcclient
