#include <tarnwick_app/kb_worker/build.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/files_beneath.hpp>
#include <tarnwick_core/explorer/file_tree.hpp>
#include <tarnwick_core/explorer/files.hpp>
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/summary.hpp>

namespace tarnwick::kb_worker {

namespace fs = std::filesystem;
namespace kb = tarnwick_kb;

namespace {

auto os_text(int err) -> std::string { return std::error_code(err, std::system_category()).message(); }

// Whether a rebuild leaves every input of the summary's body as the
// previous map had it: the same records in the same places, each either
// reused where it was or read again to the same language, symbols and
// references, and the same skipped counts and truncation. `previous` is the
// map the build consumed: a record reused from it is spent, one read again
// is still there.
bool same_summary_inputs(const kb::model::Map& map, const kb::model::Map& previous, std::size_t previous_count,
                         const std::vector<std::size_t>& origins) {
  if (map.files.size() != previous_count || previous.files.size() != previous_count ||
      origins.size() != map.files.size() || map.skipped != previous.skipped || map.truncated != previous.truncated)
    return false;
  for (std::size_t i = 0; i < map.files.size(); ++i) {
    if (origins[i] == i) continue;
    if (origins[i] != kb::build::NOT_REUSED) return false;
    const kb::model::FileRecord& was = previous.files[i];
    const kb::model::FileRecord& now = map.files[i];
    if (was.path != now.path || was.lang != now.lang || was.symbols != now.symbols || was.refs != now.refs) return false;
  }
  return true;
}

}  // namespace

auto file_index(const fs::path& project, bool git) -> std::expected<tarnwick_core::git_status::FileIndex, std::string> {
  if (git) {
    auto listed = tarnwick_core::git_status::index(project);
    if (!listed) return std::unexpected(listed.error().text());
    return std::move(*listed);
  }
  auto root = tarnwick_core::files::Root::open(project);
  if (!root) return std::unexpected(root.error().text());
  auto walked = tarnwick_core::file_tree::walk_index(*root);
  if (!walked) return std::unexpected(walked.error().text());
  return tarnwick_core::git_status::FileIndex{std::move(walked->paths), walked->truncated};
}

auto file_inputs(const fs::path& project, std::span<const fs::path> paths, unsigned threads)
    -> std::vector<kb::build::FileInput> {
  // Each path's metadata into its own slot, in runs on a few threads for a
  // large listing, then the regular files in listing order.
  // A listed path is looked up from the project folder once it is open,
  // which spares a joined path and the walk down to the folder per file.
  std::vector<std::optional<kb::build::FileInput>> slots(paths.size());
  const int dir = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  platform::files::UniqueFd owned(dir);
  auto look = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      struct stat st{};
      const int got = dir >= 0 && paths[i].is_relative()
                          ? ::fstatat(dir, paths[i].c_str(), &st, AT_SYMLINK_NOFOLLOW)
                          : ::lstat((project / paths[i]).c_str(), &st);
      if (got != 0 || !S_ISREG(st.st_mode)) continue;
      std::int64_t secs = st.st_mtim.tv_sec;
      if (secs < 0 && st.st_mtim.tv_nsec > 0) ++secs;  // the fraction is dropped, towards zero
      slots[i] = kb::build::FileInput{paths[i], std::uint64_t(st.st_size), secs};
    }
  };
  const std::size_t runs = std::clamp<std::size_t>(paths.size() / 2048, 1, std::max(1u, threads));
  {
    std::vector<std::jthread> pool;
    for (std::size_t k = 1; k < runs; ++k)
      pool.emplace_back(look, paths.size() * k / runs, paths.size() * (k + 1) / runs);
    look(0, paths.size() / runs);
  }
  std::vector<kb::build::FileInput> out;
  out.reserve(paths.size());
  for (auto& slot : slots)
    if (slot) out.push_back(std::move(*slot));
  return out;
}

auto read_source(const fs::path& project, const fs::path& relative) -> std::expected<std::string, std::string> {
  int dir = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(os_text(errno));
  platform::files::UniqueFd owned(dir);
  return read_source_at(dir, relative);
}

auto read_source_at(int dir, const fs::path& relative) -> std::expected<std::string, std::string> {
  // A file that grew past the size limit since it was listed is not read
  // whole into memory: an agent may be writing it.
  auto text = platform::files::read_regular_beneath(dir, relative, kb::build::MAX_FILE_BYTES);
  if (text) return std::move(*text);
  switch (text.error().kind) {
    case platform::files::ReadError::Kind::NotRegular: return std::unexpected(std::string("not a regular file"));
    case platform::files::ReadError::Kind::TooLarge: return std::unexpected(std::string("the file grew past the size limit"));
    case platform::files::ReadError::Kind::Io:
    case platform::files::ReadError::Kind::Link: break;
  }
  return std::unexpected(text.error().error.message());
}

