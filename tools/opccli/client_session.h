// ClientSession: one run of opccli against one server, step by step as the options ask:
// connect, status, browse, group and items, read, write, listen, remove, disconnect. Every step's
// result is printed; the worst failure becomes the exit code.
#pragma once

#include <atomic>
#include <string>

#include <windows.h>

#include "tools/opccli/command_line.h"
#include "tools/opccli/console_output.h"

namespace opccli {

class ServerConnection;
class GroupSubscription;
class DataCallbackSink;

enum class ExitCode : int {
  kOk = 0,
  kUsage = 2,
  kCannotConnect = 10,
  kItemError = 11,
  kWriteFailed = 12,
  kServerError = 13,
};

class ClientSession {
 public:
  // How long an asynchronous write may take to complete.
  static constexpr DWORD kWriteCompleteTimeoutMs = 10000;

  ClientSession(const ClientOptions& options, ConsoleOutput& output);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // The caller has entered COM (multithreaded apartment).
  ExitCode Run();
  // Ends the listening early (Ctrl+C, or the server shutting down). Any thread.
  void RequestStop();

 private:
  void PrintStatus(const ServerConnection& connection);
  void Browse(const ServerConnection& connection);
  void RunGroup(ServerConnection& connection);
  void ReadItems(GroupSubscription& group);
  void WriteItems(GroupSubscription& group, DataCallbackSink* sink);
  void Listen();
  ExitCode Result() const;

  const ClientOptions& options_;
  ConsoleOutput& output_;
  HANDLE stop_;  // manual-reset event
  bool itemError_ = false;
  bool writeFailed_ = false;
  bool serverError_ = false;
};

}  // namespace opccli
