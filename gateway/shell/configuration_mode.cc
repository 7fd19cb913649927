/*
 * Keeps one atomic flag behind two functions, so threads can read it without a mutex.
 */
#include "gateway/shell/configuration_mode.h"

#include <atomic>

namespace shell {
namespace {
std::atomic<bool> g_configurationMode{false};
}

bool IsConfigurationMode() { return g_configurationMode.load(); }
void SetConfigurationMode(bool on) { g_configurationMode.store(on); }

}  // namespace shell
