#pragma once
// The name a session is shown under: its agent's generated title while the
// session takes its name from the agent and a title is known, else its
// stored name. Also the "tarnwick-titles" thread's requests and its reader,
// which reads Claude Code's transcripts and Codex's session index again only
// when their modification time changed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::titles {

/// Session id -> the title generated for the agent's conversation.
using Titles = std::map<std::string, std::string, std::less<>>;

/// The generated title when `name_auto` is set and `titles` holds one for
/// the session, otherwise the stored name. Never fails.
std::string display_name(const tarnwick_core::model::Session& session, const Titles& titles);
/// The same name borrowed from the session or the titles (valid while both
/// stay unchanged), for lists that only read it.
std::string_view display_name_view(const tarnwick_core::model::Session& session, const Titles& titles);
std::string_view display_name_view(const tarnwick_core::model::Session&, Titles&&) = delete;

/// One session whose agent's title is to be read.
struct TitleRequest {
  std::string session_id;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::string agent_session_id;
  std::filesystem::path cwd;
  bool operator==(const TitleRequest&) const = default;
};

/// One request per session with `name_auto` and a conversation id, in order.
std::vector<TitleRequest> title_requests(const std::vector<tarnwick_core::model::Session>& sessions);

/// The titles thread's reader and its caches.
class TitleReader {
 public:
  /// Where the titles are: under `home`; none (every answer empty) without one.
  explicit TitleReader(std::optional<std::filesystem::path> home);
  /// The reader for HOME (none when it is unset or empty).
  static TitleReader from_env();

  /// The titles of the batch: Claude Code sessions from their transcripts,
  /// every other agent from Codex's session index. Read failures are logged
  /// once per file and text.
  std::map<std::string, std::string> answer(const std::vector<TitleRequest>& batch);

  /// How many files were read; for tests.
  std::size_t reads() const { return reads_; }

 private:
  struct Cached {
    std::filesystem::file_time_type mtime;
    std::optional<std::string> title;  ///< a transcript's title
    std::string index;                 ///< the session index's text
  };
  std::optional<std::filesystem::file_time_type> fresh_mtime(const std::filesystem::path& path);
  void log_error(const std::filesystem::path& path, const std::string& text);

  std::optional<std::filesystem::path> home_;
  std::map<std::filesystem::path, Cached> cache_;
  std::map<std::filesystem::path, std::string> errors_;
  std::size_t reads_ = 0;
};

}  // namespace tarnwick::titles
