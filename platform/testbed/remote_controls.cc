/*
 * Reads and drives list views, tree views and status bars of another process by sending them their
 * ordinary window messages. Where a message carries a pointer, the data is first written into
 * memory allocated in the control's process, the message is sent, and the answer is copied back;
 * messages that carry only numbers or handles go straight through. QueryText serves calls that
 * return text, QueryStruct those that return a field such as an image index. A failed allocation
 * or copy shows up as an empty text or as the preset field value, not as an error.
 */
#include "platform/testbed/remote_controls.h"

#include <cstring>

#include "platform/text/text_convert.h"

namespace testbed {
namespace {

constexpr int kTextCapacity = 1024;  // characters

// A block of memory in the process that owns `window`, freed with the object.
class RemoteBlock {
 public:
  // Opening the process or allocating in it may fail; address_ then stays null, and valid() must
  // be checked before at(), Write or Read is used.
  RemoteBlock(HWND window, size_t size) : size_(size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  // The memory is freed through the process handle, so the handle is closed last. MEM_RELEASE
  // requires a size of 0 and frees the whole block.
  ~RemoteBlock() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  bool valid() const { return address_ != nullptr; }
  // The result is an address in the control's process: it may be sent in a message or a structure,
  // but not dereferenced here.
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return WriteProcessMemory(process_, at(offset), data, size, nullptr) != FALSE;
  }
  bool Read(size_t offset, void* data, size_t size) const {
    return ReadProcessMemory(process_, at(offset), data, size, nullptr) != FALSE;
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

// Sends `message` with a structure placed in the control's process, followed by a text buffer
// whose address `setText` writes into the structure; returns the buffer's text.
template <class Struct, class SetText>
std::string QueryText(HWND control, UINT message, WPARAM wParam, Struct item, SetText setText) {
  // The structure lies at offset 0 and the text right behind it. The structure is copied byte for
  // byte, pointer fields included, so its layout must be the same in both processes.
  RemoteBlock block(control, sizeof(Struct) + kTextCapacity * sizeof(wchar_t));
  if (!block.valid()) return {};
  // Must come before the first Write: it changes our local copy, which is then copied across with
  // the remote buffer address in it.
  setText(item, reinterpret_cast<wchar_t*>(block.at(sizeof(Struct))));
  // With an empty string in the buffer beforehand, a control that writes no text yields an empty
  // result.
  const wchar_t empty = 0;
  if (!block.Write(0, &item, sizeof item) || !block.Write(sizeof(Struct), &empty, sizeof empty)) return {};
  // SendMessageW returns only after the control has handled the message, so the block can be read
  // next and freed on return.
  SendMessageW(control, message, wParam, reinterpret_cast<LPARAM>(block.at(0)));
  std::wstring text(kTextCapacity, L'\0');
  if (!block.Read(sizeof(Struct), text.data(), kTextCapacity * sizeof(wchar_t))) return {};
  // Cuts at the terminator: "Ch1" leaves 3 of the 1024 characters. The bound keeps the search
  // inside the buffer if no terminator is there.
  text.resize(wcsnlen(text.c_str(), kTextCapacity));
  return text::ToNarrow(text);
}

// Sends `message` with `item` placed in the control's process and returns the structure as the
// control left it.
template <class Struct>
Struct QueryStruct(HWND control, UINT message, WPARAM wParam, Struct item) {
  RemoteBlock block(control, sizeof(Struct));
  // On failure the caller gets back what it passed in, so a value preset in `item` marks a missing
  // answer.
  if (!block.valid() || !block.Write(0, &item, sizeof item)) return item;
  SendMessageW(control, message, wParam, reinterpret_cast<LPARAM>(block.at(0)));
  block.Read(0, &item, sizeof item);
  return item;
}

struct FindState {
  // Compared exactly, including case.
  const wchar_t* className;
  // Matching windows still to be skipped before the wanted one.
  int remaining;
  HWND found = nullptr;
};

BOOL CALLBACK FindChild(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<FindState*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  // The count drops only for windows of the right class, as && skips the decrement otherwise. With
  // index 1, the first match sees 1 and leaves 0; the second sees 0 and is taken. Returning FALSE
  // then ends the enumeration.
  if (std::wcscmp(name, state->className) == 0 && state->remaining-- == 0) {
    state->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindDescendant(HWND parent, const wchar_t* className, int index) {
  // EnumChildWindows walks every descendant, depth first.
  FindState state{className, index};
  EnumChildWindows(parent, &FindChild, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

int ListRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::string ListCell(HWND list, int row, int column) {
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = kTextCapacity;
  // This message takes the row in wParam and the column from iSubItem, so neither iItem nor a mask
  // is set.
  return QueryText(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), item,
                   [](LVITEMW& entry, wchar_t* buffer) { entry.pszText = buffer; });
}

std::vector<std::vector<std::string>> ListRows(HWND list, int columns) {
  std::vector<std::vector<std::string>> rows;
  // The count is taken once and each cell is a separate exchange with the other process, so the
  // rows are consistent only while the list does not change.
  const int count = ListRowCount(list);
  for (int row = 0; row < count; ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < columns; ++column) cells.push_back(ListCell(list, row, column));
    rows.push_back(std::move(cells));
  }
  return rows;
}

int ListImage(HWND list, int row) {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  // Stays -1 when the structure could not be placed or the control fills in no image.
  item.iImage = -1;
  return QueryStruct(list, LVM_GETITEMW, 0, item).iImage;
}

std::string ListColumnText(HWND list, int column) {
  LVCOLUMNW entry{};
  entry.mask = LVCF_TEXT;
  entry.cchTextMax = kTextCapacity;
  return QueryText(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), entry,
                   [](LVCOLUMNW& value, wchar_t* buffer) { value.pszText = buffer; });
}

std::string StatusPaneText(HWND statusBar, int pane) {
  // SB_GETTEXTW takes a bare buffer pointer instead of a structure, so QueryText does not fit and
  // the text starts at offset 0.
  RemoteBlock block(statusBar, kTextCapacity * sizeof(wchar_t));
  if (!block.valid()) return {};
  const wchar_t empty = 0;
  block.Write(0, &empty, sizeof empty);
  SendMessageW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(block.at(0)));
  std::wstring text(kTextCapacity, L'\0');
  if (!block.Read(0, text.data(), kTextCapacity * sizeof(wchar_t))) return {};
  text.resize(wcsnlen(text.c_str(), kTextCapacity));
  return text::ToNarrow(text);
}

int TreeImage(HWND tree, HTREEITEM row) {
  TVITEMW item{};
  item.mask = TVIF_IMAGE | TVIF_HANDLE;
  item.hItem = row;
  item.iImage = -1;
  return QueryStruct(tree, TVM_GETITEMW, 0, item).iImage;
}

HTREEITEM TreeChild(HWND tree, HTREEITEM parent) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT, reinterpret_cast<LPARAM>(parent)));
}

HTREEITEM TreeNextSibling(HWND tree, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
}

std::string TreeText(HWND tree, HTREEITEM row) {
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_HANDLE;
  item.hItem = row;
  item.cchTextMax = kTextCapacity;
  return QueryText(tree, TVM_GETITEMW, 0, item, [](TVITEMW& entry, wchar_t* buffer) { entry.pszText = buffer; });
}

// Goes down one level per text: {"A", "B"} scans the roots for "A", then the children of that row
// for "B". The first of equal siblings wins, without going back to try another. Nothing is
// expanded, so only rows already in the tree are found. An empty path gives null.
HTREEITEM FindTreeRow(HWND tree, const std::vector<std::string>& path) {
  HTREEITEM parent = nullptr;
  for (const std::string& text : path) {
    HTREEITEM row = TreeChild(tree, parent);
    while (row && TreeText(tree, row) != text) row = TreeNextSibling(tree, row);
    if (!row) return nullptr;
    parent = row;
  }
  return parent;
}

bool SelectTreeRow(HWND tree, HTREEITEM item) {
  return SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
}

}  // namespace testbed
