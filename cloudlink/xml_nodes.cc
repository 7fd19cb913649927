/*
 * Reads a DOM node list by count and index; without a list it behaves as an empty one.
 */
#include "cloudlink/xml_nodes.h"

#include "cloudlink/msxml_ids.h"

namespace Quern {

long CXmlNodes::GetNodeCount() const {
  long count = 0;
  if (!list_ || FAILED(list_->get_length(&count))) return 0;
  return count;
}

CXmlNode CXmlNodes::GetNodeAt(long index) const {
  if (!list_ || index < 0) return {};
  com::ComPtr<IXMLDOMNode> node;
  // An index past the end gives S_FALSE, which SUCCEEDED would accept.
  if (list_->get_item(index, node.put()) != S_OK) return {};
  return CXmlNode(std::move(node));
}

}  // namespace Quern
