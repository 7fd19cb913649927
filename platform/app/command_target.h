// Commands: the numbers that menus, tool-bar buttons and accelerators send (WM_COMMAND), each
// handled by the first target on the route that maps it (frame.h gives the route: frame, active
// view, the document's other views, document, application). The same route answers whether a
// command is enabled and checked (its update handler, asked when a menu opens and when the
// program is idle); a command that no target maps is disabled.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include <windows.h>

namespace app {

// What a menu item or button shows for one command; enabled and unchecked unless an update
// handler says otherwise.
class CommandUi {
 public:
  explicit CommandUi(UINT id) : id_(id) {}
  UINT id() const { return id_; }
  void Enable(bool enabled = true) { enabled_ = enabled; }
  void SetCheck(bool checked = true) { checked_ = checked; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }

 private:
  UINT id_;
  bool enabled_ = true;
  bool checked_ = false;
};

class CommandTarget {
 public:
  using Handler = std::function<void()>;
  using UpdateHandler = std::function<void(CommandUi&)>;

  virtual ~CommandTarget() = default;

  bool HandlesCommand(UINT id) const { return commands_.count(id) != 0; }
  // Runs the handler of `id`; false when this target does not map it.
  bool ExecuteCommand(UINT id);
  // Lets the update handler of `id` fill `ui`; false when this target does not map it.
  bool UpdateCommandUi(CommandUi& ui) const;

 protected:
  // The command map: `handler` runs the command, `update` (optional) enables and checks it.
  void OnCommand(UINT id, Handler handler, UpdateHandler update = {});

 private:
  struct Entry {
    Handler handler;
    UpdateHandler update;
  };
  std::unordered_map<UINT, Entry> commands_;
};

// The first target in `route` that maps the command runs it; false when none does.
bool RouteCommand(UINT id, const std::vector<CommandTarget*>& route);
// The first target in `route` that maps the command decides; disabled when none does.
CommandUi RouteCommandUi(UINT id, const std::vector<CommandTarget*>& route);

}  // namespace app
