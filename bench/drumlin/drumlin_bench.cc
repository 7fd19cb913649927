// Drumlin throughput: N tags (10,000) pushed every 100 ms into 1, 4 and 16 groups that each hold
// all of them. Prints, per group count, the values per second delivered to OnDataChange
// in-process and across processes (the plant simulator as host, this program as one client), and
// the host's cost per pushed value. Bounded in time; stops by itself.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "drumlin/class_factory.h"
#include "drumlin/server_object_impl.h"
#include "platform/testbed/child_process.h"
#include "tools/plantsim/plant_identity.h"

namespace {

struct Options {
  unsigned tags = 10000;
  unsigned seconds = 3;
  unsigned rateMs = 100;
  std::vector<unsigned> groups = {1, 4, 16};
  bool inProcess = true;
  bool crossProcess = true;
};

class CountingSink : public com::ComObject<IOPCDataCallback> {
 public:
  STDMETHODIMP OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                            HRESULT*) override {
    values += count;
    return S_OK;
  }
  STDMETHODIMP OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                              HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
  STDMETHODIMP OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
  std::atomic<unsigned long long> values{0};
};

std::wstring TagName(unsigned i) {
  wchar_t name[32];
  swprintf(name, 32, L"Bench\\Tag%05u", i);
  return name;
}

double Seconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Groups of one client, each with every tag and a counting sink.
class GroupSet {
 public:
  GroupSet(IOPCServer* server, unsigned groups, unsigned tags, unsigned rateMs) : server_(server) {
    std::vector<std::wstring> names;
    for (unsigned i = 0; i < tags; ++i) names.push_back(TagName(i));
    std::vector<OPCITEMDEF> defs(tags);
    for (unsigned i = 0; i < tags; ++i) {
      defs[i].szAccessPath = const_cast<wchar_t*>(L"");
      defs[i].szItemID = const_cast<wchar_t*>(names[i].c_str());
      defs[i].bActive = TRUE;
      defs[i].hClient = i;
    }
    sink_ = com::Make<CountingSink>();
    for (unsigned g = 0; g < groups; ++g) {
      const std::wstring name = L"bench" + std::to_wstring(g);
      OPCHANDLE handle = 0;
      DWORD revised = 0;
      com::ComPtr<IOPCItemMgt> items;
      if (FAILED(server->AddGroup(name.c_str(), TRUE, rateMs, g, nullptr, nullptr, 0, &handle, &revised,
                                  IID_IOPCItemMgt, reinterpret_cast<IUnknown**>(items.put())))) {
        std::printf("AddGroup failed\n");
        continue;
      }
      com::TaskMem<OPCITEMRESULT> results;
      com::TaskMem<HRESULT> errors;
      if (FAILED(items->AddItems(tags, defs.data(), results.put(), errors.put()))) std::printf("AddItems failed\n");
      com::ComPtr<IConnectionPointContainer> container = items.query<IConnectionPointContainer>();
      com::ComPtr<IConnectionPoint> point;
      DWORD cookie = 0;
      if (container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, point.put())))
        point->Advise(sink_.get(), &cookie);
      groups_.push_back(Group{items, point, cookie, handle});
    }
  }
  ~GroupSet() {
    for (Group& group : groups_) {
      if (group.point) group.point->Unadvise(group.cookie);
      group.point = nullptr;
      group.items = nullptr;
      server_->RemoveGroup(group.handle, TRUE);
    }
  }
  unsigned long long Delivered() const { return sink_->values; }

 private:
  struct Group {
    com::ComPtr<IOPCItemMgt> items;
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie;
    OPCHANDLE handle;
  };
  IOPCServer* server_;
  com::ComPtr<CountingSink> sink_;
  std::vector<Group> groups_;
};

