/*
 * Keeps the list of share links in a JSON file that is read whole and replaced whole. add and
 * remove take the same path under one lock: read the rows, change them, drop the expired ones,
 * write the result and return it. A failed read ends the change before anything is written, so a
 * file that can't be parsed is left as it was.
 */
#include <tarnwick_core/share/links.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

// These keys are the file's format: a key renamed here no longer matches files already written.
template <>
struct record<share::links::LinkRow> {
  using R = share::links::LinkRow;
  static constexpr std::string_view name = "LinkRow";
  static constexpr auto fields = std::tuple{
      field{"id", member<&R::id>, Need::Required},
      field{"name", member<&R::name>, Need::Required},
      field{"created_at", member<&R::created_at>, Need::Required},
      field{"expires_at", member<&R::expires_at>, Need::Required},
      field{"owner_token", member<&R::owner_token>, Need::Required},
  };
};

template <>
struct record<share::links::LinksFile> {
  using R = share::links::LinksFile;
  static constexpr std::string_view name = "LinksFile";
  static constexpr auto fields = std::tuple{
      field{"version", member<&R::version>, Need::Required},
      field{"links", member<&R::links>, Need::Required},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::share::links {

namespace {

// Held from the read to the write, so that two threads can't both start from the same old list and
// lose one change. write_atomic doesn't take it, and neither does read_all, which add and remove
// call with the lock held.
std::mutex WRITE_LOCK;
// With the process id it gives each temporary file its own name, which O_EXCL needs.
std::atomic<std::uint64_t> TMP_COUNTER{0};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::string LinksError::text() const {
  return fmt::format("links file: {}", kind == LinksErrorKind::Io ? io.message() : detail);
}

fs::path path_beside(const fs::path& state_json) {
  fs::path p = state_json;
  p.replace_filename("links.json");
  return p;
}

std::expected<std::vector<LinkRow>, LinksError> read_all(const fs::path& path) {
  std::string text;
  {
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      // Only a missing file counts as empty. Any other failure is reported, or the next add would
      // replace the existing list with a single row.
      if (errno == ENOENT) return std::vector<LinkRow>{};
      return std::unexpected(LinksError{.kind = LinksErrorKind::Io, .io = last_error()});
    }
    if (auto r = platform::files::read_to_end(fd.get(), text); !r)
      return std::unexpected(LinksError{.kind = LinksErrorKind::Io, .io = r.error()});
  }
  json::Reader r(text);
  auto file = json::read_record<LinksFile>(r);
  if (r.ok()) r.finish();
  if (!r.ok())
    return std::unexpected(LinksError{.kind = LinksErrorKind::Invalid,
                                      .detail = fmt::format("not valid at line {} column {}", r.error().line, r.error().column)});
  // Stops add and remove from rewriting a file of another version as version 1.
  if (file.version != 1)
    return std::unexpected(LinksError{.kind = LinksErrorKind::Invalid, .detail = fmt::format("unknown version {}", file.version)});
  return std::move(file.links);
}

std::vector<LinkRow> live(std::vector<LinkRow> rows, std::int64_t now) {
  // A row expires at its own time: with now = 100, expires_at 100 is dropped and 101 stays.
  std::erase_if(rows, [&](const LinkRow& r) { return r.expires_at <= now; });
  return rows;
}

std::string to_text(const std::vector<LinkRow>& rows) {
  json::Writer w;
  json::write_record(w, LinksFile{.version = 1, .links = rows});
  return w.take();
}

std::expected<void, std::error_code> write_atomic(const fs::path& path, const std::vector<LinkRow>& rows) {
  const std::string text = to_text(rows);
  // A bare file name has an empty parent path, so the current folder stands in for it.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  // The temporary file sits in the target's folder because a rename can't cross file systems. For
  // process 4242 the first name is ".links.json.4242.0.tmp".
  const fs::path temp = folder / fmt::format(".{}.{}.{}.tmp", "links.json", ::getpid(), TMP_COUNTER.fetch_add(1));
  platform::files::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(last_error());
  // Used for failures up to and including the rename, while the file at path is still the old one.
  auto fail = [&](std::error_code e) -> std::unexpected<std::error_code> {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(e);
  };
  if (auto w = platform::files::write_all(fd.get(), text); !w) return fail(w.error());
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  while (::fsync(fd.get()) != 0)
    if (errno != EINTR) return fail(last_error());
  // release gives up the descriptor first, so that the destructor doesn't close it again.
  if (::close(fd.release()) != 0) return fail(last_error());
  fs::rename(temp, path, ec);
  if (ec) return fail(ec);
  // The rename itself reaches the disk with the folder.
  platform::files::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the new file is already in place by now.
  if (dir) ::fsync(dir.get());
  return {};
}

std::expected<std::vector<LinkRow>, LinksError> add(const fs::path& path, const LinkRow& row, std::int64_t now) {
  std::lock_guard lock(WRITE_LOCK);
  auto rows = read_all(path);
  if (!rows) return rows;
  bool replaced = false;
  // Overwriting the row where it stands keeps the list's order; a new id goes to the end.
  for (LinkRow& r : *rows)
    if (!replaced && r.id == row.id) {
      r = row;
      replaced = true;
    }
  if (!replaced) rows->push_back(row);
  // Runs after the insert, so a new row whose expires_at is not after now is dropped too.
  auto kept = live(std::move(*rows), now);
  if (auto w = write_atomic(path, kept); !w) return std::unexpected(LinksError{.kind = LinksErrorKind::Io, .io = w.error()});
  return kept;
}

std::expected<std::vector<LinkRow>, LinksError> remove(const fs::path& path, const std::string& id, std::int64_t now) {
  std::lock_guard lock(WRITE_LOCK);
  auto rows = read_all(path);
  if (!rows) return rows;
  // An id with no row is not an error; the file is still rewritten without its expired rows.
  std::erase_if(*rows, [&](const LinkRow& r) { return r.id == id; });
  auto kept = live(std::move(*rows), now);
  if (auto w = write_atomic(path, kept); !w) return std::unexpected(LinksError{.kind = LinksErrorKind::Io, .io = w.error()});
  return kept;
}

}  // namespace tarnwick_core::share::links
