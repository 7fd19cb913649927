// PlantProject.exe FILE [/tags:TAGFILE] [/progid:NAME /clsid:{GUID}]: writes the gateway project
// that watches the plant simulator: one connection to "Ferrow.PlantSimulator" with a group per line
// of the plant and the Chinese workshop, every item active. The demo and the tests open it in
// Ferrow. With the simulator's own switches it watches a simulator started with them: its tag file
// (a group per folder of the item IDs, in the order of the file) and its identity.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"
#include "tools/plantsim/options.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/plant_model.h"

namespace {

// The project is only built and saved here: nothing is shown and no job runs.
class NoHost : public opcclient::IKDocumentHost {
 public:
  HWND MainWindow() override { return nullptr; }
  void SetStatusText(std::string_view) override {}
  void AddItemCount(int) override {}
  void UpdateAllViews(unsigned, void*) override {}
};

struct PlantItem {
  std::string id;
  std::string name;
  VARTYPE type;
};

struct PlantGroup {
  std::string name;
  DWORD updateRate;
  std::vector<PlantItem> items;
};

const std::vector<PlantGroup>& PlantGroups() {
  static const std::vector<PlantGroup> groups = {
      {"Line1",
       500,
       {{"Plant\\Line1\\Temperature", "Temperature", VT_R8},
        {"Plant\\Line1\\Pressure", "Pressure", VT_R4},
        {"Plant\\Line1\\Counter", "Counter", VT_I4},
        {"Plant\\Line1\\Running", "Running", VT_BOOL},
        {"Plant\\Line1\\Status", "Status", VT_BSTR},
        {"Plant\\Line1\\Setpoint", "Setpoint", VT_R8}}},
      {"Line2", 500, {{"Plant\\Line2\\Level", "Level", VT_I2}, {"Plant\\Line2\\Mode", "Mode", VT_BSTR}}},
      {"车间", 500, {{"Plant\\车间\\温度", "温度", VT_R8}}},
  };
  return groups;
}

bool ReadFile(const std::wstring& path, std::string* content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) content->append(buffer, got);
  CloseHandle(file);
  return ok;
}

// The groups of a simulator's tag file: "Plant\Line1\Temperature" is item "Temperature" of group
// "Line1"; an ID without a folder goes to the group "Plant". Groups keep the order of the file.
std::vector<PlantGroup> GroupsOfTags(const std::vector<plantsim::SimTag>& tags) {
  std::vector<PlantGroup> groups;
  for (const plantsim::SimTag& tag : tags) {
    std::string group = "Plant", name = tag.name;
    const size_t last = tag.name.rfind('\\');
    if (last != std::string::npos) {
      const std::string folder = tag.name.substr(0, last);
      group = folder.substr(folder.rfind('\\') == std::string::npos ? 0 : folder.rfind('\\') + 1);
      name = tag.name.substr(last + 1);
    }
    auto found = std::find_if(groups.begin(), groups.end(), [&](const PlantGroup& g) { return g.name == group; });
    if (found == groups.end()) found = groups.insert(groups.end(), PlantGroup{group, 500, {}});
    found->items.push_back({tag.name, name, tag.type});
  }
  return groups;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  plantsim::Options options;
  std::wstring error;
  if (argc < 2 || !plantsim::ParseOptions(argc - 2, argv + 2, &options, &error) ||
      options.progId.empty() != options.clsid.empty()) {
    std::fprintf(stderr, "usage: PlantProject.exe FILE.upt [/tags:TAGFILE] [/progid:NAME /clsid:{GUID}]\n%s\n",
                 text::ToNarrow(error).c_str());
    return 2;
  }
  std::vector<PlantGroup> groups = PlantGroups();
  if (!options.tagFile.empty()) {
    std::string content, parseError;
    std::vector<plantsim::SimTag> tags;
    if (!ReadFile(options.tagFile, &content) || !plantsim::CPlantModel::ParseTagFile(content, &tags, &parseError)) {
      std::fprintf(stderr, "PlantProject: the tag file could not be read %s\n", parseError.c_str());
      return 2;
    }
    groups = GroupsOfTags(tags);
  }
  CLSID classId = plantsim::kClsid;
  if (!options.clsid.empty() && FAILED(CLSIDFromString(options.clsid.c_str(), &classId))) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int code = 0;
  {
    NoHost host;
    opcclient::CKDocument document(&host, [](const std::function<void()>& work) { work(); });
    auto* server = new opcclient::CKServer(&document);
    server->progId = options.progId.empty() ? std::string(plantsim::kProgID) : text::ToNarrow(options.progId);
    server->classId = classId;
    // Groups are linked at the front, and a project file gives them back in reverse order.
    for (const PlantGroup& plantGroup : groups) {
      auto* group = new opcclient::CKGroup(server);
      group->name = plantGroup.name;
      group->updateRate = plantGroup.updateRate;
      for (const PlantItem& plantItem : plantGroup.items) {
        auto item = std::make_unique<opcclient::CKItem>(group);
        item->itemId = plantItem.id;
        item->itemName = plantItem.name;
        item->dataType = plantItem.type;
        item->active = TRUE;
        group->AppendItem(item.release());
      }
      server->LinkGroupAtFront(group);
    }
    document.LinkServerAtFront(server);
    if (document.SaveProject(argv[1]) != opcclient::ProjectFileStatus::kOk) {
      std::fprintf(stderr, "PlantProject: the project file could not be written\n");
      code = 1;
    }
  }
  CoUninitialize();
  return code;
}
