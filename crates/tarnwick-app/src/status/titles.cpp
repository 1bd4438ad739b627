/*
 * Picks the name shown for a session and collects the agents' generated titles from files under
 * the home folder. title_requests turns the sessions into a batch, answer maps that batch to
 * titles by session id, and display_name looks a session up in such a map. TitleReader keeps what
 * it read beside the file's modification time, so an unchanged file costs one time lookup and no
 * read.
 */
#include <tarnwick_app/status/titles.hpp>

#include <cstdlib>

#include <platform/environment.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/agent/title.hpp>

namespace tarnwick::titles {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

std::string display_name(const tarnwick_core::model::Session& session, const Titles& titles) {
  return std::string(display_name_view(session, titles));
}

std::string_view display_name_view(const tarnwick_core::model::Session& session, const Titles& titles) {
  if (session.name_auto) {
    if (auto found = titles.find(session.id); found != titles.end()) return found->second;
  }
  return session.name;
}

std::vector<TitleRequest> title_requests(const std::vector<tarnwick_core::model::Session>& sessions) {
  std::vector<TitleRequest> requests;
  for (const auto& s : sessions) {
    if (s.name_auto && s.agent_session_id) requests.push_back({s.id, s.agent, *s.agent_session_id, s.cwd});
  }
  return requests;
}

TitleReader::TitleReader(std::optional<fs::path> home) : home_(std::move(home)) {}

TitleReader TitleReader::from_env() {
  auto home = platform::environment::non_empty("HOME");
  return TitleReader(home ? std::optional<fs::path>(*home) : std::nullopt);
}

// A missing file is ordinary: its cached content and its last error are forgotten, so a later
// failure on the same path is logged afresh. Other failures are logged and keep the cache entry,
// but still yield no title in this batch.
std::optional<fs::file_time_type> TitleReader::fresh_mtime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (!ec) return mtime;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    cache_.erase(path);
    errors_.erase(path);
  } else {
    log_error(path, ec.message());
  }
  return std::nullopt;
}

void TitleReader::log_error(const fs::path& path, const std::string& text) {
  auto known = errors_.find(path);
  if (known != errors_.end() && known->second == text) return;
  app_log::error("Could not read the title in " + path.string() + ": " + text);
  errors_[path] = text;
}

std::map<std::string, std::string> TitleReader::answer(const std::vector<TitleRequest>& batch) {
  std::map<std::string, std::string> titles;
  if (!home_) return titles;
  const fs::path projects = *home_ / ".claude" / "projects";
  bool any_codex = false;
  for (const TitleRequest& r : batch) {
    if (r.agent != Agent::ClaudeCode) {
      any_codex = true;
      continue;
    }
    const fs::path path = tarnwick_core::metrics::claude::transcript_path_in(projects, r.cwd, r.agent_session_id);
    // The time is taken before the read, so a write landing in between leaves the earlier time in
    // the cache and the next batch reads the file again.
    auto mtime = fresh_mtime(path);
    if (!mtime) continue;
    auto cached = cache_.find(path);
    if (cached == cache_.end() || cached->second.mtime != *mtime) {
      ++reads_;
      auto read = tarnwick_core::title::read_transcript_title(path);
      // A failed read stores nothing, so the next batch tries again.
      if (!read) {
        log_error(path, read.error().error.message());
        continue;
      }
      errors_.erase(path);
      // A transcript without a title is cached as well, so it is not read again until its time
      // changes.
      cached = cache_.insert_or_assign(path, Cached{*mtime, *read, {}}).first;
    }
    if (cached->second.title) titles[r.session_id] = *cached->second.title;
  }
  if (!any_codex) return titles;
  // One index holds the titles of all these sessions, so it is checked once per batch and then
  // searched for each request.
  const fs::path index = *home_ / ".codex" / "session_index.jsonl";
  auto mtime = fresh_mtime(index);
  if (!mtime) return titles;
  auto cached = cache_.find(index);
  if (cached == cache_.end() || cached->second.mtime != *mtime) {
    ++reads_;
    auto text = tarnwick_core::metrics::read_text(index);
    if (!text || !platform::utf8::valid(*text)) {
      log_error(index, text ? "stream did not contain valid UTF-8" : text.error().message);
      return titles;
    }
    errors_.erase(index);
    cached = cache_.insert_or_assign(index, Cached{*mtime, std::nullopt, std::move(*text)}).first;
  }
  for (const TitleRequest& r : batch) {
    if (r.agent == Agent::ClaudeCode) continue;
    if (auto title = tarnwick_core::title::codex_title(cached->second.index, r.agent_session_id)) titles[r.session_id] = *title;
  }
  return titles;
}

}  // namespace tarnwick::titles