void RunInProcess(const Options& options) {
  std::printf("in-process: %u tags pushed every %u ms (host pushes by name, as Harlin does)\n", options.tags,
              options.rateMs);
  COPCServerObject* object = DrumlinCreateServerObject();
  object->SetBrowseDelimiter("\\");
  object->SetDataReceiver(nullptr);
  std::vector<std::string> names;
  for (unsigned i = 0; i < options.tags; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bench\\Tag%05u", i);
    names.push_back(name);
    object->AddTag(name, VT_R8, false);
  }
  com::ComPtr<IOPCServer> server;
  Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server.put_void());
  unsigned long long tick = 0;
  for (unsigned groups : options.groups) {
    GroupSet set(server.get(), groups, options.tags, options.rateMs);
    LONGLONG push_ticks = 0;
    unsigned long long pushed = 0;
    unsigned long long delivered_at_start = 0;
    const ULONGLONG warmup_end = GetTickCount64() + 1000;
    ULONGLONG measure_end = 0;
    LONGLONG measure_start = 0;
    for (;;) {
      const ULONGLONG cycle_start = GetTickCount64();
      if (measure_end == 0 && cycle_start >= warmup_end) {
        delivered_at_start = set.Delivered();
        measure_start = Now();
        measure_end = cycle_start + options.seconds * 1000ULL;
        pushed = 0;
        push_ticks = 0;
      }
      if (measure_end != 0 && cycle_start >= measure_end) break;
      ++tick;
      const LONGLONG before = Now();
      for (unsigned i = 0; i < options.tags; ++i) {
        VARIANT v;
        v.vt = VT_R8;
        v.dblVal = static_cast<double>(tick) + i * 1e-6;
        object->UpdateTagByName(names[i].c_str(), object->GetNullTimestamp(), 0xC0, &v);
      }
      push_ticks += Now() - before;
      pushed += options.tags;
      const ULONGLONG spent = GetTickCount64() - cycle_start;
      if (spent < options.rateMs) Sleep(static_cast<DWORD>(options.rateMs - spent));
    }
    const double elapsed = Seconds(Now() - measure_start);
    const double delivered = static_cast<double>(set.Delivered() - delivered_at_start);
    std::printf("  %2u group(s): %10.0f values/s delivered to OnDataChange (offered %10.0f/s), "
                "host push %.3f us per value\n",
                groups, delivered / elapsed, static_cast<double>(pushed) * groups / elapsed,
                pushed ? 1e6 * Seconds(push_ticks) / static_cast<double>(pushed) : 0.0);
    std::fflush(stdout);
  }
  server = nullptr;
  object->StopServer();
  DrumlinDestroyServerObject(object);
}

void RunCrossProcess(const Options& options) {
  std::printf("across processes: the plant simulator hosts %u tags pushed every %u ms, one client\n",
              options.tags, options.rateMs);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring tag_file = std::wstring(temp) + L"drumlin_bench_tags.txt";
  {
    std::ofstream file(tag_file.c_str(), std::ios::binary | std::ios::trunc);
    for (unsigned i = 0; i < options.tags; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "Bench\\Tag%05u;R8;rw;sine\n", i);
      file << line;
    }
  }
  // Warm-up and measurement per group count, plus slack for group set-up.
  const unsigned limit = static_cast<unsigned>(options.groups.size()) * (options.seconds + 10) + 20;
  testbed::ChildProcess plant;
  const std::wstring arguments = L"/rate:" + std::to_wstring(options.rateMs) + L" /time:" + std::to_wstring(limit) +
                                 L" /tags:\"" + tag_file + L"\"";
  if (!plant.Start(testbed::WindowsPath(PLANTSIM_EXE), arguments) ||
      !plant.WaitForLineStartingWith("READY", 60000)) {
    std::printf("  the plant simulator did not start\n");
    return;
  }
  {
    com::ComPtr<IOPCServer> server;
    if (FAILED(CoCreateInstance(plantsim::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.put_void()))) {
      std::printf("  cannot connect to the plant simulator\n");
      return;
    }
    for (unsigned groups : options.groups) {
      GroupSet set(server.get(), groups, options.tags, options.rateMs);
      Sleep(2000);  // the initial values and the first cycles
      const unsigned long long start_count = set.Delivered();
      const LONGLONG start = Now();
      Sleep(options.seconds * 1000);
      const double elapsed = Seconds(Now() - start);
      const double delivered = static_cast<double>(set.Delivered() - start_count);
      std::printf("  %2u group(s): %10.0f values/s delivered to OnDataChange (offered %10.0f/s)\n", groups,
                  delivered / elapsed, 1000.0 / options.rateMs * options.tags * groups);
      std::fflush(stdout);
    }
  }
  plant.Stop(60000);
  for (const std::string& line : plant.Lines()) {
    if (line.rfind("STOPPING", 0) == 0) std::printf("  plant simulator: %s\n", line.c_str());
  }
  DeleteFileW(tag_file.c_str());
}

bool ParseList(const char* text, std::vector<unsigned>* out) {
  out->clear();
  std::string s = text;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const unsigned long value = std::strtoul(part.c_str(), nullptr, 10);
    if (value == 0 || value > 64) return false;
    out->push_back(static_cast<unsigned>(value));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--tags" && has_value) {
      options.tags = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--seconds" && has_value) {
      options.seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--rate" && has_value) {
      options.rateMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--groups" && has_value) {
      if (!ParseList(argv[++i], &options.groups)) options.tags = 0;
    } else if (arg == "--in-process") {
      options.crossProcess = false;
    } else if (arg == "--cross-process") {
      options.inProcess = false;
    } else {
      options.tags = 0;
    }
  }
  if (options.tags == 0 || options.tags > 99999 || options.seconds == 0 || options.seconds > 60 ||
      options.rateMs < 100 || options.rateMs > 10000) {
    std::fprintf(stderr,
                 "usage: drumlin_bench [--tags 1..99999] [--seconds 1..60] [--rate 100..10000] "
                 "[--groups 1,4,16] [--in-process | --cross-process]\n");
    return 2;
  }
  com::ScopedComInit com;
  if (options.inProcess) RunInProcess(options);
  if (options.crossProcess) RunCrossProcess(options);
  return 0;
}
