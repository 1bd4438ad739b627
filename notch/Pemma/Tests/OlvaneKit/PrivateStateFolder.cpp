// Every run of these tests keeps its logs in a state folder of its own, made
// before the first test and removed at exit: tests that read back what they
// logged see only their own lines, never those of a test running beside them
// or the user's own log.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

[[maybe_unused]] const bool privateStateFolder = [] {
  std::string folder = (std::filesystem::temp_directory_path() / "olvanekit-state-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return false;
  ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  static const std::string made = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return true;
}();

}  // namespace