auto utc_now() -> std::string {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

auto build_map(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads)
    -> std::expected<kb::model::Map, std::string> {
  MapCache cache;
  auto built = build_map(project, git, kb_dir, title, threads, cache);
  if (!built) return std::unexpected(built.error());
  return std::move(cache.map);
}

auto build_map(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads,
               MapCache& cache) -> std::expected<const kb::model::Map*, std::string> {
  std::string built_at = utc_now();
  MapCache kept = std::move(cache);
  cache.clear();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // While git lists the files, the files of the last listing of the same
  // folder are looked at on another thread: when the listing comes back the
  // same (nothing added, removed or renamed), what they give is what a look
  // after the listing would, and the two waits overlap.
  std::vector<fs::path> last_listing;
  if (!kept.dir.empty() && kept.dir == kb_dir && kept.project == project && kept.git == git)
    last_listing = std::move(kept.listing);
  std::vector<kb::build::FileInput> early;
  std::expected<tarnwick_core::git_status::FileIndex, std::string> listed;
  {
    std::jthread looking;
    if (!last_listing.empty()) looking = std::jthread([&] { early = file_inputs(project, last_listing, threads); });
    listed = file_index(project, git);
  }
  if (!listed) return std::unexpected(listed.error());
  const bool same_listing =
      !last_listing.empty() && std::equal(listed->paths.begin(), listed->paths.end(), last_listing.begin(),
                                          last_listing.end(), [](const fs::path& a, const fs::path& b) {
                                            return a.native() == b.native();
                                          });
  last_listing = {};
  const fs::path file = kb_dir / "map.json";
  std::optional<kb::model::Map> previous;
  std::vector<std::string> previous_texts;
  std::string previous_body;
  if (!kept.dir.empty() && kept.dir == kb_dir && kb::store::stamp(file) == kept.stamp) {
    previous = std::move(kept.map);
    previous_texts = std::move(kept.texts);
    previous_body = std::move(kept.summary_body);
  } else if (auto loaded = kb::store::load(kb_dir)) {
    previous = std::move(*loaded);
  } else if (loaded.error().kind != kb::store::KbError::Kind::Schema) {
    return std::unexpected(loaded.error().text());
  }
  kept.clear();
  auto inputs = same_listing ? std::move(early) : file_inputs(project, listed->paths, threads);
  early = {};
  // The project folder is opened once for the whole build; each file is
  // read beneath it.
  const platform::files::UniqueFd folder(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto reader = [&](const fs::path& p) {
    return folder.get() >= 0 ? read_source_at(folder.get(), p) : read_source(project, p);
  };
  std::vector<std::size_t> origins;
  const std::size_t previous_count = previous ? previous->files.size() : 0;
  auto map = previous ? kb::build::build_consuming(inputs, std::move(*previous), std::move(built_at),
                                                   kb::build::FILE_LIMIT, reader, threads, &origins)
                      : kb::build::build_with_limit(inputs, nullptr, std::move(built_at), kb::build::FILE_LIMIT,
                                                    reader, threads);
  if (listed->truncated) map.truncated = true;
  // The summary's body of the last map holds while nothing it counts changed
  // (a rebuild after an edit inside a function, say).
  std::string body;
  const bool same_body =
      !previous_body.empty() && previous && same_summary_inputs(map, *previous, previous_count, origins);
  if (same_body) body = std::move(previous_body);
  previous_body = {};
  previous.reset();
  // The texts of the records reused from a map this thread wrote come along;
  // the others are written now, while another thread counts the summary.
  std::vector<std::string> known(map.files.size());
  if (!previous_texts.empty())
    for (std::size_t i = 0; i < origins.size() && i < known.size(); ++i)
      if (origins[i] != kb::build::NOT_REUSED && origins[i] < previous_texts.size())
        known[i] = std::move(previous_texts[origins[i]]);
  previous_texts = {};
  std::expected<std::vector<std::string>, kb::store::KbError> texts;
  {
    std::jthread counting;
    if (!same_body) counting = std::jthread([&] { body = kb::summary::summary_body(map); });
    texts = kb::store::record_texts(map, std::move(known), threads);
  }
  if (!texts) return std::unexpected(texts.error().text());
  auto pieces = kb::store::map_pieces(map, *texts);
  if (!pieces) return std::unexpected(pieces.error().text());
  auto saved = kb::store::save_pieces(kb_dir, *pieces, kb::summary::summary_head(map, title) + body);
  if (!saved) return std::unexpected(saved.error().text());
  if (*saved) {
    cache.dir = kb_dir;
    cache.stamp = **saved;
    cache.texts = std::move(*texts);
    cache.summary_body = std::move(body);
    cache.project = project;
    cache.git = git;
    cache.listing = std::move(listed->paths);
  }
  cache.map = std::move(map);
  return &cache.map;
}

}  // namespace tarnwick::kb_worker
