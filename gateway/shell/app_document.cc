#include "gateway/shell/app_document.h"

#include "gateway/opcclient/event_log.h"
#include "gateway/shell/resource.h"

namespace shell {

using namespace opcclient;

app::UpdateHint MakeProjectHint(unsigned code, void* record) {
  switch (code) {
    case kHintServerAdded:
    case kHintServerDeleted:
    case kHintServerSelected:
    case kHintServerPasted:
    case kHintProjectLoaded:
    case kHintServerNotAlive:
      return app::UpdateHint(code, static_cast<CKServer*>(record));
    case kHintGroupAdded:
    case kHintGroupDeleted:
    case kHintGroupSelected:
      return app::UpdateHint(code, static_cast<CKGroup*>(record));
    case kHintItemsAdded:
      return app::UpdateHint(code, static_cast<CKItem**>(record));
    default:
      return app::UpdateHint(code);
  }
}

CKAppDocument::CKAppDocument(WorkerJobQueue::Pump pump)
    : status_(LoadResourceText(IDS_READY)), project_(this, std::move(pump)) {}

CKAppDocument::~CKAppDocument() = default;

void CKAppDocument::UpdateAllViews(unsigned hint, void* record) {
  app::Document::UpdateAllViews(nullptr, MakeProjectHint(hint, record));
}

bool CKAppDocument::OnNewDocument() {
  if (project_.IsBusy()) return false;
  project_.DeleteAllServers();
  project_.SetModified(false);
  SetPath(L"");
  return true;
}

bool CKAppDocument::OnOpenDocument(const std::wstring& path) {
  if (project_.OpenProject(path) != ProjectFileStatus::kOk) return false;
  project_.SetModified(false);
  SetPath(path);
  return true;
}

}  // namespace shell
