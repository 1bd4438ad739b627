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
#include <unordered_map>
#include <unordered_set>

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

namespace {

// A map built and put into text, ready to save.
struct Rebuilt {
  kb::model::Map map;
  std::vector<std::string> texts;  ///< each record's text, parallel to map.files
  std::string body;                ///< SUMMARY.md after its head
};

// The map of `inputs`, from the records of `previous` (consumed) where they
// hold, with `origins` as `build_consuming` gives them; with `changed`, the
// inputs are those `previous` was built from but for those, and only they
// are looked at. The project folder is opened once for the whole build;
// each file is read beneath it.
auto map_of(const fs::path& project, std::span<const kb::build::FileInput> inputs, kb::model::Map* previous,
            std::string built_at, unsigned threads, std::vector<std::size_t>* origins,
            const std::vector<kb::build::Changed>* changed = nullptr) -> kb::model::Map {
  const platform::files::UniqueFd folder(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto reader = [&](const fs::path& p) {
    return folder.get() >= 0 ? read_source_at(folder.get(), p) : read_source(project, p);
  };
  if (previous && changed)
    if (auto updated = kb::build::update_consuming(inputs, *changed, std::move(*previous), built_at,
                                                   kb::build::FILE_LIMIT, reader, threads, origins))
      return std::move(*updated);
  if (previous)
    return kb::build::build_consuming(inputs, std::move(*previous), std::move(built_at), kb::build::FILE_LIMIT, reader,
                                      threads, origins);
  return kb::build::build_with_limit(inputs, nullptr, std::move(built_at), kb::build::FILE_LIMIT, reader, threads);
}

// The map of the files git tracks in the project (its index alone, which
// git reads without walking the folder) and the inputs it was built from,
// or nothing when git fails.
struct Ahead {
  kb::model::Map map;
  std::vector<kb::build::FileInput> inputs;
};
auto tracked_map(const fs::path& project, std::string built_at, unsigned threads) -> std::optional<Ahead> {
  namespace gs = tarnwick_core::git_status;
  auto bytes = gs::stdout_bytes(gs::GitCommand{project, {"ls-files", "-c", "-z"}});
  if (!bytes) return std::nullopt;
  std::vector<fs::path> tracked = gs::parse_index(*bytes).paths;
  bytes = {};
  Ahead out;
  out.inputs = file_inputs(project, tracked, threads);
  tracked = {};  // the inputs hold the paths of the files
  out.map = map_of(project, out.inputs, nullptr, std::move(built_at), threads, nullptr);
  return out;
}

// The inputs of a listing, in its order, taking those of `known` (looked at
// for the map built ahead, which was read after them as any build reads
// after it looks) and looking at the other paths now.
auto inputs_beside(const fs::path& project, std::span<const fs::path> paths, std::vector<kb::build::FileInput> known,
                   unsigned threads) -> std::vector<kb::build::FileInput> {
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) at.emplace(known[i].path.native(), i);
  std::vector<bool> taken(known.size(), false);
  std::vector<fs::path> others;
  for (const fs::path& p : paths) {
    const auto it = at.find(p.native());
    if (it == at.end() || taken[it->second]) others.push_back(p);
    else taken[it->second] = true;
  }
  auto looked = file_inputs(project, others, threads);
  others = {};
  std::fill(taken.begin(), taken.end(), false);
  std::vector<kb::build::FileInput> out;
  out.reserve(paths.size());
  std::size_t next = 0;  // in `looked`, which keeps the order of `others`
  for (const fs::path& p : paths) {
    const auto it = at.find(p.native());
    if (it != at.end() && !taken[it->second]) {
      taken[it->second] = true;
      out.push_back(std::move(known[it->second]));
    } else if (next < looked.size() && looked[next].path.native() == p.native()) {
      out.push_back(std::move(looked[next++]));
    }
  }
  return out;
}

// The map of `inputs` against the previous one (consumed), with the texts of
// its records and its summary's body when this thread wrote it (empty
// otherwise), and the records' texts and summary of the new map.
auto rebuild(const fs::path& project, std::span<const kb::build::FileInput> inputs,
             std::optional<kb::model::Map> previous, std::vector<std::string> previous_texts,
             std::string previous_body, std::string built_at, bool listing_truncated, unsigned threads,
             const std::vector<kb::build::Changed>* changed = nullptr) -> std::expected<Rebuilt, std::string> {
  std::vector<std::size_t> origins;
  const std::size_t previous_count = previous ? previous->files.size() : 0;
  Rebuilt out;
  out.map =
      map_of(project, inputs, previous ? &*previous : nullptr, std::move(built_at), threads, &origins, changed);
  const kb::model::Map& map = out.map;
  if (listing_truncated) out.map.truncated = true;
  // The summary's body of the last map holds while nothing it counts changed
  // (a rebuild after an edit inside a function, say).
  const bool same_body =
      !previous_body.empty() && previous && same_summary_inputs(map, *previous, previous_count, origins);
  if (same_body) out.body = std::move(previous_body);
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
    if (!same_body) counting = std::jthread([&] { out.body = kb::summary::summary_body(map); });
    texts = kb::store::record_texts(map, std::move(known), threads);
  }
  if (!texts) return std::unexpected(texts.error().text());
  out.texts = std::move(*texts);
  return out;
}

