// The OPC DA 1.0 data streams that a group's IDataObject delivers to the gateway's advise sink in
// global memory, parsed into plain records. Layouts (little-endian) of the OPC DA 1.0 standard:
//
//   group header (data formats), 20 bytes:   size, item count, client group handle,
//                                            transaction ID, status (HRESULT)
//   item header "OPCSTMFORMATDATA", 12 bytes at 20 + 12 i:
//                                            client item handle, value offset, quality, reserved
//   item header "OPCSTMFORMATDATATIME", 20 bytes at 20 + 20 i:
//                                            the same, then the time stamp (FILETIME)
//   value at its offset: a 16-byte VARIANT (type u16, three reserved u16, 8 data bytes), then for a
//     string its character count (u32) and count + 1 UTF-16 characters (a count of 0 has none);
//     for an array a 24-byte descriptor (dimensions u16, features u16, element size u32, locks
//     u32, data pointer u32, first bound: element count u32, lower bound i32), one more 8-byte
//     bound for two dimensions, then the element data.
//   write-complete header, 16 bytes:          item count, client group handle, transaction ID,
//                                            status
//   write-complete item, 8 bytes at 16 + 8 i: client item handle, error (HRESULT)
//
// The stream comes from another process, so every offset, count and size is checked against the
// bytes that are there. An item whose header or value cannot be read whole, or whose value is of
// a kind that cannot travel in a stream (pointers, references, arrays of other element types,
// more than two dimensions, an element size that does not match the type), is skipped; the other
// items still arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/opctext/variant_value.h"

namespace opcclient::core {

inline constexpr const char* kStreamFormatData = "OPCSTMFORMATDATA";
inline constexpr const char* kStreamFormatDataTime = "OPCSTMFORMATDATATIME";
inline constexpr const char* kStreamFormatWriteComplete = "OPCSTMFORMATWRITECOMPLETE";

enum class DataStreamFormat { kData, kDataTime };

struct DataStreamHeader {
  uint32_t totalSize = 0;
  uint32_t itemCount = 0;
  uint32_t clientGroupHandle = 0;
  uint32_t transactionId = 0;
  int32_t status = 0;
};

struct StreamItemValue {
  uint32_t clientHandle = 0;
  uint16_t quality = 0;
  bool hasTimestamp = false;  // true for every item of "OPCSTMFORMATDATATIME"
  uint64_t timestamp = 0;     // FILETIME, UTC
  opctext::VariantValue value;
};

struct DataStream {
  DataStreamHeader header;
  std::vector<StreamItemValue> items;  // in stream order, skipped items left out
  uint64_t skippedItems = 0;
};

struct StreamWriteResult {
  uint32_t clientHandle = 0;
  int32_t error = 0;
};

struct WriteCompleteStream {
  uint32_t itemCount = 0;
  uint32_t clientGroupHandle = 0;
  uint32_t transactionId = 0;
  int32_t status = 0;
  std::vector<StreamWriteResult> items;  // the item headers that are there, in order
};

// Nothing when the stream is too short for its group header.
std::optional<DataStream> ReadDataStream(std::span<const uint8_t> bytes, DataStreamFormat format);
std::optional<WriteCompleteStream> ReadWriteCompleteStream(std::span<const uint8_t> bytes);

}  // namespace opcclient::core
