/*
 * Connects the tag store to a Drumlin server object in both directions. Values go out through
 * CDrumlinPublisher, which turns each one into a VARIANT and updates the tag by name. Client
 * writes come back through DemoDataReceiver, which turns them into text for the store.
 * CDrumlinBinding makes these connections in Start and undoes them in Stop.
 */
#include "receiver/tagstore/drumlin_binding.h"

#include <cstdarg>
#include <cstdio>

#include "receiver/tagstore/variant_conversion.h"

namespace tagstore {

// COM clients find the server by this ProgID or CLSID, so changing either cuts off clients
// configured with the old one.
const ServerIdentity kTavishIdentity = {
    "Tavish", {0x4EA2713D, 0xCA06, 0x11D4, {0xBE, 0xF5, 0x00, 0x00, 0x21, 0x20, 0xDB, 0x8E}}};

bool CDrumlinPublisher::AddTag(const std::string& itemName, std::uint16_t canonicalType) {
  if (!server_) return false;
  // The server answers 0xFFFFFFFF instead of a handle when it does not add the tag.
  return server_->AddTag(itemName.c_str(), canonicalType, false) != 0xFFFFFFFFu;
}

bool CDrumlinPublisher::Push(const std::string& itemName, const TagValue& value, std::uint16_t quality) {
  if (!server_) return false;
  VARIANT variant;
  VariantInit(&variant);
  // A failed conversion leaves the variant VT_EMPTY, so this early return has nothing to free.
  if (!TagValueToVariant(value, &variant)) return false;
  const bool pushed = server_->UpdateTagByName(itemName.c_str(), server_->GetNullTimestamp(), quality, &variant);
  VariantClear(&variant);
  return pushed;
}

void DemoDataReceiver::SetTarget(CTagStore* store) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = store;
}

void DemoDataReceiver::OnWriteValue(const char* name, DWORD, const FILETIME*, const VARIANT* value, WORD) {
  if (!name || !value) return;
  // Converted before the lock is taken, so the mutex covers just the target check and the store
  // call.
  const std::string text = ClientWriteText(*value);
  // Held while the store records, so that SetTarget(nullptr) returns only when no write is in flight.
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_) target_->RecordClientWrite(name, text);
}

void DemoDataReceiver::LogMessage(int level, const char* format, ...) {
  const char* prefix = level == -1 ? "DBG:\t" : level == 0 ? "LOG:\t" : level == 1 ? "WAR:\t" : level == 2 ? "ERR:\t" : "";
  std::fputs(prefix, stdout);
  if (!format) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

bool CDrumlinBinding::Start(CTagStore* store, const ServerIdentity& identity, std::string* failure) {
  const char* error = nullptr;
  if (!library_.Load(&error)) {
    *failure = kLoadFailedText;
    return false;
  }
  server_ = library_.Create();
  if (!server_) {
    *failure = kCreateFailedText;
    return false;
  }
  server_->SetProgID(identity.progId.c_str());
  server_->SetCLSID(identity.clsid);
  server_->SetBrowseDelimiter("\\");
  server_->RegisterServer();  // a user without rights to the registry still serves running clients
  // The target is set before the receiver is attached and the server started, so the first
  // reported write already finds the store.
  receiver_.SetTarget(store);
  server_->SetDataReceiver(&receiver_);
  server_->StartServer(OPC_STATUS_RUNNING);
  publisher_.SetServer(server_);
  return true;
}

void CDrumlinBinding::Stop() {
  receiver_.SetTarget(nullptr);
  if (!server_) return;
  // Later pushes are refused instead of reaching the object destroyed below. Clearing server_ at
  // the end lets the destructor call Stop again without effect.
  publisher_.SetServer(nullptr);
  server_->StopServer();
  server_->UnregisterServer();
  library_.Destroy(server_);
  server_ = nullptr;
}

}  // namespace tagstore
