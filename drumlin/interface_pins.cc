/*
 * Makes a throwaway object for each kind of short-lived interface and hands it to pins_, which
 * does the marshalling. Pin drops its own references to these samples on return, so what stays is
 * whatever pins_ keeps until Unpin. The factory is the exception: it is the caller's real object.
 */
#include "drumlin/interface_pins.h"

#include <olectl.h>

#include <string>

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

void CInterfacePins::Pin(IClassFactory* factory) {
  if (pinned_) return;
  // Set before the work, so a Pin that failed halfway is not repeated until Unpin clears the flag;
  // pins made before the failure stay.
  pinned_ = true;
  try {
    pins_.Pin(factory, IID_IClassFactory);
    com::ComPtr<CPinnedContainer> container = com::Make<CPinnedContainer>();
    pins_.Pin(container->GetUnknown(), IID_IConnectionPointContainer);
    com::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()))) {
      pins_.Pin(point.get(), IID_IConnectionPoint);
      com::ComPtr<IEnumConnections> connections;
      if (SUCCEEDED(point->EnumConnections(connections.put()))) pins_.Pin(connections.get(), IID_IEnumConnections);
    }
    com::ComPtr<IEnumConnectionPoints> points;
    if (SUCCEEDED(container->EnumConnectionPoints(points.put()))) pins_.Pin(points.get(), IID_IEnumConnectionPoints);
    // An empty list is enough, as the pin concerns the interface and not the contents.
    com::ComPtr<com::EnumString> strings = com::Make<com::EnumString>(std::vector<std::wstring>{});
    pins_.Pin(strings->GetUnknown(), IID_IEnumString);
    com::ComPtr<com::EnumUnknown> unknowns = com::Make<com::EnumUnknown>(std::vector<com::ComPtr<IUnknown>>{});
    pins_.Pin(unknowns->GetUnknown(), IID_IEnumUnknown);
  } catch (...) {
    // Without memory for a pin the server still works, only without this protection.
  }
}

void CInterfacePins::Unpin() {
  pins_.Unpin();
  pinned_ = false;
}

}  // namespace Du_REZ
