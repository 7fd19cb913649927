/*
 * Keeps a map from command number to handlers for each target and walks a route of targets until
 * one has an entry for the number.
 */
#include "platform/app/command_target.h"

namespace app {

bool CommandTarget::ExecuteCommand(UINT id) {
  auto found = commands_.find(id);
  if (found == commands_.end()) return false;
  Handler handler = found->second.handler;  // a copy: the handler may change the map
  // An entry with an empty handler still counts as mapped and stops the route.
  if (handler) handler();
  return true;
}

bool CommandTarget::UpdateCommandUi(CommandUi& ui) const {
  auto found = commands_.find(ui.id());
  if (found == commands_.end()) return false;
  if (found->second.update) found->second.update(ui);
  return true;
}

void CommandTarget::OnCommand(UINT id, Handler handler, UpdateHandler update) {
  // A second registration replaces both handlers, so omitting `update` drops the earlier one.
  commands_[id] = Entry{std::move(handler), std::move(update)};
}

bool RouteCommand(UINT id, const std::vector<CommandTarget*>& route) {
  for (CommandTarget* target : route)
    if (target && target->ExecuteCommand(id)) return true;
  return false;
}

CommandUi RouteCommandUi(UINT id, const std::vector<CommandTarget*>& route) {
  CommandUi ui(id);
  for (const CommandTarget* target : route)
    if (target && target->UpdateCommandUi(ui)) return ui;
  // Reached only when no target maps the command.
  ui.Enable(false);
  return ui;
}

}  // namespace app
