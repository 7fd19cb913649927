/*
 * Creates, loads and saves XML documents through MSXML's COM interfaces. Opening and creating both
 * begin with CreateFreshDom, which drops the old document and leaves a configured parser in dom_.
 * Saving goes either through the DOM's own save or, for indented output, through a SAX reader that
 * walks the DOM and feeds a SAX writer. The save overloads without a path write to path_, so they
 * need an earlier open or a successful save to a named file. COM must be initialised on the
 * calling thread first, since every parser comes from CoCreateInstance.
 */
#include "cloudlink/xml_document.h"

#include <vector>

#include "cloudlink/msxml_ids.h"
#include "platform/com/com_object.h"
#include "platform/com/variant.h"
#include "platform/text/text_convert.h"
#include "platform/win/replace_file.h"

namespace Quern {

namespace {

struct Parser {
  const CLSID* clsid;
  const char* name;
};

constexpr Parser kParsers[] = {
    {&msxml::kDomDocument60, "Msxml2.DOMDocument.6.0"}, {&msxml::kDomDocument30, "Msxml2.DOMDocument.3.0"},
    {&msxml::kDomDocument50, "Msxml2.DOMDocument.5.0"}, {&msxml::kDomDocument40, "Msxml2.DOMDocument.4.0"},
    {&msxml::kDomDocument26, "Msxml2.DOMDocument.2.6"}, {&msxml::kXmlDom, "Microsoft.XMLDOM"},
};

// VARIANT_TRUE is -1, not 1, so a C++ bool has to be mapped rather than copied.
com::Variant BoolVariant(bool value) {
  com::Variant v;
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Takes a reference for the variant itself, because clearing a VT_UNKNOWN variant releases one;
// the caller keeps its own. The pointer must not be null.
com::Variant UnknownVariant(IUnknown* unknown) {
  com::Variant v;
  v->vt = VT_UNKNOWN;
  v->punkVal = unknown;
  unknown->AddRef();
  return v;
}

// A directory counts as missing, and so does a path whose attributes cannot be read.
bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Hands the reader's content events on to the writer. Some writers (Wine's) do not implement
// putDocumentLocator and would end the walk with E_NOTIMPL; the locator means nothing to a writer.
class CContentRelay : public com::ComObject<ISAXContentHandler> {
 public:
  explicit CContentRelay(com::ComPtr<ISAXContentHandler> writer) : writer_(std::move(writer)) {}

  HRESULT WINAPI putDocumentLocator(ISAXLocator* locator) override {
    writer_->putDocumentLocator(locator);
    return S_OK;
  }
  // Here and in the events below the writer's HRESULT goes back to the reader, so a writer failure
  // ends the walk and makes WriteIndented return false.
  HRESULT WINAPI startDocument() override { return writer_->startDocument(); }
  HRESULT WINAPI endDocument() override { return writer_->endDocument(); }
  HRESULT WINAPI startPrefixMapping(const wchar_t* prefix, int prefixLength, const wchar_t* uri, int uriLength) override {
    return writer_->startPrefixMapping(prefix, prefixLength, uri, uriLength);
  }
  HRESULT WINAPI endPrefixMapping(const wchar_t* prefix, int prefixLength) override {
    return writer_->endPrefixMapping(prefix, prefixLength);
  }
  HRESULT WINAPI startElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                              const wchar_t* qName, int qLength, ISAXAttributes* attributes) override {
    return writer_->startElement(uri, uriLength, localName, localLength, qName, qLength, attributes);
  }
  HRESULT WINAPI endElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                            const wchar_t* qName, int qLength) override {
    return writer_->endElement(uri, uriLength, localName, localLength, qName, qLength);
  }
  HRESULT WINAPI characters(const wchar_t* chars, int length) override { return writer_->characters(chars, length); }
  HRESULT WINAPI ignorableWhitespace(const wchar_t* chars, int length) override {
    return writer_->ignorableWhitespace(chars, length);
  }
  HRESULT WINAPI processingInstruction(const wchar_t* target, int targetLength, const wchar_t* data,
                                       int dataLength) override {
    return writer_->processingInstruction(target, targetLength, data, dataLength);
  }
  HRESULT WINAPI skippedEntity(const wchar_t* name, int length) override { return writer_->skippedEntity(name, length); }

 private:
  com::ComPtr<ISAXContentHandler> writer_;
};

}  // namespace

