// LogEvent: the gateway's event messages. A message number selects a printf format from the
// string table (opcclient.rc); the formatted text, cut to at most 512 bytes on a UTF-8 character
// boundary, goes to the event log of the main window. Callable from any thread: OPC callbacks log
// from COM threads, connection jobs from the document's worker thread.
//
// The log is called with no lock held, and callers hold none of theirs either (in particular no
// record handle table): the main window's log may wait for the user-interface thread, and that
// thread may be waiting for the table to delete a record.
#pragma once

#include <string>
#include <string_view>

namespace opcclient {

enum class EventKind { kInformation, kError };

// What the main window's event log implements. AddEvent is called from any thread.
class IKEventLog {
 public:
  virtual void AddEvent(EventKind kind, unsigned number, std::string_view text) = 0;

 protected:
  ~IKEventLog() = default;
};

// Installs the event log (the main window does this when it exists, and passes null when it goes).
// Without one, LogEvent does nothing. Returns after every LogEvent that was using the old log has
// finished with it.
void SetEventLog(IKEventLog* log);

// A text of the program's string table as UTF-8; empty when there is none.
std::string LoadResourceText(unsigned id);

// Numbers 15000-15999 are information, 16000-16999 errors; other numbers are not logged. String
// arguments are UTF-8.
void LogEvent(unsigned number, ...);

}  // namespace opcclient
