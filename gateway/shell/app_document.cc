/*
 * Forwards the project's update hints to the views in typed form, and starts or opens a project.
 * Both keep the old path unless they succeed.
 */
#include "gateway/shell/app_document.h"

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/views/view_hints.h"
#include "gateway/shell/resource.h"

namespace shell {

using namespace opcclient;

CKAppDocument::CKAppDocument(WorkerJobQueue::Pump pump)
    : status_(LoadResourceText(IDS_READY)), project_(this, std::move(pump)) {}

CKAppDocument::~CKAppDocument() = default;

void CKAppDocument::UpdateAllViews(unsigned hint, void* record) {
  app::Document::UpdateAllViews(nullptr, views::ToViewHint(hint, record));
}

bool CKAppDocument::OnNewDocument() {
  // The running job owns the project's lists, so they must not be deleted under it.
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
