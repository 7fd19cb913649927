// Quern::CXmlNode: one node of an XML document, or none. Copies refer to the same DOM node, which
// stays alive as long as any copy does. Every failure is quiet: false, an empty node, empty text.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>
#include <msxml2.h>

#include "platform/com/com_ptr.h"

namespace Quern {

class CXmlNodes;

class CXmlNode {
 public:
  CXmlNode() = default;
  explicit CXmlNode(com::ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}

  bool IsEmpty() const { return !node_; }

  // The first child element whose local name is `name`; with `create`, a new element of that
  // name appended as the last child when there is none.
  CXmlNode GetChildNode(std::string_view name, bool create) const;
  // The node's child nodes in document order.
  CXmlNodes GetChildNodes() const;
  std::string GetNodeName() const;
  // The text of the node and its descendants, white space removed at both ends.
  std::string GetNodeText() const;
  // Replaces the node's content by one text node.
  bool SetNodeText(std::string_view text);
  // Removes the node from its parent.
  bool RemoveNode();

  IXMLDOMNode* dom() const { return node_.get(); }

 private:
  com::ComPtr<IXMLDOMNode> node_;
};

}  // namespace Quern
