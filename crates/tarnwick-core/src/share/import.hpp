#pragma once
// A share package made by someone else turned into a new session. Nothing in
// it is trusted: the archive's headers and its manifest are checked before
// anything is written (three bare member names, regular files, per-member
// limits, each member's declared size the one its manifest entry gives) and
// again while extracting into a private 0700 staging folder, where no member
// is written past its declared size; the files once more afterwards, and
// each against the manifest's size and digest. The
// import fetches the bundle under a temporary ref, checks it is exactly the
// code the manifest names, and hands the rest to session creation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/share/export.hpp>
#include <tarnwick_core/share/manifest.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::share::importing {

namespace fs = std::filesystem;

inline constexpr std::uint64_t PACKAGE_LIMIT = 6442450944ull;
inline constexpr std::uint64_t MANIFEST_LIMIT = 1048576ull;
inline constexpr std::uint64_t CONTEXT_LIMIT = 67108864ull;
inline constexpr std::uint64_t BUNDLE_LIMIT = 4294967296ull;

/// A checked package: its manifest, its conversation, and the staging folder
/// that holds the extracted members until the last holder drops it.
struct Inspected {
  manifest::Manifest manifest;
  std::string context;
  std::shared_ptr<exporting::Staging> staging;
};

enum class ImportErrorKind : std::uint8_t {
  NotAFile, PackageTooLarge, Tar, UnexpectedListing, ForbiddenEntry, DuplicateEntry, NotRegularEntry, EntryTooLarge,
  MissingEntry, ContextNotUtf8, InvalidBranch, BundleVerify, BundleMismatch, Manifest, Git, Session, Io,
  NoSpace,
};

struct ImportError {
  ImportErrorKind kind = ImportErrorKind::Io;
  std::string name;  ///< the entry, branch, path, listing line or tar detail
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  std::string base_sha;  ///< BundleVerify
  git::GitError git;     ///< BundleVerify, Git
  manifest::ManifestError manifest;
  session::SessionError session;
  std::error_code source;  ///< Io
  std::string text() const;
};

/// The member's size limit, or none for a name that is not a member.
std::optional<std::uint64_t> member_limit(std::string_view name);

/// Checks and extracts the package at `path`.
std::expected<Inspected, ImportError> inspect(const fs::path& path);
/// The ids of the projects whose origin URL equals the package's, in the store's order.
std::vector<std::string> matching_projects(const store::Store& store, const Inspected& package);
/// Creates the session in the chosen project.
std::expected<session::Created, ImportError> import_package(store::Store& store, const session::SessionEnv& env,
                                                            const Inspected& package, const std::string& project_id);
/// The branch-name rule for a package's branch.
bool is_branch_name(std::string_view branch);

}  // namespace tarnwick_core::share::importing
