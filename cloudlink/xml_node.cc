#include "cloudlink/xml_node.h"

#include <cwctype>

#include "cloudlink/msxml_ids.h"
#include "cloudlink/xml_nodes.h"
#include "platform/com/variant.h"
#include "platform/text/text_convert.h"

namespace Quern {

namespace {

std::wstring_view TrimWide(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return text;
}

// The local name of an element node; empty for every other kind of node.
std::wstring LocalNameOf(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  if (FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT) return {};
  com::Bstr name;
  if (node->get_baseName(name.put()) != S_OK) return {};
  return name.str();
}

// An XML element name without a namespace prefix: a letter, "_" or any non-ASCII character first,
// then also digits, "." and "-". Checked here because not every DOM refuses bad names, and a bad
// name would make the whole file unreadable.
bool IsElementName(std::wstring_view name) {
  if (name.empty()) return false;
  auto isStart = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c >= 0x80; };
  if (!isStart(name.front())) return false;
  for (wchar_t c : name.substr(1))
    if (!isStart(c) && !(c >= L'0' && c <= L'9') && c != L'.' && c != L'-') return false;
  return true;
}

}  // namespace

CXmlNode CXmlNode::GetChildNode(std::string_view name, bool create) const {
  if (!node_) return {};
  const std::wstring wanted = text::ToWide(name);
  // The children are compared one by one rather than through an XPath query built from the name:
  // a name is outside input (a server's progId, an element of an imported file).
  com::ComPtr<IXMLDOMNode> child;
  node_->get_firstChild(child.put());
  while (child) {
    if (LocalNameOf(child.get()) == wanted) return CXmlNode(child);
    com::ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.put());
    child = std::move(next);
  }
  if (!create || !IsElementName(wanted)) return {};
  com::ComPtr<IXMLDOMDocument> document;
  if (node_->get_ownerDocument(document.put()) != S_OK || !document) return {};
  com::ComPtr<IXMLDOMElement> element;
  if (FAILED(document->createElement(com::Bstr(wanted).get(), element.put())) || !element) return {};
  com::ComPtr<IXMLDOMNode> added;
  if (FAILED(node_->appendChild(element.get(), added.put())) || !added) return {};
  return CXmlNode(std::move(added));
}

CXmlNodes CXmlNode::GetChildNodes() const {
  if (!node_) return {};
  com::ComPtr<IXMLDOMNodeList> list;
  if (FAILED(node_->get_childNodes(list.put()))) return {};
  return CXmlNodes(std::move(list));
}

std::string CXmlNode::GetNodeName() const {
  if (!node_) return {};
  com::Bstr name;
  if (FAILED(node_->get_nodeName(name.put()))) return {};
  return text::ToNarrow(name.str());
}

std::string CXmlNode::GetNodeText() const {
  if (!node_) return {};
  com::Bstr value;
  if (FAILED(node_->get_text(value.put()))) return {};
  const std::wstring whole = value.str();
  return text::ToNarrow(TrimWide(whole));
}

bool CXmlNode::SetNodeText(std::string_view value) {
  if (!node_) return false;
  return SUCCEEDED(node_->put_text(com::Bstr(text::ToWide(value)).get()));
}

bool CXmlNode::RemoveNode() {
  if (!node_) return false;
  com::ComPtr<IXMLDOMNode> parent;
  if (node_->get_parentNode(parent.put()) != S_OK || !parent) return false;
  com::ComPtr<IXMLDOMNode> removed;
  return SUCCEEDED(parent->removeChild(node_.get(), removed.put()));
}

}  // namespace Quern
