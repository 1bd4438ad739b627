/*
 * Turns a session record into the turns of its conversation. `history` picks a transcript path and
 * a reader function together, by agent kind, and both read functions call that reader on that
 * path. Failures of the search, of stat and of the reader all become a `ChatError`, whose text is
 * put into the interface language only when asked for. The incremental read compares file stamps
 * and keeps nothing itself: the caller holds the previous result and hands it back.
 */
#include <tarnwick_core/conversations/chat.hpp>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::chat {

namespace {

namespace fs = std::filesystem;
using K = ChatError::Kind;

// `ChatError::text` indexes this by the numeric value of `model::Agent`, so the order must follow
// that enumeration and a new agent needs an entry here.
constexpr std::array<std::string_view, 9> NAMES = {"Claude Code", "Codex",    "terminal",    "Cursor",       "Gemini",
                                                   "OpenCode",    "Grok",     "Antigravity", "personalizado"};

// The agent stays at its default here; `history` fills it in for Unsupported, the one kind whose
// text uses it.
ChatError error(K kind, fs::path path = {}, std::string message = {}) {
  ChatError e;
  e.kind = kind;
  e.path = std::move(path);
  e.message = std::move(message);
  return e;
}

// The rollout "rollout-*-<id>.jsonl" anywhere under the sessions folder.
std::expected<fs::path, ChatError> find_rollout(const fs::path& root, const std::string& id) {
  // The pattern serves only the NotFound message; the matching below is done by prefix and suffix.
  fs::path pattern = root / "**" / fmt::format("rollout-*-{}.jsonl", id);
  std::string tail = fmt::format("-{}.jsonl", id);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(error(K::NotFound, pattern));
  // Folders that may not be opened are passed over instead of ending the search. The first match
  // in directory order is returned, and that order is unspecified.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return std::unexpected(error(K::Metrics, {}, fmt::format("{}: {}", root.string(), ec.message())));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(error(K::Metrics, {}, fmt::format("{}: {}", root.string(), ec.message())));
    std::string name = it->path().filename().string();
    // The size test stops the prefix and the tail from sharing one dash. For id "ab" the tail
    // "-ab.jsonl" has 9 characters: "rollout-ab.jsonl" has 16, not more than 8 + 9 - 1, and is
    // refused, while "rollout--ab.jsonl" with 17 passes.
    if (name.starts_with("rollout-") && name.size() > 8 + tail.size() - 1 && name.ends_with(tail) &&
        it->is_regular_file(ec))
      return it->path();
  }
  return std::unexpected(error(K::NotFound, pattern));
}

// The same mapping of a reader's failure everywhere: not found, bad data, the rest.
ChatError read_error(const fs::path& path, const handoff::ReadError& e) {
  switch (e.kind) {
    case handoff::ReadError::Kind::NotFound: return error(K::NotFound, path);
    case handoff::ReadError::Kind::InvalidData: return error(K::Corrupt, path, e.message);
    case handoff::ReadError::Kind::Other: break;
  }
  return error(K::Io, path, e.message);
}

}  // namespace

// The translated formats are chosen at run time, hence `fmt::runtime`, which gives up the
// compile-time check: both languages of a text must take the same placeholders in the same order.
std::string ChatError::text() const {
  switch (kind) {
    case K::Metrics: return message;
    case K::NoConversationId:
      return std::string(platform::lang::tr("the session has no agent conversation id yet",
                                    "la sesión todavía no tiene el id de la conversación del agente"));
    case K::Unsupported:
      return fmt::format(fmt::runtime(platform::lang::tr("tarnwick cannot read the history of {}", "tarnwick no puede leer el historial de {}")),
                         NAMES[static_cast<std::size_t>(agent)]);
    case K::NotFound:
      return fmt::format(fmt::runtime(platform::lang::tr("the agent history does not exist: {}", "no existe el historial del agente: {}")),
                         path.string());
    case K::Io:
      return fmt::format(fmt::runtime(platform::lang::tr("could not read {}: {}", "no se pudo leer {}: {}")), path.string(), message);
    case K::Corrupt:
      return fmt::format(fmt::runtime(platform::lang::tr("the agent history {} is corrupt: {}", "el historial del agente {} está corrupto: {}")),
                         path.string(), message);
  }
  return message;
}

// "/home/u/my.app" becomes "-home-u-my-app". The mapping cannot be reversed and is not unique,
// since "/a/b" and "/a-b" both give "-a-b". A non-ASCII letter gives one dash per byte, so a UTF-8
// "ñ" becomes "--". The explicit ranges keep the result independent of the locale.
std::string cwd_folder(const fs::path& cwd) {
  std::string s = cwd.string();
  for (char& c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '-';
  return s;
}

// The agent kind is checked before the id, so an unsupported agent is reported as such even when
// its session has no id. A missing Claude Code transcript shows up only when the caller stats or
// reads the path.
std::expected<std::pair<fs::path, TurnReader>, ChatError> history(const session::SessionEnv& env, const model::Session& s) {
  if (s.agent != model::Agent::ClaudeCode && s.agent != model::Agent::Codex) {
    ChatError e = error(K::Unsupported);
    e.agent = s.agent;
    return std::unexpected(e);
  }
  if (!s.agent_session_id) return std::unexpected(error(K::NoConversationId));
  if (s.agent == model::Agent::ClaudeCode)
    return std::pair{env.claude_projects / cwd_folder(s.cwd) / (*s.agent_session_id + ".jsonl"), &handoff::claude_turns};
  // This walks the sessions folder on each call, so even a `read_turns_since` that finds nothing
  // new pays for the search.
  auto found = find_rollout(env.codex_sessions, *s.agent_session_id);
  if (!found) return std::unexpected(found.error());
  return std::pair{*found, &handoff::codex_turns};
}

std::expected<std::vector<handoff::Turn>, ChatError> read_turns(const session::SessionEnv& env, const model::Session& s) {
  auto found = history(env, s);
  if (!found) return std::unexpected(found.error());
  auto turns = found->second(found->first);
  if (!turns) return std::unexpected(read_error(found->first, turns.error()));
  return std::move(*turns);
}

std::expected<History, ChatError> read_turns_since(const session::SessionEnv& env, const model::Session& s,
                                                   std::optional<History> previous) {
  auto found = history(env, s);
  if (!found) return std::unexpected(found.error());
  const fs::path& path = found->first;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is copied at once, before a later call can overwrite it.
    int code = errno;
    handoff::ReadError e;
    // ENOTDIR means that a parent in the path is not a folder, so the transcript cannot exist
    // either.
    e.kind = code == ENOENT || code == ENOTDIR ? handoff::ReadError::Kind::NotFound : handoff::ReadError::Kind::Other;
    e.message = std::error_code(code, std::generic_category()).message();
    return std::unexpected(read_error(path, e));
  }
  // `Stamp` promises nanoseconds below 1,000,000,000, and this check also keeps the narrowing cast
  // below from changing the value.
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000)
    return std::unexpected(error(K::Corrupt, path, "invalid timestamp"));
  Stamp stamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
              static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  // Only the stamp is compared, not the path, so `previous` must come from the same session.
  if (previous && previous->stamp == stamp) return History{stamp, std::move(previous->turns)};
  auto turns = found->second(path);
  if (!turns) return std::unexpected(read_error(path, turns.error()));
  return History{stamp, std::move(*turns)};
}

}  // namespace tarnwick_core::chat
