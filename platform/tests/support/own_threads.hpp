#pragma once
// This process's threads by name, read from /proc: a test sees whether a
// thread it had started is still there (running, or ended and not joined).

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tw_test {

/// The threads of this process named `name` (cut to the 15 bytes Linux keeps).
inline std::size_t threads_named(std::string_view name) {
  const std::string wanted(name.substr(0, 15));
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == wanted) ++count;
  }
  return count;
}

}  // namespace tw_test
