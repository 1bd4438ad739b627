#pragma once
// What a session changed compared with its project checkout: the files its
// folder changed since it forked from the commit the checkout is on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::review {

namespace fs = std::filesystem;

/// One changed path.
struct ChangedFile {
  std::string path;                      ///< as git prints it with -z
  std::optional<std::uint32_t> added;    ///< none for binary and untracked files
  std::optional<std::uint32_t> removed;  ///< none for binary and untracked files
  bool untracked = false;
  bool operator==(const ChangedFile&) const = default;
};

/// The session's changes against the merge base with the checkout's HEAD.
struct SessionChanges {
  std::string dest_head;           ///< the project checkout's HEAD commit
  std::string merge_base;          ///< of the session's HEAD and `dest_head`
  std::vector<ChangedFile> files;  ///< committed, uncommitted and untracked, sorted by path
  bool operator==(const SessionChanges&) const = default;
};

/// Reads the changes of the session folder `session` against the checkout
/// `checkout`; the first git failure is returned.
std::expected<SessionChanges, git::GitError> read_changes(const fs::path& session, const fs::path& checkout);

}  // namespace tarnwick_core::review
