// Drumlin throughput: N tags pushed by the host into 1, 4 and 16 groups that each hold all of
// them, in two modes:
//  - offered 10 Hz (default): 10,000 tags pushed every 100 ms, the load of a busy receiver;
//  - flat out (--flat-out): 50,000 tags pushed as fast as the host can, so that what reaches
//    OnDataChange shows the delivery ceiling (a cycle sends each changed item once, so with 10,000
//    tags no more than 100,000 values per group and second could ever be delivered).
// Prints, per group count, the values per second delivered to OnDataChange in-process and across
// processes (the plant simulator as host, this program as its one client), and the host's cost per
// pushed value, each beside its goal or the figure measured before Drumlin's distribution was
// reworked. Bounded in time; stops by itself.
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
  unsigned tags = 0;  // 0: the mode's default
  unsigned seconds = 3;
  unsigned rateMs = 100;
  bool flatOut = false;
  std::vector<unsigned> groups = {1, 4, 16};
  bool inProcess = true;
  bool crossProcess = true;
};

constexpr unsigned kTenHzTags = 10000;
constexpr unsigned kFlatOutTags = 50000;
// Across processes the plant simulator changes every tag once per update period of the groups, so
// that each cycle finds every item changed. Pushing faster would only take the second core away
// from the delivery that this mode measures.
constexpr unsigned kPlantFlatOutRateMs = 100;

// What each figure is held against. For the 10 Hz mode, the figures measured on the 2-core
// development machine before the distribution was reworked (in-process / across processes);
// for the flat-out mode, the goals.
struct Reference {
  unsigned groups;
  double inProcess;
  double crossProcess;
  double pushUs;  // host push cost
};
// A push cost of 0 means there is no figure: RunInProcess then prints no comparison for 4 groups.
constexpr Reference kTenHzBefore[] = {{1, 92000, 70000, 1.1}, {4, 368000, 206000, 0}, {16, 430000, 216000, 15.4}};
constexpr double kFlatOutGoalInProcess16 = 2000000;
constexpr double kFlatOutGoalCrossProcess16 = 500000;

// Gives a row only when the run has the load its figures belong to: 10,000 tags every 100 ms, not
// flat out. With --rate 200, or with 8 groups, it is null and the line ends without a comparison.
const Reference* TenHzBefore(const Options& options, unsigned groups) {
  if (options.flatOut || options.tags != kTenHzTags || options.rateMs != 100) return nullptr;
  for (const Reference& r : kTenHzBefore) {
    if (r.groups == groups) return &r;
  }
  return nullptr;
}

// "1,234,567"
std::string Thousands(double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  std::string text = digits;
  // Works from the right, so an insertion doesn't shift the places still to come: 1234567 gets
  // commas at 4, then at 1. The '-' test keeps -123 from becoming -,123.
  for (int at = static_cast<int>(text.size()) - 3; at > 0 && text[at - 1] != '-'; at -= 3) text.insert(at, ",");
  return text;
}

// The figure's goal or reference, for the end of its line.
std::string Beside(const Options& options, unsigned groups, bool inProcess) {
  if (options.flatOut) {
    if (groups != 16) return "";
    return "   goal >= " + Thousands(inProcess ? kFlatOutGoalInProcess16 : kFlatOutGoalCrossProcess16) + "/s";
  }
  const Reference* before = TenHzBefore(options, groups);
  if (!before) return "";
  return "   before: " + Thousands(inProcess ? before->inProcess : before->crossProcess) + "/s";
}

// CPU time of the calling thread alone, so work done on other threads stays out of the host's push
// cost. 0 when Windows gives no times.
double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Only counts, so the client's side adds little to the delivery being measured. One sink serves
// all groups of a GroupSet, and the total is atomic so that it can be read while callbacks add to
// it.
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

