/*
 * Runs the data centre as a child process and follows it through two channels: a log file that the
 * child's output is appended to, and waitpid. Start spawns the child, then polls the log until the
 * ready line gives the ports; later calls read the same file again from its beginning. Outside the
 * destructor the child is collected in Reap, which sets pid_ to -1, and the signalling methods do
 * nothing from then on. Since running() goes through Reap too, a const query can change pid_ and
 * exit_status_, which is why both are mutable.
 */
#include "tools/datacentre/tests/datacentre_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace datacentre::testing {

DataCentreProcess::~DataCentreProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

bool DataCentreProcess::Start(const std::string& executable,
                              const std::vector<std::string>& extra_arguments,
                              std::string* error) {
  char path[] = "/tmp/datacentre-log-XXXXXX";
  // mkstemp writes the name into path itself, hence the writable array. The file then exists
  // before the child opens it, so the spawn actions below need no O_CREAT.
  const int log_fd = mkstemp(path);
  if (log_fd < 0) {
    *error = "cannot create the log file";
    return false;
  }
  close(log_fd);
  log_path_ = path;

  std::vector<std::string> arguments = {executable,       "--bind", "127.0.0.1",   "--port", "0",
                                        "--control-port", "0",      "--tls-port", "0"};
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change between here and
  // posix_spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors 1 and 2 are opened separately and each has its own offset. O_APPEND keeps the two
  // from writing over each other.
  posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_APPEND, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_APPEND, 0);
  const int spawned = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + executable;
    return false;
  }

  // Generous: a sanitizer build on a busy machine may take a while to come up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = log();
    const auto ready = text.find("datacentre ready port=");
    // The line may be caught half written. Without the wait for its newline, a port of 40123 could
    // be read as 401.
    if (ready != std::string::npos && text.find('\n', ready) != std::string::npos) {
      // "datacentre ready port=P control-port=C tls-port=T", each number or "off".
      const std::string line = text.substr(ready, text.find('\n', ready) - ready);
      const auto field = [&line](std::string_view name, std::uint16_t* value) {
        // The leading space keeps "port" from matching inside "control-port=" or "tls-port=". It
        // and the equals sign are the 2 that is added below to reach the first digit.
        const auto at = line.find(" " + std::string(name) + "=");
        if (at == std::string::npos) return false;
        const char* digits = line.c_str() + at + name.size() + 2;
        if (std::string_view(digits).starts_with("off")) {
          *value = 0;
          return true;
        }
        unsigned number = 0;
        if (std::sscanf(digits, "%u", &number) != 1 || number == 0 || number > 65535) return false;
        *value = static_cast<std::uint16_t>(number);
        return true;
      };
      if (field("port", &port_) && field("control-port", &control_port_) &&
          field("tls-port", &tls_port_)) {
        return true;
      }
      *error = "unreadable ready line: " + text;
      return false;
    }
    // A child that has already ended is collected here, so a bad argument fails at once instead of
    // after 30 seconds.
    if (!running()) {
      *error = "the data centre ended at start: " + text;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the data centre did not become ready: " + log();
  return false;
}

bool DataCentreProcess::Reap(int options) const {
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child still runs, so false means "not ended yet"; with
  // options 0 it blocks until the end.
  if (waitpid(pid_, &status, options) != pid_) return false;
  pid_ = -1;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void DataCentreProcess::Terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

void DataCentreProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(0);
  }
}

void DataCentreProcess::Reload() {
  if (pid_ > 0) kill(pid_, SIGHUP);
}

bool DataCentreProcess::WaitForLog(std::string_view text, int occurrences,
                                   std::chrono::seconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::string all = log();
    int found = 0;
    // Counts from the start of the log, so a caller that waits for a repeated line passes the
    // running total, not 1 each time.
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    if (found >= occurrences) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool DataCentreProcess::running() const { return !Reap(WNOHANG); }

// A child that was already collected gets no signal, and the exit status kept from then is
// returned. Calling Terminate first and Stop later is therefore fine.
int DataCentreProcess::Stop(std::chrono::seconds patience) {
  if (pid_ > 0) kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      Reap(0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_status_;
}

double DataCentreProcess::cpu_seconds() const {
  if (pid_ <= 0) return 0;
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: utime and stime are the 12th and 13th of them.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first field read is the process state.
  // The search above runs from the end because a command name may hold parentheses itself.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  // Both values are in clock ticks: at 100 ticks a second, utime 150 and stime 50 give 2.0.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string DataCentreProcess::log() const {
  std::ifstream file(log_path_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace datacentre::testing
