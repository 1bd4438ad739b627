#pragma once
// One session turned into a share package file: a gzip-compressed tar of
// "manifest.json", "context.md" (the conversation as hand-off text) and,
// with code, "code.bundle" (the commits from the base to a snapshot of the
// working tree). Members are written into a staging folder beside the
// destination, packed into a partial file and moved onto the destination by
// one rename; on failure neither is left and the destination is unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/share/manifest.hpp>

namespace tarnwick_core::share::exporting {

namespace fs = std::filesystem;

/// Where the session's code comes from.
struct GitSource {
  std::string repo;    ///< the session's working folder
  std::string base;    ///< the ref the code starts from ("origin/main")
  std::string branch;  ///< the session's branch, recorded in the manifest
  bool operator==(const GitSource&) const = default;
};

struct ExportRequest {
  std::string session_name;
  std::string created_at;
  model::Agent agent = model::Agent::ClaudeCode;
  std::vector<handoff::Turn> turns;
  fs::path dest;
  bool overwrite = false;
  std::optional<GitSource> git;
  bool operator==(const ExportRequest&) const = default;
};

enum class ExportErrorKind : std::uint8_t { Exists, NoCode, Git, Manifest, Tar, Io };

struct ExportError {
  ExportErrorKind kind = ExportErrorKind::Io;
  std::string path;                  ///< Exists, Io
  std::string base;                  ///< NoCode
  git::GitError git;                 ///< Git
  manifest::ManifestError manifest;  ///< Manifest
  std::optional<int> code;           ///< Tar: the archive library's error number
  std::string detail;                ///< Tar: its message
  std::error_code source;            ///< Io
  std::string text() const;
};

/// Writes the package; gives the manifest written into it.
std::expected<manifest::Manifest, ExportError> export_package(const ExportRequest& request);

/// Nothing when `dest` is free, or is a regular file and `overwrite` is set.
std::expected<void, ExportError> check_dest(const fs::path& dest, bool overwrite);
/// Writes the manifest's JSON to `file`.
std::expected<void, ExportError> write_manifest(const manifest::Manifest& m, const fs::path& file);
/// The entries (digest and size) of the named members of `staging`, in order.
std::expected<std::vector<manifest::Entry>, ExportError> entries_of(const fs::path& staging,
                                                                   const std::vector<std::string>& names);
/// Packs "manifest.json" and `names` from `staging` into a partial file and
/// renames it onto `dest`.
std::expected<void, ExportError> pack(const fs::path& staging, const std::vector<std::string>& names,
                                      const fs::path& dest, bool overwrite);

/// The present moment as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_rfc3339();

/// Deletes a folder with everything in it when dropped.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Deletes a file when dropped unless kept.
class Partial {
 public:
  explicit Partial(fs::path path) : path_(std::move(path)) {}
  ~Partial();
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

}  // namespace tarnwick_core::share::exporting
