// COPCServerObjectImpl: the host's handle on Drumlin (see drumlin.h). Its only state is the
// cookie of the class-object registration; everything else it acts on is process-wide
// (Du_REZ::CModule), shared by every object the host creates.
#pragma once

#include "idl/opcda.h"  // before drumlin.h: it brings OPCSERVERSTATE
#include "drumlin/drumlin.h"
#include "drumlin/interface_pins.h"

class COPCServerObjectImpl : public COPCServerObject {
 public:
  void SetProgID(const char* progId) override;
  void SetCLSID(const GUID& clsid) override;
  int RegisterServer() override;
  int UnregisterServer() override;
  bool StartServer(OPCSERVERSTATE state) override;
  bool StopServer() override;
  void SetServerState(OPCSERVERSTATE state) override;
  void SetBrowseDelimiter(const char* delimiter) override;
  DWORD AddTag(const char* name, VARTYPE canonicalType, bool readOnly) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const double* values, ULONG count) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const float* values, ULONG count) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const long* values, ULONG count) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, double value) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, float value) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, long value) override;
  bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const VARIANT* value) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const double* values, ULONG count) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const float* values, ULONG count) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const long* values, ULONG count) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, double value) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, float value) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, long value) override;
  bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const VARIANT* value) override;
  void SetDataReceiver(COPCReceiveData* receiver) override;
  WORD GetQualityGood() override { return 0xC0; }
  WORD GetQualityBad() override { return 0; }
  FILETIME GetNullTimestamp() override { return FILETIME{0, 0}; }
  // Ends the write translator (the exported destroy function does not run this).
  ~COPCServerObjectImpl() override;

 private:
  DWORD cookie_ = 0;  // of the class-object registration; 0 while not registered
  Du_REZ::CInterfacePins pins_;  // while registered
};

// The export bodies, also used by in-process tests.
COPCServerObject* DrumlinCreateServerObject();
int DrumlinDestroyServerObject(COPCServerObject* object);
LONG DrumlinClientReferences();
