/*
 * Pins interfaces by keeping the streams that hold their marshal data, which Unpin needs to
 * release the stubs.
 */
#include "platform/com/interface_pins.h"

#include <utility>

namespace com {

bool InterfacePins::Pin(IUnknown* object, REFIID iid) {
  if (!object) return false;
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return false;
  if (FAILED(CoMarshalInterface(stream.get(), iid, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_TABLESTRONG))) {
    return false;
  }
  streams_.push_back(std::move(stream));
  return true;
}

void InterfacePins::Unpin() {
  for (ComPtr<IStream>& stream : streams_) {
    LARGE_INTEGER start{};
    // Marshalling left the position after the data, so the stream is rewound for
    // CoReleaseMarshalData to read it.
    if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) CoReleaseMarshalData(stream.get());
  }
  streams_.clear();
}

}  // namespace com
