// The plant simulator: a console program that hosts Drumlin and publishes a simulated plant as the
// OPC DA 2.0 server "Ferrow.PlantSimulator". It is the plant's OPC server in our tests and demo.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "drumlin/drumlin.h"
#include "platform/text/text_convert.h"
#include "drumlin/host/drumlin_library.h"
#include "tools/plantsim/options.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/plant_model.h"

namespace plantsim {
namespace {

using drumlin_host::CDrumlinLibrary;

HANDLE g_stop = nullptr;  // manual-reset: set by whatever ends the run
std::mutex g_output_lock;

// One line of UTF-8 on stdout, flushed at once so a reading process sees it.
void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ValueText(const VARIANT* value) {
  if (!value) return "(null)";
  VARIANT text;
  VariantInit(&text);
  std::string result;
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(value), VARIANT_ALPHABOOL, VT_BSTR))) {
    result = text::ToNarrow(std::wstring_view(text.bstrVal, SysStringLen(text.bstrVal)));
  } else {
    result = "(type " + std::to_string(value->vt) + ")";
  }
  VariantClear(&text);
  return result;
}

// Client writes, reported by Drumlin on its write-report thread.
class CWriteLogger : public COPCReceiveData {
 public:
  void OnWriteValue(const char* name, DWORD handle, const FILETIME*, const VARIANT* value, WORD quality) override {
    char quality_text[16];
    std::snprintf(quality_text, sizeof quality_text, "0x%02X", quality);
    PrintLine(std::string("WRITE ") + (name ? name : "") + " = " + ValueText(value) + " (handle " +
              std::to_string(handle) + ", quality " + quality_text + ")");
  }
  void OnReserved1(DWORD) override {}
  void LogMessage(int, const char*, ...) override {}
  void OnReserved3(DWORD, DWORD) override {}
};

CWriteLogger g_logger;  // outlives every report: the write-report thread lives as long as the process

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(g_stop);
  return TRUE;
}

// Ends the run on a key in the console, or when a piped standard input closes. Standard input
// that is a file or a device (NUL) ends nothing.
DWORD WINAPI WatchInput(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
    for (;;) {
      INPUT_RECORD record;
      DWORD read = 0;
      if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return 0;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
        SetEvent(g_stop);
        return 0;
      }
    }
  }
  if (input && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_PIPE) {
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    SetEvent(g_stop);
  }
  return 0;
}

bool LoadTags(const Options& options, std::vector<SimTag>* tags) {
  if (options.tagFile.empty()) {
    *tags = CPlantModel::BuiltInTags();
    return true;
  }
  std::ifstream file(options.tagFile.c_str(), std::ios::binary);
  if (!file) {
    PrintLine("cannot open tag file " + text::ToNarrow(options.tagFile));
    return false;
  }
  std::stringstream content;
  content << file.rdbuf();
  std::string error;
  if (!CPlantModel::ParseTagFile(content.str(), tags, &error)) {
    PrintLine("tag file " + text::ToNarrow(options.tagFile) + ": " + error);
    return false;
  }
  return true;
}

// What the pushes into Drumlin cost this host, for the closing line.
struct PushCost {
  unsigned long long values = 0;
  LONGLONG ticks = 0;
};

void Push(COPCServerObject* server, const CPlantModel& model, unsigned long tick, PushCost* cost) {
  for (size_t i = 0; i < model.tags().size(); ++i) {
    VARIANT value = model.ValueAt(i, tick);
    if (value.vt != VT_EMPTY) {
      LARGE_INTEGER before, after;
      QueryPerformanceCounter(&before);
      server->UpdateTagByName(model.tags()[i].name.c_str(), server->GetNullTimestamp(), server->GetQualityGood(),
                              &value);
      QueryPerformanceCounter(&after);
      cost->ticks += after.QuadPart - before.QuadPart;
      ++cost->values;
    }
    VariantClear(&value);
  }
}

// Started by COM for a client: run while clients hold any object of the server (a connection, a
// group, an enumerator: Drumlin counts them all). The count is polled, so a client that came and
// went between two polls is never seen: the rule is therefore "no client reference for a few
// seconds", counted from the start too (COM starts us because a client is waiting, and it
// connects within a second or so).
class CEmbeddingWatch {
 public:
  CEmbeddingWatch(const CDrumlinLibrary& library, ULONGLONG idleMs)
      : library_(library), idle_ms_(idleMs), idle_since_(GetTickCount64()) {}
  bool ShouldEnd() {
    const LONG references = library_.ClientReferences();
    if (references != last_references_) {
      PrintLine("CLIENT REFERENCES " + std::to_string(references));
      last_references_ = references;
    }
    if (references < 0) return false;  // a library without the count: only the limit ends us
    const ULONGLONG now = GetTickCount64();
    if (references > 0) {
      idle_since_ = now;
      return false;
    }
    return now - idle_since_ > idle_ms_;
  }

