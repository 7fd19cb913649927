/*
 * Runs a redis-server child process and tracks it by its pid, its port and its temporary folder. A
 * start chooses folder and port only if there are none yet, spawns the program, then watches its
 * log file for the ready line. Stopping ends the process but keeps folder and port, so a later
 * start comes up at the same address. A positive pid_ means there is a child still to be reaped.
 */
#include "tools/datacentre/tests/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace datacentre::testing {

namespace {

// The port stays zero in the address, so bind lets the kernel choose a free one and getsockname
// tells which. Returns 0 when either call fails.
std::uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

RedisServer::~RedisServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool RedisServer::Start(std::string* error) {
  if (folder_.empty()) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char folder[] = "/tmp/datacentre-redis-XXXXXX";
    if (!mkdtemp(folder)) {
      *error = "cannot make a folder for redis";
      return false;
    }
    folder_ = folder;
  }
  if (port_ == 0) port_ = FreeLoopbackPort();
  const std::string log_path = folder_ + "/redis.log";
  // Empties the log before the spawn; otherwise the ready line of an earlier run would make the
  // wait below succeed at once.
  std::ofstream(log_path, std::ios::trunc).close();
  std::vector<std::string> arguments = {
      "redis-server", "--port",       std::to_string(port_), "--bind", "127.0.0.1",
      "--save",       "",             "--appendonly",        "no",     "--dir",
      folder_,        "--daemonize",  "no",                  "--protected-mode", "no",
      "--logfile",    log_path};
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay unchanged until the spawn is done.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "redis-server", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start redis-server (Debian package redis-server)";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(log_path).find("Ready to accept connections") != std::string::npos) return true;
    int status = 0;
    // WNOHANG only looks whether the child has ended, and reaps it if so. Its pid may then be
    // given to another process, so pid_ is cleared to keep Stop and the destructor from signalling
    // it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "redis-server ended at start: " + ReadFile(log_path);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "redis-server did not become ready: " + ReadFile(log_path);
  // pid_ is kept here, since the child still runs and the destructor has to kill it.
  return false;
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures it is gone before a new start uses the port.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace datacentre::testing
