#include <tarnwick_kb/build.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <platform/rfc3339.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/extract/region.hpp>

namespace tarnwick_kb::build {

using namespace tarnwick_kb::model;

namespace {

// One input that must be read and extracted, and its outcome.
struct Job {
  const FileInput* input = nullptr;
  Lang lang = Lang::Rust;
  std::optional<FileRecord> record;  ///< empty: a parse_error
};

void run_job(Job& job, const Reader& read) {
  auto text = read(job.input->path);
  if (!text || !platform::utf8::valid(*text)) return;
  auto found = extract::extract(job.lang, *text);
  if (!found) return;
  job.record = FileRecord{.path = job.input->path.native(),
                          .size = job.input->size,
                          .mtime = job.input->mtime,
                          .lang = job.lang,
                          .symbols = std::move(found->symbols),
                          .refs = std::move(found->refs)};
}

// The most bytes of files parsed at once by the threads of one build, but
// for a single file larger than this.
constexpr std::uint64_t PARSE_BUDGET = MAX_FILE_BYTES + MAX_FILE_BYTES / 4;

void run_jobs(std::vector<Job>& jobs, const Reader& read, unsigned threads) {
  if (threads <= 1 || jobs.size() < 2) {
    for (auto& j : jobs) run_job(j, read);
    extract::region::release();
    return;
  }
  // The largest files are taken first, so that no thread is left with a
  // large one while the others have run out; each job keeps its own slot.
  // A parse holds some seventy times its file's size until it ends, so the
  // large ones are not parsed all at once: while the next largest would
  // take the bytes in parse past PARSE_BUDGET, a thread takes the smallest
  // file left instead.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].input->size > jobs[b].input->size; });
  std::mutex taking;
  std::size_t front = 0, back = order.size();
  std::uint64_t parsing = 0;  // the bytes of the files being parsed
  auto work = [&] {
    for (;;) {
      std::size_t k;
      std::uint64_t size;
      {
        std::lock_guard lock(taking);
        if (front == back) return;
        const std::uint64_t largest = jobs[order[front]].input->size;
        k = parsing == 0 || parsing + largest <= PARSE_BUDGET ? order[front++] : order[--back];
        size = jobs[k].input->size;
        parsing += size;
      }
      run_job(jobs[k], read);
      std::lock_guard lock(taking);
      parsing -= size;
    }
  };
  std::vector<std::jthread> pool;
  unsigned n = std::min<std::size_t>(threads, jobs.size());
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  // The pool's threads end with their blocks; this one goes on.
  extract::region::release();
}

// A record holds for its file only if the file's time is older than the
// second in which the previous build began to look: an edit later in that
// second keeps both the size and the time (in whole seconds) the record
// holds, so such a record is read again, as is every record of a map whose
// time cannot be read.
auto trusted_before_of(const Map& previous) -> std::int64_t {
  if (const auto at = platform::rfc3339::parse(previous.built_at))
    return std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count();
  return INT64_MIN;
}

auto build(std::span<const FileInput> inputs, Map* previous, bool consume, std::string built_at, std::size_t limit,
           const Reader& read, unsigned threads, std::vector<std::size_t>* origins) -> Map {
  std::unordered_map<std::string_view, FileRecord*> index;
  std::int64_t trusted_before = INT64_MIN;
  if (previous) {
    trusted_before = trusted_before_of(*previous);
    index.reserve(previous->files.size());
    for (auto& f : previous->files) index[f.path] = &f;
  }
  Map map;
  map.schema = SCHEMA;
  map.built_at = std::move(built_at);
  std::size_t examined = std::min(inputs.size(), limit);
  // Decide every input in order; reads and extractions are collected as jobs
  // and their records put back in input order afterwards.
  std::vector<FileRecord> records;
  std::vector<std::size_t> record_origin;  // parallel to `records`: the index in previous->files
  std::vector<Job> jobs;
  std::vector<std::pair<bool, std::size_t>> order;  // (is job, index)
  for (std::size_t i = 0; i < examined; ++i) {
    const FileInput& in = inputs[i];
    auto lang = extract::lang_of(in.path);
    if (!lang) {
      ++map.skipped.unsupported;
      continue;
    }
    if (in.size > MAX_FILE_BYTES) {
      ++map.skipped.too_large;
      continue;
    }
    const std::string& path = in.path.native();
    if (!platform::utf8::valid(path)) {
      ++map.skipped.parse_error;
      continue;
    }
    if (auto it = index.find(path); it != index.end() && it->second->size == in.size && it->second->mtime == in.mtime &&
                                    in.mtime < trusted_before) {
      order.emplace_back(false, records.size());
      record_origin.push_back(std::size_t(it->second - previous->files.data()));
      if (consume) {
        // A record is moved once; a path listed twice is read again.
        FileRecord* rec = it->second;
        index.erase(it);
        records.push_back(std::move(*rec));
      } else {
        records.push_back(*it->second);
      }
      continue;
    }
    order.emplace_back(true, jobs.size());
    jobs.push_back(Job{.input = &in, .lang = *lang});
  }
  run_jobs(jobs, read, threads);
  map.files.reserve(order.size());
  std::vector<std::size_t> from;
  from.reserve(order.size());
  for (auto [is_job, k] : order) {
    if (!is_job) {
      map.files.push_back(std::move(records[k]));
      from.push_back(record_origin[k]);
    } else if (jobs[k].record) {
      map.files.push_back(std::move(*jobs[k].record));
      from.push_back(NOT_REUSED);
    } else {
      ++map.skipped.parse_error;
    }
  }
  auto by_path = [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; };
  if (!origins) {
    std::stable_sort(map.files.begin(), map.files.end(), by_path);
  } else if (!std::is_sorted(map.files.begin(), map.files.end(), by_path)) {
    // The same order as the plain sort, with each record's origin beside it.
    std::vector<std::size_t> perm(map.files.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::stable_sort(perm.begin(), perm.end(),
                     [&](std::size_t a, std::size_t b) { return by_path(map.files[a], map.files[b]); });
    std::vector<FileRecord> sorted;
    sorted.reserve(perm.size());
    std::vector<std::size_t> sorted_from;
    sorted_from.reserve(perm.size());
    for (std::size_t i : perm) {
      sorted.push_back(std::move(map.files[i]));
      sorted_from.push_back(from[i]);
    }
    map.files = std::move(sorted);
    from = std::move(sorted_from);
  }
  if (origins) *origins = std::move(from);
  map.truncated = inputs.size() > limit;
  return map;
}

}  // namespace

auto build_with_limit(std::span<const FileInput> inputs, const Map* previous, std::string built_at,
                      std::size_t limit, const Reader& read, unsigned threads) -> Map {
  // Only read: `consume` is off.
  return build(inputs, const_cast<Map*>(previous), false, std::move(built_at), limit, read, threads, nullptr);
}

auto build_consuming(std::span<const FileInput> inputs, Map&& previous, std::string built_at, std::size_t limit,
                     const Reader& read, unsigned threads, std::vector<std::size_t>* origins) -> Map {
  return build(inputs, &previous, true, std::move(built_at), limit, read, threads, origins);
}

auto update_consuming(std::span<const FileInput> inputs, std::span<const Changed> changed, Map&& previous,
                      std::string built_at, std::size_t limit, const Reader& read, unsigned threads,
                      std::vector<std::size_t>* origins) -> std::optional<Map> {
  std::vector<FileRecord>& files = previous.files;
  if (inputs.size() > limit) return std::nullopt;
  for (std::size_t i = 1; i < files.size(); ++i)
    if (!(files[i - 1].path < files[i].path)) return std::nullopt;
  auto record_of = [&](std::string_view path) -> std::optional<std::size_t> {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const FileRecord& r, std::string_view p) { return r.path < p; });
    if (it == files.end() || it->path != path) return std::nullopt;
    return std::size_t(it - files.begin());
  };
  const std::int64_t trusted_before = trusted_before_of(previous);
  // What the previous build counted for each changed input is taken back,
  // and the input decided again, as are the records read within that
  // build's second (their inputs are what the records hold).
  Skipped skipped = previous.skipped;
  std::vector<bool> dropped(files.size(), false);
  std::vector<FileInput> again;
  for (const Changed& c : changed) {
    if (c.at >= inputs.size() || inputs[c.at].path.native() != c.was.path.native()) return std::nullopt;
    const std::string& path = c.was.path.native();
    if (!extract::lang_of(c.was.path)) continue;  // unsupported by its name, as before
    if (const auto rec = record_of(path)) {
      if (dropped[*rec]) return std::nullopt;  // listed twice
      dropped[*rec] = true;
    } else {
      std::uint32_t& count = c.was.size > MAX_FILE_BYTES ? skipped.too_large : skipped.parse_error;
      if (count == 0) return std::nullopt;
      --count;
    }
    again.push_back(inputs[c.at]);
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!dropped[i] && files[i].mtime >= trusted_before) {
      dropped[i] = true;
      again.push_back(FileInput{files[i].path, files[i].size, files[i].mtime});
    }
  // From here on `previous` is spent.
  std::vector<Job> jobs;
  for (const FileInput& in : again) {
    const auto lang = extract::lang_of(in.path);
    if (!lang) {
      ++skipped.unsupported;
      continue;
    }
    if (in.size > MAX_FILE_BYTES) {
      ++skipped.too_large;
      continue;
    }
    if (!platform::utf8::valid(in.path.native())) {
      ++skipped.parse_error;
      continue;
    }
    if (const auto rec = record_of(in.path.native());
        rec && files[*rec].size == in.size && files[*rec].mtime == in.mtime && in.mtime < trusted_before) {
      dropped[*rec] = false;  // its metadata alone was written
      continue;
    }
    jobs.push_back(Job{.input = &in, .lang = *lang});
  }
  run_jobs(jobs, read, threads);
  std::vector<FileRecord> fresh;
  for (Job& j : jobs) {
    if (j.record) fresh.push_back(std::move(*j.record));
    else ++skipped.parse_error;
  }
  auto by_path = [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; };
  std::sort(fresh.begin(), fresh.end(), by_path);
  // The kept records and the new ones, merged by path.
  Map map;
  map.schema = SCHEMA;
  map.built_at = std::move(built_at);
  map.skipped = skipped;
  map.truncated = false;
  map.files.reserve(files.size() + fresh.size());
  std::vector<std::size_t> from;
  from.reserve(files.size() + fresh.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i <= files.size(); ++i) {
    while (k < fresh.size() && (i == files.size() || fresh[k].path < files[i].path)) {
      map.files.push_back(std::move(fresh[k++]));
      from.push_back(NOT_REUSED);
    }
    if (i == files.size()) break;
    if (dropped[i]) continue;
    map.files.push_back(std::move(files[i]));
    from.push_back(i);
  }
  if (origins) *origins = std::move(from);
  return map;
}

}  // namespace tarnwick_kb::build
