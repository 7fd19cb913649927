// Starts the real data centre as a child process on free loopback ports, for tests and the
// benchmark. Its log goes to a file that the caller can read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace datacentre::testing {

class DataCentreProcess {
 public:
  DataCentreProcess() = default;
  DataCentreProcess(const DataCentreProcess&) = delete;
  DataCentreProcess& operator=(const DataCentreProcess&) = delete;
  ~DataCentreProcess();

  // Starts `executable --bind 127.0.0.1 --port 0 --control-port 0 --tls-port 0 <extra>` and waits
  // for its ready line. Returns false with the reason in *error when it does not come up.
  bool Start(const std::string& executable, const std::vector<std::string>& extra_arguments,
             std::string* error);

  // Sends SIGTERM and goes on.
  void Terminate();

  // Sends SIGKILL and waits for the end: the data centre dies without a word.
  void Kill();

  // Sends SIGHUP: the data centre reads its certificate and key again.
  void Reload();

  // Waits until the log holds `text` at least `occurrences` times.
  bool WaitForLog(std::string_view text, int occurrences = 1,
                  std::chrono::seconds patience = std::chrono::seconds(20)) const;

  // Sends SIGTERM and waits for the end. Returns the exit status (-1 when it had to be killed or
  // ended by a signal).
  int Stop(std::chrono::seconds patience = std::chrono::seconds(10));

  bool running() const;
  // Processor time the data centre has used so far (user and system), in seconds; 0 when unknown.
  double cpu_seconds() const;
  // 0 for a port that is off.
  std::uint16_t port() const { return port_; }
  std::uint16_t control_port() const { return control_port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  // Everything the data centre has logged so far.
  std::string log() const;

 private:
  // Collects the child's end when it has ended; true when there is no child any more.
  bool Reap(int options) const;

  mutable pid_t pid_ = -1;
  mutable int exit_status_ = -1;
  std::string log_path_;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
  std::uint16_t tls_port_ = 0;
};

}  // namespace datacentre::testing