// Must give the same text as the narrow format strings in RunInProcess and RunCrossProcess, or
// AddItems would ask for tags the host doesn't have. Tag 42 is Bench\Tag00042.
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
  // Each group goes through AddGroup, AddItems with every tag, then Advise for the shared sink. A
  // failed AddGroup or AddItems is printed and the set-up goes on, so the figures then cover fewer
  // values.
  GroupSet(IOPCServer* server, unsigned groups, unsigned tags, unsigned rateMs) : server_(server) {
    std::vector<std::wstring> names;
    for (unsigned i = 0; i < tags; ++i) names.push_back(TagName(i));
    // Filled only once `names` is complete: the definitions point into its strings, and growing
    // the vector could move them. Both must last until the final AddItems.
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
      // The group object is the source of the callbacks, so each group needs its own Advise, and
      // its cookie to undo that later.
      com::ComPtr<IConnectionPointContainer> container = items.query<IConnectionPointContainer>();
      com::ComPtr<IConnectionPoint> point;
      DWORD cookie = 0;
      if (container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, point.put())))
        point->Advise(sink_.get(), &cookie);
      groups_.push_back(Group{items, point, cookie, handle});
    }
  }
  // Ends the callbacks first, then lets go of the group's interfaces, and only then has the server
  // remove the group, so that these references are gone by that point. The server must still be
  // alive here.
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
  // Borrowed without a reference: the caller's ComPtr has to outlive this object.
  IOPCServer* server_;
  com::ComPtr<CountingSink> sink_;
  std::vector<Group> groups_;
};

