// Drumlin: the OPC DA 2.0 server library, as a host sees it.
//
// This is the only header a host includes. The host loads Drumlin.dll at run time
// (LoadLibrary + GetProcAddress on the two plain C exports below), creates one
// COPCServerObject, gives it the server's identity, registers and starts it, declares its tags
// and pushes values; OPC clients then connect through COM. Client writes come back through the
// host's COPCReceiveData::OnWriteValue, on Drumlin's own write-report thread.
//
// Strings that cross this boundary are UTF-8. No exception crosses it: failures are results.
//
// The slot order of both classes is part of the binary contract; never reorder, insert or
// remove a virtual function. Host and library are built with the same compiler (mingw-w64 g++).
//
// Usual order of calls:
//   CreateNewOPCServerObject; SetProgID, SetCLSID, SetBrowseDelimiter; RegisterServer;
//   SetDataReceiver; StartServer(OPC_STATUS_RUNNING); AddTag per tag; Update... per value;
//   StopServer, UnregisterServer, DestroyOPCServerObject.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The OPC server state, as the OPC DA standard numbers it. A source that also includes the OPC
// interface definitions ("idl/opcda.h") includes them before this header.
#ifndef __opcda_h__
#ifndef DRUMLIN_OPCSERVERSTATE_DEFINED
#define DRUMLIN_OPCSERVERSTATE_DEFINED
typedef enum tagOPCSERVERSTATE {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED,
  OPC_STATUS_NOCONFIG,
  OPC_STATUS_SUSPENDED,
  OPC_STATUS_TEST
} OPCSERVERSTATE;
#endif
#endif

// Implemented by the host. Drumlin calls only OnWriteValue, once per value an OPC client wrote,
// on its write-report thread, in the order the writes arrived. The pointers are valid only for
// the duration of the call.
class COPCReceiveData {
 public:
  virtual void OnWriteValue(const char* name, DWORD handle, const FILETIME* timestamp,
                            const VARIANT* value, WORD quality) = 0;
  virtual void OnReserved1(DWORD) = 0;
  // level -1 debug, 0 log, 1 warning, 2 error.
  virtual void LogMessage(int level, const char* format, ...) = 0;
  virtual void OnReserved3(DWORD, DWORD) = 0;

 protected:
  ~COPCReceiveData() = default;
};

class COPCServerObject {
 public:
  virtual void SetProgID(const char* progId) = 0;                                        // 0
  virtual void SetCLSID(const GUID& clsid) = 0;                                          // 1
  // Writes the COM and OPC registry entries naming this process's executable. 0 or -1
  // (Win32 error left as the last error).
  virtual int RegisterServer() = 0;                                                      // 2
  virtual int UnregisterServer() = 0;                                                    // 3
  // True when registering the class object failed; the server object exists either way.
  virtual bool StartServer(OPCSERVERSTATE state) = 0;                                    // 4
  // True when revoking the class object failed. Clients receive ShutdownRequest first.
  virtual bool StopServer() = 0;                                                         // 5
  virtual void SetServerState(OPCSERVERSTATE state) = 0;                                 // 6
  virtual void SetBrowseDelimiter(const char* delimiter) = 0;                            // 7
  // The tag handle, or 0xFFFFFFFF when a tag of that name exists already.
  virtual DWORD AddTag(const char* name, VARTYPE canonicalType, bool readOnly) = 0;      // 8
  // Arrays: false when values is null (a count of 0 pushes an empty array).
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 const double* values, ULONG count) = 0;                 // 9
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 const float* values, ULONG count) = 0;                  // 10
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 const long* values, ULONG count) = 0;                   // 11
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 double value) = 0;                                      // 12
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 float value) = 0;                                       // 13
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 long value) = 0;                                        // 14
  virtual bool UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality,
                                 const VARIANT* value) = 0;                              // 15
  // By name: false when no tag of that name was added (names are case-sensitive).
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               const double* values, ULONG count) = 0;                   // 16
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               const float* values, ULONG count) = 0;                    // 17
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               const long* values, ULONG count) = 0;                     // 18
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               double value) = 0;                                        // 19
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               float value) = 0;                                         // 20
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               long value) = 0;                                          // 21
  virtual bool UpdateTagByName(const char* name, FILETIME timestamp, WORD quality,
                               const VARIANT* value) = 0;                                // 22
  virtual void SetDataReceiver(COPCReceiveData* receiver) = 0;                           // 23
  virtual WORD GetQualityGood() = 0;                                                     // 24: 0xC0
  virtual WORD GetQualityBad() = 0;                                                      // 25: 0
  // The all-zero timestamp: passed to an update, it asks Drumlin to stamp the current time.
  virtual FILETIME GetNullTimestamp() = 0;                                               // 26
  virtual ~COPCServerObject() {}                                                         // 27
};

// The exports, by their plain names.
extern "C" {
typedef COPCServerObject* (*PFN_CreateNewOPCServerObject)();
typedef int (*PFN_DestroyOPCServerObject)(COPCServerObject* object);
// An optional export for hosts started by COM ("-Embedding"): how many of the library's COM
// objects OPC clients hold right now (their server connections, groups, enumerators; 0 when
// none). Such a host ends when this has dropped back to 0 after a client came.
typedef LONG (*PFN_GetOPCClientReferences)();
}

#define DRUMLIN_DLL_NAME L"Drumlin.dll"
#define DRUMLIN_CREATE_EXPORT "CreateNewOPCServerObject"
#define DRUMLIN_DESTROY_EXPORT "DestroyOPCServerObject"
#define DRUMLIN_CLIENT_REFERENCES_EXPORT "GetOPCClientReferences"
