/*
 * Joins the tag store, the OPC binding, the downlink and the main window. Value messages from the
 * downlink go into the store, which publishes through the binding, and the views are then told to
 * refresh. Requests to the user go to the shell, which is attached after construction and detached
 * before the frame goes; without a shell they are dropped.
 */
#include "receiver/shell/harlin_doc.h"

#include <ctime>

#include "platform/text/text_convert.h"

namespace harlin {

CHarlinDoc::CHarlinDoc(std::wstring programFolder)
    : programFolder_(std::move(programFolder)),
      store_(&binding_.publisher(), [] { return static_cast<tagstore::Seconds>(std::time(nullptr)); },
             [this](const std::string& text) { ShowStatus(text); }),
      downlink_(*this, downlink::LoginFilePath(programFolder_)) {
  // The limit comes from the downlink's settings, so it can be set only once that member exists,
  // and it is in place before the server starts.
  store_.SetStaleSeconds(downlink_.settings().staleSeconds);
  // An empty startFailure_ means success to the template, so a failure that brings no text of its
  // own is given one.
  if (!binding_.Start(&store_, tagstore::kTavishIdentity, &startFailure_) && startFailure_.empty())
    startFailure_ = tagstore::kCreateFailedText;
}

CHarlinDoc::~CHarlinDoc() {
  // The server goes first: no client write may reach the store while it is taken down.
  binding_.Stop();
}

bool CHarlinDoc::PublishTags() {
  if (!binding_.server()) return false;
  return store_.PublishTags();
}

std::string CHarlinDoc::ProgramFolder() const { return text::ToNarrow(programFolder_); }

void CHarlinDoc::Login() {
  if (shell_) shell_->LoginCommand();
}

void CHarlinDoc::ImportHashTable() {
  if (shell_) shell_->ImportHashTable();
}

void CHarlinDoc::CompleteExit() {
  if (shell_) shell_->CompleteExit();
}

void CHarlinDoc::MarkStaleGroups() {
  // Called every second by the frame's timer; the views are notified only when a group changed.
  if (store_.MarkStaleGroups()) GroupStatesChanged();
}

void CHarlinDoc::ShowStatus(const std::string& text) {
  if (shell_) shell_->ShowStatus(text);
}

void CHarlinDoc::ShowMessage(const std::string& text) {
  if (shell_) shell_->ShowMessage(text);
}

void CHarlinDoc::ShowMessageLater(const std::string& text) {
  if (shell_) shell_->ShowMessageLater(text);
}

void CHarlinDoc::ApplyValueMessage(const std::string& body, const std::string& senderIdent) {
  store_.ApplyValueMessage(body, senderIdent);
  // Views are notified after every value message, whether or not a group changed state.
  GroupStatesChanged();
}

void CHarlinDoc::LinkLost() {
  if (store_.MarkAllGroupsOffline()) GroupStatesChanged();
}

void CHarlinDoc::GroupStatesChanged() { UpdateAllViews(nullptr, app::UpdateHint(views::kHintGroupStatesChanged)); }

}  // namespace harlin