// Plays host and client in one process: this thread pushes the values and a GroupSet receives them
// through the COM interfaces. The server object and its tags serve all group counts, while the
// groups and their sink are made anew for each.
void RunInProcess(const Options& options) {
  if (options.flatOut) {
    std::printf("in-process, flat out: %u tags pushed as fast as the host can (by name, as Harlin does)\n",
                options.tags);
  } else {
    std::printf("in-process, offered load: %u tags pushed every %u ms (by name, as Harlin does)\n", options.tags,
                options.rateMs);
  }
  COPCServerObject* object = DrumlinCreateServerObject();
  object->SetBrowseDelimiter("\\");
  object->SetDataReceiver(nullptr);
  // Made before any timing, so that formatting names isn't part of the push cost.
  std::vector<std::string> names;
  for (unsigned i = 0; i < options.tags; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bench\\Tag%05u", i);
    names.push_back(name);
    object->AddTag(name, VT_R8, false);
  }
  com::ComPtr<IOPCServer> server;
  // Calls the factory directly instead of through CoCreateInstance, so the client gets the server
  // inside this process.
  Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server.put_void());
  unsigned long long tick = 0;
  double firstPushUs = 0, firstCpuUs = 0;
  for (unsigned groups : options.groups) {
    GroupSet set(server.get(), groups, options.tags, options.rateMs);
    LONGLONG push_ticks = 0;
    unsigned long long pushed = 0;
    unsigned long long delivered_at_start = 0;
    double cpu_at_start = 0;
    // One second of pushing before anything counts, so that the groups' first updates stay out of
    // the figures.
    const ULONGLONG warmup_end = GetTickCount64() + 1000;
    ULONGLONG measure_end = 0;
    LONGLONG measure_start = 0;
    for (;;) {
      const ULONGLONG cycle_start = GetTickCount64();
      // The first cycle after the warm-up takes the starting readings and clears the counters.
      // `measure_end` is 0 until then, so this happens once per group count.
      if (measure_end == 0 && cycle_start >= warmup_end) {
        delivered_at_start = set.Delivered();
        measure_start = Now();
        measure_end = cycle_start + options.seconds * 1000ULL;
        pushed = 0;
        push_ticks = 0;
        cpu_at_start = ThreadCpuSeconds();
      }
      // Tested between cycles only, so a slow cycle can run past the end; the rates below
      // therefore use the time really taken.
      if (measure_end != 0 && cycle_start >= measure_end) break;
      ++tick;
      const LONGLONG before = Now();
      for (unsigned i = 0; i < options.tags; ++i) {
        VARIANT v;
        v.vt = VT_R8;
        // Every tag changes in every cycle: tag 42 is 7.000042 in cycle 7 and 8.000042 in the
        // next. `tick` runs on across group counts, so a new count doesn't repeat old values.
        v.dblVal = static_cast<double>(tick) + i * 1e-6;
        object->UpdateTagByName(names[i].c_str(), object->GetNullTimestamp(), 0xC0, &v);
      }
      push_ticks += Now() - before;
      pushed += options.tags;
      if (!options.flatOut) {
        // Sleeps for the rest of the period: 85 ms after a push of 15 ms at the default rate. A
        // push longer than the period is followed by the next at once, and the lost time isn't
        // made up.
        const ULONGLONG spent = GetTickCount64() - cycle_start;
        if (spent < options.rateMs) Sleep(static_cast<DWORD>(options.rateMs - spent));
      }
    }
    const double elapsed = Seconds(Now() - measure_start);
    const double cpu = ThreadCpuSeconds() - cpu_at_start;
    const double delivered = static_cast<double>(set.Delivered() - delivered_at_start);
    // Seconds to microseconds per value: 0.33 s of pushing for 300,000 values is 1.1 us.
    const double pushUs = pushed ? 1e6 * Seconds(push_ticks) / static_cast<double>(pushed) : 0.0;
    const double cpuUs = pushed ? 1e6 * cpu / static_cast<double>(pushed) : 0.0;
    if (firstPushUs == 0) {
      firstPushUs = pushUs;
      firstCpuUs = cpuUs;
    }
    std::string pushBeside;
    if (const Reference* before = TenHzBefore(options, groups); before && before->pushUs > 0) {
      char text[64];
      std::snprintf(text, sizeof text, "   before: %.1f us", before->pushUs);
      pushBeside = text;
    } else if (options.flatOut && groups != options.groups.front()) {
      // Flat out, the cores are busy delivering: the wall-clock cost also holds the time the host
      // thread waited for a core; its own CPU per push is what the push costs.
      char text[128];
      // Ratios to the first group count run: 1.00x means that more groups cost the host nothing
      // extra. Thread times move in coarse steps, so the first CPU figure can be 0, and the ratio
      // is then printed as 0.00x.
      std::snprintf(text, sizeof text, "   goal: not growing with groups (CPU %.2fx, wall clock %.2fx the %u-group cost)",
                    firstCpuUs > 0 ? cpuUs / firstCpuUs : 0.0, pushUs / firstPushUs, options.groups.front());
      pushBeside = text;
    }
    // Offered counts each pushed value once per group: 300,000 values in 3 s to 4 groups is
    // 400,000/s.
    std::printf("  %2u group(s): %11s values/s delivered to OnDataChange (offered %s/s)%s\n", groups,
                Thousands(delivered / elapsed).c_str(), Thousands(static_cast<double>(pushed) * groups / elapsed).c_str(),
                Beside(options, groups, true).c_str());
    std::printf("               host push %.3f us per value (thread CPU %.3f us)%s\n", pushUs, cpuUs,
                pushBeside.c_str());
    std::fflush(stdout);
  }
  // The client's reference goes before the host object is stopped and destroyed; the last GroupSet
  // has already ended with its turn of the loop.
  server = nullptr;
  object->StopServer();
  DrumlinDestroyServerObject(object);
}