// The old document goes first, so after a false return there is no DOM at all. path_ is left for
// the callers to set.
bool CXmlDocument::CreateFreshDom() {
  CloseDocument();
  for (const Parser& parser : kParsers) {
    com::ComPtr<IXMLDOMDocument2> dom;
    if (FAILED(CoCreateInstance(*parser.clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument2),
                                dom.put_void())) ||
        !dom)
      continue;
    // Loading must be synchronous: OpenFile reads the outcome as soon as load returns.
    dom->put_async(VARIANT_FALSE);
    // MSXML 3.0 and older default to XSLPattern, so XPath is asked for by name. The results of
    // these settings are not checked: a parser that lacks one of the properties is still used.
    dom->setProperty(com::Bstr(L"SelectionLanguage").get(), *com::Variant::FromString(L"XPath").get());
    // Safe loading: no DTD, no external entities, no validation. Older parsers without
    // ProhibitDTD still refuse to fetch anything with resolveExternals off.
    dom->setProperty(com::Bstr(L"ProhibitDTD").get(), *BoolVariant(true).get());
    dom->put_resolveExternals(VARIANT_FALSE);
    dom->put_validateOnParse(VARIANT_FALSE);
    dom->put_preserveWhiteSpace(VARIANT_FALSE);
    dom_ = std::move(dom);
    parserName_ = parser.name;
    return true;
  }
  return false;
}

bool CXmlDocument::OpenFile(std::string_view path) {
  const std::wstring widePath = text::ToWide(path);
  // Checked before CreateFreshDom, so a missing file leaves the open document and path_ as they
  // were. Past this point the old document is gone, even when the new file does not parse.
  if (!FileExists(widePath)) return false;
  if (!CreateFreshDom()) return false;
  path_.assign(path);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // Malformed XML makes load return S_FALSE, which FAILED lets through; the loaded flag catches
  // it.
  if (FAILED(dom_->load(*com::Variant::FromString(widePath).get(), &loaded)) || loaded != VARIANT_TRUE) return false;
  return true;
}

bool CXmlDocument::CreateDocument(std::string_view rootName, std::string_view prefix, std::string_view namespaceUri) {
  if (!CreateFreshDom()) return false;
  // A new document belongs to no file yet: saving without a path fails until a save with one
  // succeeds.
  path_.clear();
  com::ComPtr<IXMLDOMProcessingInstruction> declaration;
  if (FAILED(dom_->createProcessingInstruction(com::Bstr(L"xml").get(), com::Bstr(L"version=\"1.0\" ").get(),
                                               declaration.put())) ||
      !declaration)
    return false;
  com::ComPtr<IXMLDOMNode> added;
  if (FAILED(dom_->appendChild(declaration.get(), added.put()))) return false;

  std::wstring qualified = text::ToWide(rootName);
  // Prefix "p" and root name "a" give "p:a".
  if (!prefix.empty()) qualified = text::ToWide(prefix) + L":" + qualified;
  com::ComPtr<IXMLDOMNode> root;
  if (!namespaceUri.empty()) {
    // createElement cannot take a namespace, so a root that has one goes through createNode with
    // the node type in a variant.
    com::Variant kind;
    kind->vt = VT_I4;
    kind->lVal = NODE_ELEMENT;
    if (FAILED(dom_->createNode(*kind.get(), com::Bstr(qualified).get(), com::Bstr(text::ToWide(namespaceUri)).get(),
                                root.put())))
      return false;
  } else {
    com::ComPtr<IXMLDOMElement> element;
    if (FAILED(dom_->createElement(com::Bstr(qualified).get(), element.put())) || !element) return false;
    root = element.query<IXMLDOMNode>();
  }
  if (!root) return false;
  // Lets go of the declaration node before the pointer is reused as an output parameter.
  added = nullptr;
  return SUCCEEDED(dom_->appendChild(root.get(), added.put()));
}

bool CXmlDocument::SaveFile() {
  if (!dom_ || path_.empty()) return false;
  return SUCCEEDED(dom_->save(*com::Variant::FromString(text::ToWide(path_)).get()));
}

bool CXmlDocument::SaveFile(std::string_view path) {
  if (!dom_ || path.empty()) return false;
  if (FAILED(dom_->save(*com::Variant::FromString(text::ToWide(path)).get()))) return false;
  // Changed after the save succeeded, so a failed save leaves later saves aimed at the previous
  // file.
  path_.assign(path);
  return true;
}

