#pragma once
// The transfer package a session travels in between this machine and a cloud
// host: one folder holding the branch as a git bundle, the uncommitted changes
// as a binary patch, the untracked files as a tar archive, extra files (the
// agent's conversation) and a manifest written last. Building the outgoing
// package, copying package folders over ssh, and checking and merging a
// returned package into the local worktree live here.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>

namespace tarnwick_core::transfer {

/// Author and committer address of the snapshot of what was sent.
inline constexpr std::string_view SENT_EMAIL = "cloud@tarnwick.invalid";

/// The package's manifest: "key=value" lines, written last.
struct Manifest {
  std::string branch;
  std::string head;
  std::optional<std::string> base;
  std::optional<std::string> user_name;
  std::optional<std::string> user_email;
  bool operator==(const Manifest&) const = default;

  /// `BadManifest` with an English detail when the text is not a manifest.
  static std::expected<Manifest, TransferError> parse(std::string_view text);
  /// The manifest's lines; `BadManifest` "{key} has a line break".
  std::expected<std::string, TransferError> to_text() const;
};

/// A file copied into the package's "extra" folder under `name`.
struct ExtraFile {
  std::filesystem::path source;
  std::string name;
};

/// Builds the outgoing package of the worktree's checked-out branch in
/// `package` (created when missing) and records what was sent under
/// "refs/tarnwick/sent/<session id>". A failure leaves the folder without a
/// manifest.
std::expected<Manifest, TransferError> pack_local(const std::filesystem::path& worktree, std::string_view session_id,
                                                  const std::vector<ExtraFile>& extras,
                                                  const std::filesystem::path& package);

/// The `HEAD` that was sent for the session: the first parent of its sent snapshot.
std::expected<std::string, TransferError> sent_head(const std::filesystem::path& worktree, std::string_view session_id);

/// Whether an archive member name may be extracted into a worktree: relative,
/// without "..", and not inside a top-level ".git" (any letter case).
bool safe_member_name(std::string_view name);

/// Nothing when every member of the tar archive is a file or a folder with a
/// safe name (`safe_member_name`); `UnsafeArchive` naming the first other
/// member; `Io` when the archive cannot be read as a plain tar archive.
std::expected<void, TransferError> check_archive(const std::filesystem::path& archive);

/// Unpacks the plain tar archive into the folder (made when missing), reading
/// it once: each member is checked as `check_archive` checks it before it is
/// written, and a member whose way passes through a link is `UnsafeArchive`
/// too. Files are owned by this user, with this user's umask. On any error
/// what the unpacking made is removed again.
std::expected<void, TransferError> unpack_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& dest);

/// What a return applied: the cloud head the worktree now stands on, and the
/// package's "extra" folder when it has one.
struct ReturnOutcome {
  std::string head;
  std::optional<std::filesystem::path> extra;
};

/// Checks the return package and applies it when the worktree is exactly as
/// it was sent; otherwise the worktree is untouched, the cloud commits go to a
/// side branch "<branch>-cloud[-n]" and the error is `Diverged`.
std::expected<ReturnOutcome, TransferError> unpack_return(const std::filesystem::path& package,
                                                          const std::filesystem::path& worktree,
                                                          std::string_view session_id);

/// The side branch that now holds the manifest's head (created or moved forward).
std::expected<std::string, TransferError> cloud_branch(const std::filesystem::path& worktree, const Manifest& manifest);

/// Runs `producer | consumer`; both outputs, whatever their exit statuses.
std::expected<std::pair<platform::process::Output, platform::process::Output>, TransferError> pipe(
    const platform::process::Command& producer, const platform::process::Command& consumer);

/// Copies the local folder's content into the host folder (created when missing).
std::expected<void, TransferError> send_dir(const settings::CloudHost& host, const std::filesystem::path& control_dir,
                                            const std::filesystem::path& local, std::string_view remote);

/// Copies the host folder's content into the local folder (created when
/// missing), unpacking the host's stream as it comes with `unpack_archive`'s
/// checks: an unsafe member or a failed copy leaves nothing of it behind.
std::expected<void, TransferError> fetch_dir(const settings::CloudHost& host, const std::filesystem::path& control_dir,
                                             std::string_view remote, const std::filesystem::path& local);

}  // namespace tarnwick_core::transfer
