// The receiver's binding to Drumlin: the library loaded from the program's folder, its one server
// object with the receiver's identity, the publisher the tag store pushes into, and
// DemoDataReceiver, which hands OPC clients' writes to the tag store.
//
// Threads: Start, Stop and the publisher run on the UI thread (the thread that applies data
// messages). DemoDataReceiver::OnWriteValue runs on Drumlin's write-report thread.
// Lock order: DemoDataReceiver's target lock, then the tag store's lock (RecordClientWrite).
#pragma once

#include <mutex>
#include <string>

#include <windows.h>
#include <oaidl.h>

#include "drumlin/drumlin.h"
#include "drumlin/host/drumlin_library.h"
#include "receiver/tagstore/core/tag_store.h"

namespace tagstore {

// The receiver's OPC server: ProgID "Tavish".
struct ServerIdentity {
  std::string progId;
  CLSID clsid;
};
extern const ServerIdentity kTavishIdentity;

inline constexpr const char* kLoadFailedText = "Failed load Drumlin.dll";
inline constexpr const char* kCreateFailedText = "Failed create COPCServerObject\nMaybe failed load Drumlin.dll";

// Pushes into a Drumlin server object; refuses everything until it has one.
class CDrumlinPublisher : public ITagPublisher {
 public:
  void SetServer(COPCServerObject* server) { server_ = server; }
  bool AddTag(const std::string& itemName, std::uint16_t canonicalType) override;
  // Drumlin stamps the time (the null timestamp).
  bool Push(const std::string& itemName, const TagValue& value, std::uint16_t quality) override;

 private:
  COPCServerObject* server_ = nullptr;  // UI thread
};

class DemoDataReceiver : public COPCReceiveData {
 public:
  DemoDataReceiver() = default;
  // Where writes go; null drops them (set null before the store goes away).
  void SetTarget(CTagStore* store);

  void OnWriteValue(const char* name, DWORD handle, const FILETIME* timestamp, const VARIANT* value,
                    WORD quality) override;
  void OnReserved1(DWORD) override {}
  void LogMessage(int level, const char* format, ...) override;
  void OnReserved3(DWORD, DWORD) override {}

 private:
  std::mutex mutex_;            // guards target_: set on the UI thread, used on the write-report thread
  CTagStore* target_ = nullptr;
};

class CDrumlinBinding {
 public:
  CDrumlinBinding() = default;
  CDrumlinBinding(const CDrumlinBinding&) = delete;
  CDrumlinBinding& operator=(const CDrumlinBinding&) = delete;
  ~CDrumlinBinding() { Stop(); }

  // The publisher to build the tag store with; it pushes once Start has succeeded.
  ITagPublisher& publisher() { return publisher_; }

  // Loads Drumlin from the program's folder, creates the server object, gives it `identity`,
  // registers it, routes client writes to `store` and starts it. COM must be initialised on this
  // thread (multithreaded apartment) until Stop. On failure returns false with the message the
  // program shows before it ends (kLoadFailedText or kCreateFailedText).
  bool Start(CTagStore* store, const ServerIdentity& identity, std::string* failure);
  // Writes reported from now on are dropped; then the server stops, is unregistered and destroyed.
  void Stop();

  COPCServerObject* server() const { return server_; }

 private:
  drumlin_host::CDrumlinLibrary library_;
  COPCServerObject* server_ = nullptr;
  CDrumlinPublisher publisher_;
  DemoDataReceiver receiver_;
};

}  // namespace tagstore
