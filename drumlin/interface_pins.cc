#include "drumlin/interface_pins.h"

#include <olectl.h>

#include <string>
#include <utility>

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/enumerator.h"

namespace Du_REZ {
namespace {

// A container with one point, as the server's and the groups' are, holding no server process.
class CPinnedContainer : public com::ComObject<com::ConnectionPointContainer> {
 public:
  CPinnedContainer() { AddConnectionPoint(IID_IPropertyNotifySink); }
};

}  // namespace

void CInterfacePins::Marshal(IUnknown* object, REFIID iid) {
  if (!object) return;
  com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return;
  if (FAILED(CoMarshalInterface(stream.get(), iid, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_TABLESTRONG))) return;
  streams_.push_back(std::move(stream));
}

void CInterfacePins::Pin(IClassFactory* factory) {
  if (pinned_) return;
  pinned_ = true;
  try {
    Marshal(factory, IID_IClassFactory);
    com::ComPtr<CPinnedContainer> container = com::Make<CPinnedContainer>();
    Marshal(container->GetUnknown(), IID_IConnectionPointContainer);
    com::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()))) {
      Marshal(point.get(), IID_IConnectionPoint);
      com::ComPtr<IEnumConnections> connections;
      if (SUCCEEDED(point->EnumConnections(connections.put()))) Marshal(connections.get(), IID_IEnumConnections);
    }
    com::ComPtr<IEnumConnectionPoints> points;
    if (SUCCEEDED(container->EnumConnectionPoints(points.put()))) Marshal(points.get(), IID_IEnumConnectionPoints);
    com::ComPtr<com::EnumString> strings = com::Make<com::EnumString>(std::vector<std::wstring>{});
    Marshal(strings->GetUnknown(), IID_IEnumString);
    com::ComPtr<com::EnumUnknown> unknowns = com::Make<com::EnumUnknown>(std::vector<com::ComPtr<IUnknown>>{});
    Marshal(unknowns->GetUnknown(), IID_IEnumUnknown);
  } catch (...) {
    // Without memory for a pin the server still works, only without this protection.
  }
}

void CInterfacePins::Unpin() {
  for (com::ComPtr<IStream>& stream : streams_) {
    LARGE_INTEGER start{};
    if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) CoReleaseMarshalData(stream.get());
  }
  streams_.clear();
  pinned_ = false;
}

}  // namespace Du_REZ
