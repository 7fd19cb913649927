// Quern::CXmlNodes: the ordered child nodes of one node, shared like CXmlNode.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "cloudlink/xml_node.h"
#include "platform/com/com_ptr.h"

namespace Quern {

class CXmlNodes {
 public:
  CXmlNodes() = default;
  explicit CXmlNodes(com::ComPtr<IXMLDOMNodeList> list) : list_(std::move(list)) {}

  long GetNodeCount() const;
  // Index from 0; an empty node outside the list.
  CXmlNode GetNodeAt(long index) const;

 private:
  com::ComPtr<IXMLDOMNodeList> list_;
};

}  // namespace Quern
