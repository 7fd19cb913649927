// PlantProject.exe FILE: writes the gateway project that watches the plant simulator: one
// connection to "Ferrow.PlantSimulator" with a group per line of the plant and the Chinese
// workshop, every item active. The demo and the tests open it in Ferrow.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "tools/plantsim/plant_identity.h"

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
  const char* id;
  const char* name;
  VARTYPE type;
};

struct PlantGroup {
  const char* name;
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: PlantProject.exe FILE.upt\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int code = 0;
  {
    NoHost host;
    opcclient::CKDocument document(&host, [](const std::function<void()>& work) { work(); });
    auto* server = new opcclient::CKServer(&document);
    server->progId = plantsim::kProgID;
    server->classId = plantsim::kClsid;
    // Groups are linked at the front, and a project file gives them back in reverse order.
    const std::vector<PlantGroup>& groups = PlantGroups();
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
