// Quern::CXmlDocument: an XML document over the platform's XML DOM (MSXML through COM). Every DOM
// error stays inside: operations succeed, or return false or an empty node. Paths and texts are
// UTF-8. COM must be initialised on the calling thread.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>
#include <msxml2.h>

#include "cloudlink/xml_node.h"
#include "cloudlink/xml_nodes.h"
#include "platform/com/com_ptr.h"

namespace Quern {

class CXmlDocument {
 public:
  CXmlDocument() = default;
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // When the file exists: a fresh DOM loads it; the path becomes the current path. DTDs and
  // external entities are not processed: the files may come from anywhere.
  bool OpenFile(std::string_view path);
  // A fresh DOM with the XML declaration and a root element (prefix:rootName when a prefix is
  // given, in the namespace when one is given); the current path is emptied.
  bool CreateDocument(std::string_view rootName, std::string_view prefix = {}, std::string_view namespaceUri = {});
  // Writes the DOM as it is, to the current path or to `path` (which then becomes current).
  bool SaveFile();
  bool SaveFile(std::string_view path);
  // Writes indented XML text with a version 1.0 declaration in `encoding`.
  bool SaveIndented(std::string_view encoding);
  bool SaveIndented(std::string_view path, std::string_view encoding);
  void CloseDocument();
  CXmlNode GetRootNode() const;

  bool IsOpen() const { return static_cast<bool>(dom_); }
  const std::string& currentPath() const { return path_; }
  // The parser in use ("Msxml2.DOMDocument.6.0", ...); empty without a DOM.
  const char* parserName() const { return parserName_; }
  // The DOM itself, for checks of its settings; null without a document.
  IXMLDOMDocument2* dom() const { return dom_.get(); }

 private:
  bool CreateFreshDom();
  bool WriteIndented(const std::string& path, std::string_view encoding);

  com::ComPtr<IXMLDOMDocument2> dom_;
  std::string path_;
  const char* parserName_ = "";
};

}  // namespace Quern