// map.json and SUMMARY.md of a rebuilt map written to their temporary files.
auto prepare(const fs::path& kb_dir, const Rebuilt& built, std::string_view title)
    -> std::expected<kb::store::PreparedSave, std::string> {
  auto pieces = kb::store::map_pieces(built.map, built.texts);
  if (!pieces) return std::unexpected(pieces.error().text());
  auto prepared = kb::store::prepare_save(kb_dir, *pieces, kb::summary::summary_head(built.map, title) + built.body);
  if (!prepared) return std::unexpected(prepared.error().text());
  return std::move(*prepared);
}

bool same_paths(std::span<const fs::path> a, std::span<const fs::path> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return x.native() == y.native(); });
}

// Puts the prepared files in place and keeps what the next build of the
// folder starts from; the map given lives in the cache.
// What a build found its files from: the listing, the inputs looked at,
// the watch armed before them (if any) and whether the folder was listed.
struct Found {
  tarnwick_core::git_status::FileIndex listed;
  std::vector<kb::build::FileInput> inputs;
  std::optional<FolderWatch> watch;
  bool listing = true;
};

auto finish(const fs::path& project, bool git, const fs::path& kb_dir, const kb::store::PreparedSave& prepared,
            Rebuilt built, Found found, MapCache& cache) -> std::expected<const kb::model::Map*, std::string> {
  auto saved = kb::store::finish_save(kb_dir, prepared);
  if (!saved) return std::unexpected(saved.error().text());
  if (*saved) {
    cache.dir = kb_dir;
    cache.stamp = **saved;
    cache.texts = std::move(built.texts);
    cache.summary_body = std::move(built.body);
    cache.project = project;
    cache.git = git;
    cache.listing = std::move(found.listed.paths);
    cache.listing_truncated = found.listed.truncated;
    cache.inputs = std::move(found.inputs);
    cache.watch = std::move(found.watch);
    cache.listed = found.listing;
  }
  cache.map = std::move(built.map);
  return &cache.map;
}

// The inputs of the last build with the written files looked at again,
// each that differs now with what it was; nothing when one of them is no
// longer a regular file (the listing is then taken again). Files that are
// not among the inputs (ignored or not mapped, by the listing) stay out.
auto look_again(const fs::path& project, std::vector<kb::build::FileInput>& inputs,
                std::span<const fs::path> written) -> std::optional<std::vector<kb::build::Changed>> {
  std::vector<kb::build::Changed> changed;
  if (written.empty()) return changed;
  std::unordered_set<std::string_view> names;
  for (const fs::path& p : written) names.insert(p.native());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    kb::build::FileInput& in = inputs[i];
    if (!names.contains(in.path.native())) continue;
    auto now = file_inputs(project, std::span<const fs::path>(&in.path, 1), 1);
    if (now.empty()) return std::nullopt;
    changed.push_back({i, std::move(in)});
    in = std::move(now.front());
  }
  return changed;
}

