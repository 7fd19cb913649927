/*
 * Keeps the process-wide identity settings, the server object and the write translator behind one
 * lock. Settings are handed out as copies and the server as a counted pointer, so both stay usable
 * after the lock is released. The translator is a bare pointer owned here, valid only until
 * DeleteTranslator.
 */
#include "drumlin/module.h"

#include <algorithm>

#include "platform/com/server_lifetime.h"
#include "drumlin/data_translator.h"
#include "drumlin/opc_server.h"

namespace Du_REZ {
namespace {
constexpr size_t kMaxDelimiterBytes = 23;
// {4EA2713D-CA07-11D4-BEF5-00002120DB5E}
constexpr CLSID kDefaultClsid = {0x4EA2713D, 0xCA07, 0x11D4, {0xBE, 0xF5, 0x00, 0x00, 0x21, 0x20, 0xDB, 0x5E}};
}  // namespace

CModule& CModule::Instance() {
  static CModule module;
  return module;
}

CModule::CModule() : clsid_(kDefaultClsid) {}

void CModule::SetProgID(const std::string& progId) {
  thread::CCritSectLocker lock(lock_);
  progId_ = progId;
}

std::string CModule::ProgID() {
  thread::CCritSectLocker lock(lock_);
  return progId_;
}

void CModule::SetClsid(const CLSID& clsid) {
  thread::CCritSectLocker lock(lock_);
  clsid_ = clsid;
}

CLSID CModule::Clsid() {
  thread::CCritSectLocker lock(lock_);
  return clsid_;
}

// The limit counts bytes, not characters: 23 are accepted, 24 refused. A refusal leaves the
// earlier delimiter in force.
bool CModule::SetDelimiter(const std::string& delimiter) {
  if (delimiter.empty() || delimiter.size() > kMaxDelimiterBytes) return false;
  thread::CCritSectLocker lock(lock_);
  delimiter_ = delimiter;
  return true;
}

std::string CModule::Delimiter() {
  thread::CCritSectLocker lock(lock_);
  return delimiter_;
}

std::string CModule::Vendor() {
  thread::CCritSectLocker lock(lock_);
  return vendor_;
}

// Creation happens under the lock, so concurrent callers share one server. A failed creation
// yields null, and the next call tries again.
com::ComPtr<COPCServer> CModule::EnsureServer() {
  thread::CCritSectLocker lock(lock_);
  if (!server_) {
    try {
      server_ = com::Make<COPCServer>();
    } catch (...) {
      server_ = nullptr;
    }
  }
  return server_;
}

com::ComPtr<COPCServer> CModule::Server() {
  thread::CCritSectLocker lock(lock_);
  return server_;
}

// Hands the module's own reference to the caller, so the final release can run outside the lock. A
// later EnsureServer makes a new server.
com::ComPtr<COPCServer> CModule::TakeServer() {
  thread::CCritSectLocker lock(lock_);
  return std::move(server_);
}

LONG CModule::ClientReferences() {
  // Server() has released the lock by the time the object is asked.
  if (com::ComPtr<COPCServer> server = Server()) return server->ClientHeldObjects();
  // No server object of ours: whatever still lives is held by clients.
  return std::max<LONG>(0, com::ServerLifetime::Count());
}

COPCDataTranslator* CModule::EnsureTranslator() {
  thread::CCritSectLocker lock(lock_);
  // Null when memory is short, so callers must check the result.
  if (!translator_) translator_ = new (std::nothrow) COPCDataTranslator();
  return translator_;
}

COPCDataTranslator* CModule::Translator() {
  thread::CCritSectLocker lock(lock_);
  return translator_;
}

void CModule::DeleteTranslator() {
  COPCDataTranslator* translator = nullptr;
  {
    thread::CCritSectLocker lock(lock_);
    translator = translator_;
    translator_ = nullptr;
  }
  // Deleted outside the lock because the destructor runs Shutdown, which must not hold up users of
  // the module. Translator() already answers null here, but pointers fetched earlier dangle from
  // now on.
  delete translator;
}

}  // namespace Du_REZ