// The other process does the pushing, so this thread just opens groups, sleeps and reads the
// sink's total before and after.
void RunCrossProcess(const Options& options) {
  const unsigned plantRateMs = options.flatOut ? kPlantFlatOutRateMs : options.rateMs;
  if (options.flatOut) {
    std::printf("across processes, flat out: the plant simulator changes all %u tags every update period, one client\n",
                options.tags);
  } else {
    std::printf("across processes, offered load: the plant simulator hosts %u tags pushed every %u ms, one client\n",
                options.tags, options.rateMs);
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring tag_file = std::wstring(temp) + L"drumlin_bench_tags.txt";
  {
    // The block closes the file, and so writes it out, before the simulator is started with its
    // path. A line looks like Bench\Tag00042;R8;rw;sine.
    std::ofstream file(tag_file.c_str(), std::ios::binary | std::ios::trunc);
    for (unsigned i = 0; i < options.tags; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "Bench\\Tag%05u;R8;rw;sine\n", i);
      file << line;
    }
  }
  // Warm-up and measurement per group count, plus slack for group set-up.
  const unsigned limit = static_cast<unsigned>(options.groups.size()) * (options.seconds + 10 + options.tags / 2000) + 20;
  testbed::ChildProcess plant;
  // With three group counts, 3 seconds and 10,000 tags, `limit` is 3 * (3 + 10 + 5) + 20 = 74.
  const std::wstring arguments = L"/rate:" + std::to_wstring(plantRateMs) + L" /time:" + std::to_wstring(limit) +
                                 L" /tags:\"" + tag_file + L"\"";
  if (!plant.Start(testbed::WindowsPath(PLANTSIM_EXE), arguments) ||
      !plant.WaitForLineStartingWith("READY", 60000)) {
    std::printf("  the plant simulator did not start\n");
    return;
  }
  {
    // An inner block, so that the connection is released before plant.Stop.
    com::ComPtr<IOPCServer> server;
    // CLSCTX_LOCAL_SERVER rules out an in-process server, so calls and callbacks cross the process
    // boundary.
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
      // Sleep can take longer than asked, so the rate uses the measured time.
      const double elapsed = Seconds(Now() - start);
      const double delivered = static_cast<double>(set.Delivered() - start_count);
      std::printf("  %2u group(s): %11s values/s delivered to OnDataChange%s\n", groups,
                  Thousands(delivered / elapsed).c_str(), Beside(options, groups, false).c_str());
      std::fflush(stdout);
    }
  }
  plant.Stop(60000);
  for (const std::string& line : plant.Lines()) {
    if (line.rfind("STOPPING", 0) == 0) std::printf("  plant simulator (all group counts): %s\n", line.c_str());
  }
  DeleteFileW(tag_file.c_str());
}

// Splits "1,4,16" into 1, 4 and 16. On false `out` can still hold the values before the bad one;
// main then stops with the usage text.
bool ParseList(const char* text, std::vector<unsigned>* out) {
  out->clear();
  std::string s = text;
  size_t start = 0;
  // <= rather than <, so that the empty part after a trailing comma is looked at too. strtoul
  // makes it 0, which refuses "1,4," just like "1,,4".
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
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the final else and counts as a
    // usage error.
    const bool has_value = i + 1 < argc;
    if (arg == "--tags" && has_value) {
      options.tags = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      bad |= options.tags == 0;
    } else if (arg == "--seconds" && has_value) {
      options.seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--rate" && has_value) {
      options.rateMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--groups" && has_value) {
      bad |= !ParseList(argv[++i], &options.groups);
    } else if (arg == "--flat-out") {
      options.flatOut = true;
    } else if (arg == "--in-process") {
      options.crossProcess = false;
    } else if (arg == "--cross-process") {
      options.inProcess = false;
    } else {
      bad = true;
    }
  }
  // Done after the loop, so that --flat-out picks the default wherever it stands among the
  // arguments.
  if (options.tags == 0) options.tags = options.flatOut ? kFlatOutTags : kTenHzTags;
  // 99,999 is the highest number that fits the five digits of a tag name. Text that isn't a number
  // has become 0, which the lower bounds for seconds and rate refuse.
  if (bad || options.tags > 99999 || options.seconds == 0 || options.seconds > 60 ||
      options.rateMs < 100 || options.rateMs > 10000) {
    std::fprintf(stderr,
                 "usage: drumlin_bench [--tags 1..99999] [--seconds 1..60] [--rate 100..10000] "
                 "[--groups 1,4,16] [--flat-out] [--in-process | --cross-process]\n");
    return 2;
  }
  // Set up on the main thread before either run and left in place until main returns, when both
  // have released their interfaces.
  com::ScopedComInit com;
  if (options.inProcess) RunInProcess(options);
  if (options.crossProcess) RunCrossProcess(options);
  return 0;
}