auto build_in(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads,
              MapCache& cache, bool follow) -> std::expected<const kb::model::Map*, std::string>;

}  // namespace

auto build_map(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads)
    -> std::expected<kb::model::Map, std::string> {
  // Nothing is kept for a next build: no watch is armed.
  MapCache cache;
  auto built = build_in(project, git, kb_dir, title, threads, cache, false);
  if (!built) return std::unexpected(built.error());
  return std::move(cache.map);
}

auto build_map(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads,
               MapCache& cache) -> std::expected<const kb::model::Map*, std::string> {
  return build_in(project, git, kb_dir, title, threads, cache, true);
}

namespace {

auto build_in(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads,
              MapCache& cache, bool follow) -> std::expected<const kb::model::Map*, std::string> {
  std::string built_at = utc_now();
  MapCache kept = std::move(cache);
  cache.clear();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const fs::path file = kb_dir / "map.json";
  auto kept_map = [&] { return !kept.dir.empty() && kept.dir == kb_dir && kb::store::stamp(file) == kept.stamp; };
  if (follow && kept.watch && kept_map() && kept.project == project && kept.git == git) {
    // The watch was armed before the kept inputs were looked at: when it
    // saw no name come or go, the listing is the kept one and only the
    // files it saw written can differ from their inputs.
    FolderChanges seen = kept.watch->take();
    std::optional<std::vector<kb::build::Changed>> changed;
    if (!seen.relist) changed = look_again(project, kept.inputs, seen.files);
    if (changed) {
      auto built = rebuild(project, kept.inputs, std::move(kept.map), std::move(kept.texts),
                           std::move(kept.summary_body), std::move(built_at), kept.listing_truncated, threads,
                           &*changed);
      if (!built) return std::unexpected(built.error());
      auto ready = prepare(kb_dir, *built, title);
      if (!ready) return std::unexpected(ready.error());
      Found found{{std::move(kept.listing), kept.listing_truncated}, std::move(kept.inputs), std::move(kept.watch),
                  false};
      return finish(project, git, kb_dir, *ready, std::move(*built), std::move(found), cache);
    }
  }
  // A new watch, armed before anything is listed or looked at, so that
  // every change after what this build sees reaches the next one. Only a
  // folder built again is watched: the builds at start go through every
  // project once, and a watch is kept for the last folder only.
  const bool again = !kept.dir.empty() && kept.dir == kb_dir && kept.project == project;
  kept.watch.reset();
  std::optional<FolderWatch> watch;
  if (follow && again) watch = FolderWatch::arm(project);
  std::optional<kb::model::Map> previous;
  std::vector<std::string> previous_texts;
  std::string previous_body;
  if (kept_map() && kept.project == project && kept.git == git && !kept.listing.empty()) {
    // While git lists the files, the whole rebuild runs on the last listing
    // of the same folder, up to map.json and SUMMARY.md written beside the
    // stored ones. When the listing comes back the same (nothing added,
    // removed or renamed), that is the build a rebuild after the listing
    // would make, and it is put in place; else it is dropped, and its map,
    // whose every record holds for its file's path, size and time, is where
    // the rebuild of the new listing starts.
    std::expected<Rebuilt, std::string> guess = std::unexpected(std::string());
    std::optional<std::expected<kb::store::PreparedSave, std::string>> prepared;
    std::expected<tarnwick_core::git_status::FileIndex, std::string> listed;
    std::vector<kb::build::FileInput> guess_inputs;
    {
      std::jthread guessing([&] {
        guess_inputs = file_inputs(project, kept.listing, threads);
        guess = rebuild(project, guess_inputs, std::move(kept.map), std::move(kept.texts),
                        std::move(kept.summary_body), built_at, kept.listing_truncated, threads);
        if (guess) prepared = prepare(kb_dir, *guess, title);
      });
      listed = file_index(project, git);
    }
    // Another writer's map.json meanwhile is read back, as below.
    const bool still_kept = kb::store::stamp(file) == kept.stamp;
    const bool same = listed && still_kept && same_paths(listed->paths, kept.listing) &&
                      listed->truncated == kept.listing_truncated;
    if (prepared && *prepared && !same) kb::store::discard_save(**prepared);
    if (!listed) return std::unexpected(listed.error());
    if (same) {
      if (!guess) return std::unexpected(guess.error());
      if (!*prepared) return std::unexpected(prepared->error());
      return finish(project, git, kb_dir, **prepared, std::move(*guess),
                    Found{std::move(*listed), std::move(guess_inputs), std::move(watch)}, cache);
    }
    kept.clear();
    if (guess && still_kept) {
      previous = std::move(guess->map);
      previous_texts = std::move(guess->texts);
    } else if (auto loaded = kb::store::load(kb_dir)) {
      previous = std::move(*loaded);
    } else if (loaded.error().kind != kb::store::KbError::Kind::Schema) {
      return std::unexpected(loaded.error().text());
    }
    auto inputs = file_inputs(project, listed->paths, threads);
    auto built = rebuild(project, inputs, std::move(previous), std::move(previous_texts), {}, std::move(built_at),
                         listed->truncated, threads);
    if (!built) return std::unexpected(built.error());
    auto ready = prepare(kb_dir, *built, title);
    if (!ready) return std::unexpected(ready.error());
    return finish(project, git, kb_dir, *ready, std::move(*built),
                  Found{std::move(*listed), std::move(inputs), std::move(watch)}, cache);
  }
  // While git lists the files, the files of the last listing of the same
  // folder are looked at on another thread: when the listing comes back the
  // same, what they give is what a look after the listing would, and the
  // two waits overlap.
  std::vector<fs::path> last_listing;
  if (!kept.dir.empty() && kept.dir == kb_dir && kept.project == project && kept.git == git)
    last_listing = std::move(kept.listing);
  // With nothing to start from (no listing kept, no stored map), the files
  // in git's index are read and extracted while git walks the folder for the
  // others; the rebuild of the whole listing then starts from their map, as
  // from a stored one, and reads only what the index did not hold or what
  // changed since.
  const bool from_nothing = git && last_listing.empty() && !kb::store::stamp(file);
  std::vector<kb::build::FileInput> early;
  std::optional<Ahead> ahead;
  std::expected<tarnwick_core::git_status::FileIndex, std::string> listed;
  {
    std::jthread looking;
    if (!last_listing.empty()) looking = std::jthread([&] { early = file_inputs(project, last_listing, threads); });
    else if (from_nothing) looking = std::jthread([&] { ahead = tracked_map(project, built_at, threads); });
    listed = file_index(project, git);
  }
  if (!listed) return std::unexpected(listed.error());
  const bool same_listing = !last_listing.empty() && same_paths(listed->paths, last_listing);
  last_listing = {};
  std::vector<kb::build::FileInput> known;
  if (ahead) {
    previous = std::move(ahead->map);
    known = std::move(ahead->inputs);
    ahead.reset();
  } else if (kept_map()) {
    previous = std::move(kept.map);
    previous_texts = std::move(kept.texts);
    previous_body = std::move(kept.summary_body);
  } else if (auto loaded = kb::store::load(kb_dir)) {
    previous = std::move(*loaded);
  } else if (loaded.error().kind != kb::store::KbError::Kind::Schema) {
    return std::unexpected(loaded.error().text());
  }
  kept.clear();
  auto inputs = same_listing  ? std::move(early)
                : previous && !known.empty() ? inputs_beside(project, listed->paths, std::move(known), threads)
                                            : file_inputs(project, listed->paths, threads);
  early = {};
  auto built = rebuild(project, inputs, std::move(previous), std::move(previous_texts), std::move(previous_body),
                       std::move(built_at), listed->truncated, threads);
  if (!built) return std::unexpected(built.error());
  auto ready = prepare(kb_dir, *built, title);
  if (!ready) return std::unexpected(ready.error());
  return finish(project, git, kb_dir, *ready, std::move(*built),
                Found{std::move(*listed), std::move(inputs), std::move(watch)}, cache);
}

}  // namespace

}  // namespace tarnwick::kb_worker
