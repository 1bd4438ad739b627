#pragma once
// A private scratch folder for fuzz targets whose readers take a path: the
// input is written to a file there before each read.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_scratch {

/// The folder, made once per process under the temporary folder.
inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return std::filesystem::path(name);
  }();
  return dir;
}

/// Writes `bytes` to `rel` under the folder (parents made) and returns its path.
inline std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) {
  auto path = folder() / rel;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

/// Removes `rel` under the folder with everything in it.
inline void clear(const std::filesystem::path& rel) {
  std::error_code ec;
  std::filesystem::remove_all(folder() / rel, ec);
}

}  // namespace fuzz_scratch
