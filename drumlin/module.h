// Du_REZ::CModule: what every COPCServerObject of the process shares: the server's identity
// (ProgID, CLSID), the browse delimiter, the vendor text, the tag list, the one server object and
// the write translator.
#pragma once

#include <string>

#include <windows.h>

#include "platform/com/com_ptr.h"
#include "drumlin/tag_list.h"
#include "drumlin/threading_object.h"

class COPCServer;
class COPCDataTranslator;

namespace Du_REZ {

class CModule {
 public:
  static CModule& Instance();

  void SetProgID(const std::string& progId);
  std::string ProgID();
  void SetClsid(const CLSID& clsid);
  CLSID Clsid();
  // Delimiters of 1 to 23 bytes are taken; an empty or longer one is refused (false) and the
  // old one kept: a cut delimiter would split names in the wrong places.
  bool SetDelimiter(const std::string& delimiter);
  std::string Delimiter();
  std::string Vendor();

  CTagList& Tags() { return tags_; }

  // The server object, created when there is none. Null only when creation failed.
  com::ComPtr<COPCServer> EnsureServer();
  // The server object, or null.
  com::ComPtr<COPCServer> Server();
  // Hands over the library's own reference; the library then has no server object.
  com::ComPtr<COPCServer> TakeServer();
  // How many of the library's COM objects OPC clients hold now: their connections, the groups
  // they hold, their enumerators (the library's own server object and the groups only it holds
  // not counted).
  LONG ClientReferences();

  COPCDataTranslator* EnsureTranslator();
  COPCDataTranslator* Translator();
  void DeleteTranslator();

 private:
  CModule();

  thread::CCriticalSection lock_;  // guards everything below but the tag list
  std::string progId_ = "OPC.Test_OPCServer";
  CLSID clsid_;
  std::string delimiter_ = ".";
  std::string vendor_ = "Ferrow Drumlin OPC DA 2.0 Server";
  com::ComPtr<COPCServer> server_;
  COPCDataTranslator* translator_ = nullptr;

  CTagList tags_;
};

}  // namespace Du_REZ
