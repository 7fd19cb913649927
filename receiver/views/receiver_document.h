// What the receiver's views need of their document: the tag store, the publication, the selected
// group, and the commands the tree view carries to the downlink and the shell. The shell's
// document implements it, so the views include nothing of the shell.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include "receiver/tagstore/core/tag_store.h"

namespace views {

// Update hints of the receiver's document.
inline constexpr unsigned kHintGroupStatesChanged = 1001;
inline constexpr unsigned kHintGroupSelected = 0x50000000;

class IReceiverDocument {
 public:
  virtual ~IReceiverDocument() = default;
  virtual tagstore::CTagStore& store() = 0;
  // Declares the tags to the OPC server; false when there is no server object.
  virtual bool PublishTags() = 0;
  // The program's folder (UTF-8, with its trailing backslash).
  virtual std::string ProgramFolder() const = 0;
  virtual void SetSelectedGroup(const std::string& name) = 0;
  // Command 110: the data-centre login.
  virtual void Login() = 0;
  // Command 32772: import a hash-table file.
  virtual void ImportHashTable() = 0;
  // Command 32834 once the tree's timers are stopped: the rest of the complete exit.
  virtual void CompleteExit() = 0;
  // The keep-alive ticks of the downlink.
  virtual void HeartbeatTick() = 0;
  virtual void SupervisionTick() = 0;
};

}  // namespace views
