// Finding, measuring and deleting Cargo build folders without following links.

#include <tarnwick_core/explorer/build_cache.hpp>

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include <tarnwick_core/explorer/files.hpp>

namespace tarnwick_core::build_cache {
namespace {

// Pairs the path being worked on with the system's message, so a failure deep in a tree names the
// exact entry.
CacheError failure(const fs::path& path, const std::error_code& ec) { return CacheError{path, ec.message()}; }

}  // namespace

std::string CacheError::text() const {
  // With this flag the reason already contains the folder, and a prefix would print it twice.
  if (invalid_input) return reason;
  return path.string() + ": " + reason;
}

std::optional<fs::path> cargo_target(const fs::path& folder) {
  std::error_code ec;
  const fs::path candidate = folder / "target";
  // The link itself is examined, so a "target" that links to a folder has type symlink and is
  // turned down here.
  if (fs::symlink_status(candidate, ec).type() != fs::file_type::directory || ec) return std::nullopt;
  if (!fs::is_regular_file(folder / "Cargo.toml", ec) || ec) return std::nullopt;
  std::ifstream tag(candidate / "CACHEDIR.TAG", std::ios::binary);
  if (!tag) return std::nullopt;
  std::array<char, CACHEDIR_SIGNATURE.size()> head{};
  tag.read(head.data(), std::streamsize(head.size()));
  // A tag shorter than the signature gives a short read and is refused before the comparison.
  if (tag.gcount() != std::streamsize(head.size())) return std::nullopt;
  if (std::string_view(head.data(), head.size()) != CACHEDIR_SIGNATURE) return std::nullopt;
  return candidate;
}

std::expected<std::uint64_t, CacheError> size(const fs::path& path) {
  std::uint64_t total = 0;
  // Pending folders wait here instead of on the call stack, so a deep tree cannot exhaust it.
  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder can vanish between being found and being opened. This covers the starting path too,
    // so a missing path measures 0.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return std::unexpected(failure(folder, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      // Kept apart from `ec`, which belongs to the iteration and is read after the loop.
      std::error_code meta;
      const fs::file_status status = fs::symlink_status(entry, meta);
      if (meta == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) continue;
      if (meta) return std::unexpected(failure(entry, meta));
      if (status.type() == fs::file_type::regular) {
        const std::uintmax_t bytes = fs::file_size(entry, meta);
        if (meta == std::errc::no_such_file_or_directory) continue;
        if (meta) return std::unexpected(failure(entry, meta));
        // Adds the file's length, not its disk blocks; a file with two hard links below the path
        // counts twice.
        total += bytes;
      } else if (status.type() == fs::file_type::directory) {
        stack.push_back(entry);
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; without this test a partial total would pass for a full one.
    if (ec) return std::unexpected(failure(folder, ec));
  }
  return total;
}

std::expected<void, CacheError> clean(const fs::path& folder) {
  // Looks again rather than trusting an earlier answer, since the folder may have changed since it
  // was measured.
  const std::optional<fs::path> target = cargo_target(folder);
  if (!target) return std::unexpected(CacheError{folder, folder.string() + " has no Cargo build folder", true});
  // From descriptors, never following a link: an agent may swap a folder
  // inside the build folder for a link while it is being deleted.
  if (auto removed = files::remove_tree(*target); !removed) return std::unexpected(failure(*target, removed.error()));
  return {};
}

}  // namespace tarnwick_core::build_cache
