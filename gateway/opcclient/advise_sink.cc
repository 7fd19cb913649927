/*
 * Decodes the streams an OPC server sends to a group's advise sink and carries out what they say.
 * OnDataChange locks the global memory, picks the decoder by clipboard format and hands the bytes
 * to ApplyDataStream, which stores values in the items, or to ApplyWriteComplete, which only logs.
 * Items and groups are looked up by client handle for each use, so no pointer to them is kept
 * here.
 */
#include "gateway/opcclient/advise_sink.h"

#include <span>
#include <string>

#include "gateway/opcclient/core/opc_stream.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/variant_glue.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

// Registering the same name gives the same number in every process of the session, which is what
// makes a server's cfFormat comparable with ours. The numbers run from 0xC000 to 0xFFFF and so fit
// the 16 bits of a CLIPFORMAT.
CLIPFORMAT RegisterFormat(const char* name) {
  return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(text::ToWide(name).c_str()));
}

// The name of the group of `handle`; empty when it denotes no live group.
std::string GroupName(DWORD handle) {
  std::string name;
  CKGroup::WithGroup(handle, [&](CKGroup& group) { name = group.name; });
  return name;
}

// Holds the bytes of an HGLOBAL for the duration of the call; the server frees the medium.
class GlobalBytes {
 public:
  explicit GlobalBytes(HGLOBAL memory) : memory_(memory) {
    const SIZE_T size = GlobalSize(memory_);
    // Size 0 means a discarded or invalid block: nothing is locked, data_ stays null, and the
    // destructor has nothing to unlock.
    data_ = size ? static_cast<const uint8_t*>(GlobalLock(memory_)) : nullptr;
    if (data_) size_ = size;
  }
  ~GlobalBytes() {
    if (data_) GlobalUnlock(memory_);
  }
  GlobalBytes(const GlobalBytes&) = delete;
  GlobalBytes& operator=(const GlobalBytes&) = delete;
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  bool ok() const { return data_ != nullptr; }

 private:
  HGLOBAL memory_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

void ApplyDataStream(std::span<const uint8_t> bytes, core::DataStreamFormat format) {
  const std::optional<core::DataStream> stream = core::ReadDataStream(bytes, format);
  if (!stream) return;
  const core::DataStreamHeader& header = stream->header;
  // Transaction ID 0 only leaves out the completion message; the values below are applied either
  // way.
  if (header.transactionId != 0) {
    LogEvent(IDS_ASYNC10_COMPLETED, header.transactionId, static_cast<int>(header.itemCount),
             GroupName(header.clientGroupHandle).c_str(), header.status);
  }
  for (const core::StreamItemValue& entry : stream->items) {
    com::Variant value;
    // A value that does not convert is skipped alone; the entries after it are still applied.
    if (!opctext::ToVariant(entry.value, value)) continue;
    CKItem::WithItem(entry.clientHandle, [&](CKItem& item) {
      if (format == core::DataStreamFormat::kData) {
        item.SetValue(*value.get(), entry.quality);
      } else {
        // FILETIME takes the 64 bits in halves: 0x01DA000012345678 becomes low 0x12345678 and high
        // 0x01DA0000.
        FILETIME timestamp{static_cast<DWORD>(entry.timestamp), static_cast<DWORD>(entry.timestamp >> 32)};
        item.SetValueTime(*value.get(), entry.quality, timestamp);
      }
    });
  }
}

void ApplyWriteComplete(std::span<const uint8_t> bytes) {
  const std::optional<core::WriteCompleteStream> stream = core::ReadWriteCompleteStream(bytes);
  if (!stream || stream->clientGroupHandle == 0) return;
  // A handle that names no live group (removed since the write) still gets its messages, with an
  // empty group name, like an item that is gone gets an empty item ID.
  LogEvent(IDS_ASYNC10_WRITE_COMPLETED, stream->transactionId, static_cast<int>(stream->itemCount),
           GroupName(stream->clientGroupHandle).c_str(), stream->status);
  for (const core::StreamWriteResult& result : stream->items) {
    // Failure HRESULTs are negative as signed numbers: 0x80004005 is logged, while S_OK (0) and
    // S_FALSE (1) are passed over.
    if (result.error >= 0) continue;
    std::string itemId;
    CKItem::WithItem(result.clientHandle, [&](CKItem& item) { itemId = item.itemId; });
    LogEvent(IDS_ASYNC10_WRITE_ITEM_FAILED, itemId.c_str(), stream->transactionId, result.error);
  }
}

}  // namespace

const StreamFormats& GetStreamFormats() {
  static const StreamFormats formats{RegisterFormat(core::kStreamFormatData),
                                     RegisterFormat(core::kStreamFormatDataTime),
                                     RegisterFormat(core::kStreamFormatWriteComplete)};
  return formats;
}

STDMETHODIMP CKAdviseSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFromTable(iid, out);
}

STDMETHODIMP_(void) CKAdviseSink::OnDataChange(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return;
  if (!(format->tymed & TYMED_HGLOBAL) && medium->tymed != TYMED_HGLOBAL) return;
  if (!medium->hGlobal) return;
  const StreamFormats& formats = GetStreamFormats();
  // The Apply functions get a view into the locked block, not a copy, so this object has to live
  // until they return; its destructor then unlocks the block.
  GlobalBytes memory(medium->hGlobal);
  if (!memory.ok()) return;
  if (format->cfFormat == formats.data) {
    ApplyDataStream(memory.bytes(), core::DataStreamFormat::kData);
  } else if (format->cfFormat == formats.dataTime) {
    ApplyDataStream(memory.bytes(), core::DataStreamFormat::kDataTime);
  } else if (format->cfFormat == formats.writeComplete) {
    ApplyWriteComplete(memory.bytes());
  }
}

}  // namespace opcclient