 private:
  const CDrumlinLibrary& library_;
  const ULONGLONG idle_ms_;
  ULONGLONG idle_since_;
  LONG last_references_ = 0;
};

int Run(const Options& options) {
  std::vector<SimTag> tags;
  if (!options.registerServer && !options.unregisterServer && !LoadTags(options, &tags)) return 2;

  static CDrumlinLibrary library;
  const char* error = nullptr;
  if (!library.Load(&error)) {
    PrintLine(error);
    return 3;
  }
  COPCServerObject* server = library.Create();
  if (!server) {
    PrintLine("Failed create COPCServerObject");
    return 3;
  }
  if (options.progId.empty() != options.clsid.empty()) {
    PrintLine("/progid and /clsid go together");
    library.Destroy(server);
    return 2;
  }
  CLSID clsid = kClsid;
  if (!options.clsid.empty()) CLSIDFromString(options.clsid.c_str(), &clsid);
  server->SetProgID(options.progId.empty() ? kProgID : text::ToNarrow(options.progId).c_str());
  server->SetCLSID(clsid);
  server->SetBrowseDelimiter("\\");

  if (options.registerServer || options.unregisterServer) {
    const int result = options.registerServer ? server->RegisterServer() : server->UnregisterServer();
    const DWORD cause = GetLastError();
    PrintLine(std::string(options.registerServer ? "RegisterServer" : "UnregisterServer") +
              (result == 0 ? ": done" : ": failed, error " + std::to_string(cause)));
    library.Destroy(server);
    return result == 0 ? 0 : 1;
  }

  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    PrintLine("COM initialisation failed");
    library.Destroy(server);
    return 4;
  }
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  CloseHandle(CreateThread(nullptr, 0, &WatchInput, nullptr, 0, nullptr));

  server->SetDataReceiver(&g_logger);
  if (server->StartServer(OPC_STATUS_RUNNING)) PrintLine("warning: registering the class object failed");
  CPlantModel model(std::move(tags));
  for (const SimTag& tag : model.tags()) server->AddTag(tag.name.c_str(), tag.type, tag.readOnly);
  unsigned long tick = 0;
  PushCost cost;
  Push(server, model, tick, &cost);
  PrintLine("READY " + std::to_string(model.tags().size()) + " tags, rate " + std::to_string(options.rateMs) +
            " ms" + (options.embedding ? ", started by COM" : ""));

  CEmbeddingWatch embedding(library, options.idleMs);
  const ULONGLONG start = GetTickCount64();
  ULONGLONG next_tick = start + options.rateMs;
  const char* reason = "stopped";
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (options.timeLimitS > 0 && now - start >= options.timeLimitS * 1000ULL) {
      reason = "time limit reached";
      break;
    }
    if (options.embedding && embedding.ShouldEnd()) {
      reason = "no client left";
      break;
    }
    DWORD wait = next_tick > now ? static_cast<DWORD>(next_tick - now) : 0;
    if (options.embedding && wait > 200) wait = 200;
    if (WaitForSingleObject(g_stop, wait) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= next_tick) {
      Push(server, model, ++tick, &cost);
      next_tick += options.rateMs;
      if (next_tick < GetTickCount64()) next_tick = GetTickCount64() + options.rateMs;  // fell behind
    }
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  char figures[128];
  std::snprintf(figures, sizeof figures, " (pushed %llu values, %.3f us per value)", cost.values,
                cost.values ? 1e6 * static_cast<double>(cost.ticks) / static_cast<double>(frequency.QuadPart) /
                                  static_cast<double>(cost.values)
                            : 0.0);
  PrintLine(std::string("STOPPING: ") + reason + figures);
  server->StopServer();
  library.Destroy(server);
  CoUninitialize();
  return 0;
}

}  // namespace
}  // namespace plantsim

int wmain(int argc, wchar_t** argv) {
  plantsim::Options options;
  std::wstring error;
  if (!plantsim::ParseOptions(argc - 1, argv + 1, &options, &error)) {
    std::fprintf(stderr, "%s\n%s", text::ToNarrow(error).c_str(), plantsim::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(plantsim::kUsage, stdout);
    return 0;
  }
  return plantsim::Run(options);
}