bool CXmlDocument::SaveIndented(std::string_view encoding) {
  if (!dom_ || path_.empty()) return false;
  return WriteIndented(path_, encoding);
}

bool CXmlDocument::SaveIndented(std::string_view path, std::string_view encoding) {
  if (!dom_ || path.empty()) return false;
  if (!WriteIndented(std::string(path), encoding)) return false;
  path_.assign(path);
  return true;
}

// The whole output is built in memory first, so an encoding the writer rejects or a failed walk
// returns false before the file is touched.
bool CXmlDocument::WriteIndented(const std::string& path, std::string_view encoding) {
  // A SAX writer with indentation fed by a SAX reader walking the DOM, into a memory stream.
  com::ComPtr<IMXWriter> writer;
  com::ComPtr<ISAXXMLReader> reader;
  // Writer and reader are picked separately, 6.0 before 3.0; they may differ in version because
  // they meet through the SAX interfaces.
  for (const CLSID* clsid : {&msxml::kMxXmlWriter60, &msxml::kMxXmlWriter30}) {
    if (SUCCEEDED(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMXWriter), writer.put_void()))) break;
  }
  for (const CLSID* clsid : {&msxml::kSaxXmlReader60, &msxml::kSaxXmlReader30}) {
    if (SUCCEEDED(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ISAXXMLReader), reader.put_void())))
      break;
  }
  if (!writer || !reader) return false;
  com::ComPtr<IStream> stream;
  // TRUE makes the stream own its memory block, which is freed with the last release; no return
  // path below needs GlobalFree.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) || !stream) return false;

  // The encoding takes effect because the output is a stream; output to a string would be UTF-16
  // whatever is set here.
  if (FAILED(writer->put_encoding(com::Bstr(text::ToWide(encoding)).get())) ||
      FAILED(writer->put_indent(VARIANT_TRUE)) || FAILED(writer->put_omitXMLDeclaration(VARIANT_FALSE)) ||
      FAILED(writer->put_standalone(VARIANT_FALSE)) || FAILED(writer->put_byteOrderMark(VARIANT_FALSE)) ||
      FAILED(writer->put_output(*UnknownVariant(stream.get()).get())))
    return false;
  // The same writer object seen from its input side: events enter here and bytes leave through the
  // stream set above.
  const auto content = writer.query<ISAXContentHandler>();
  if (!content) return false;
  const auto relay = com::Make<CContentRelay>(content);
  if (FAILED(reader->putContentHandler(relay.get()))) return false;
  // Comments and CDATA sections reach the writer through the lexical handler.
  if (const auto lexical = writer.query<ISAXLexicalHandler>())
    reader->putProperty(L"http://xml.org/sax/properties/lexical-handler", *UnknownVariant(lexical.get()).get());
  // The reader accepts the DOM object itself as its source, so the document is not turned into
  // text and parsed again.
  if (FAILED(reader->parse(*UnknownVariant(dom_.get()).get()))) return false;
  // Pushes out what the writer still buffers; otherwise the size read below could fall short.
  writer->flush();

  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream.get(), &memory))) return false;
  // The length comes from the stream, since the memory block may be larger than what was written
  // to it.
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);
  const void* bytes = GlobalLock(memory);
  if (!bytes && size > 0) return false;
  // Beside the file first, then in its place: a failed write never leaves half a file.
  const bool written = win::WriteFileReplacing(text::ToWide(path), std::string_view(static_cast<const char*>(bytes), size));
  // Unlocked after the write, because the view passed to it points into the locked block.
  GlobalUnlock(memory);
  return written;
}

// path_ survives, but the saves still refuse because dom_ is null.
void CXmlDocument::CloseDocument() {
  dom_ = nullptr;
  parserName_ = "";
}

CXmlNode CXmlDocument::GetRootNode() const {
  if (!dom_) return {};
  com::ComPtr<IXMLDOMElement> root;
  // A document without a root element gives S_FALSE, which SUCCEEDED would accept, so the test is
  // for S_OK. The caller then gets an empty node, as with no document.
  if (dom_->get_documentElement(root.put()) != S_OK || !root) return {};
  return CXmlNode(root.query<IXMLDOMNode>());
}

}  // namespace Quern
