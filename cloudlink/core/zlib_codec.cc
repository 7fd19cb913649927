/*
 * Wraps zlib's streaming calls for whole messages in memory. Both directions run the same loop:
 * refill the input when it is used up, let zlib fill one fixed chunk, append what came out, and go
 * on until zlib reports the end of the stream. Any other outcome empties the output and sets the
 * error, so callers do not see partial data.
 */
#include "cloudlink/core/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace cloudlink {

namespace {

constexpr std::size_t kChunk = 32768;

}  // namespace

CompressResult CompressText(std::string_view text, int level) {
  CompressResult result;
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) {
    result.error = "deflateInit failed while compressing.";
    return result;
  }
  // zlib counts in uInt; feed the text in slices so very long texts are not cut short.
  const auto* next = reinterpret_cast<const Bytef*>(text.data());
  std::size_t left = text.size();
  unsigned char chunk[kChunk];
  int rc = Z_OK;
  do {
    if (stream.avail_in == 0 && left > 0) {
      const auto slice = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = slice;
      next += slice;
      left -= slice;
    }
    // Once the last slice is handed over `left` stays 0, so later calls pass Z_FINISH again, as
    // zlib requires until Z_STREAM_END. Empty text starts with Z_FINISH and still gives a valid
    // stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = chunk;
    stream.avail_out = kChunk;
    rc = deflate(&stream, flush);
    if (rc == Z_STREAM_ERROR) break;
    result.bytes.insert(result.bytes.end(), chunk, chunk + (kChunk - stream.avail_out));
  } while (rc != Z_STREAM_END);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    result.bytes.clear();
    result.error = "deflate failed while compressing.";
    return result;
  }
  result.ok = true;
  return result;
}

DecompressResult DecompressText(const Bytes& bytes, std::size_t maxBytes) {
  DecompressResult result;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    result.error = "inflateInit failed while decompressing.";
    return result;
  }
  const Bytef* next = bytes.data();
  std::size_t left = bytes.size();
  unsigned char chunk[kChunk];
  int rc = Z_OK;
  for (;;) {
    if (stream.avail_in == 0 && left > 0) {
      const auto slice = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = slice;
      next += slice;
      left -= slice;
    }
    stream.next_out = chunk;
    stream.avail_out = kChunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = kChunk - stream.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) break;  // data error, memory, or no progress (truncated)
    // Tested before the append, so the text never grows past the limit. With maxBytes 40000 a
    // first chunk of 32768 fits, and a second passes with 7232 bytes but not with 7233.
    if (result.text.size() + produced > maxBytes) {
      // `rc` may be Z_STREAM_END here, which would count as success below.
      rc = Z_BUF_ERROR;
      result.error = "inflated message too large.";
      break;
    }
    result.text.append(reinterpret_cast<const char*>(chunk), produced);
    if (rc == Z_STREAM_END) break;
    if (produced == 0 && stream.avail_in == 0 && left == 0) {
      rc = Z_BUF_ERROR;  // the stream ends before its end mark
      break;
    }
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    result.text.clear();
    if (result.error.empty()) result.error = "inflate failed while decompressing.";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace cloudlink
