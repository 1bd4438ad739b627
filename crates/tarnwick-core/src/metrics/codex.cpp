#include <tarnwick_core/metrics/codex.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>

namespace tarnwick_core::metrics::codex {

namespace fs = std::filesystem;
using nlohmann::json;

std::expected<fs::path, MetricsError> find_rollout(const fs::path& root, std::string_view id) {
  const std::string tail = fmt::format("-{}.jsonl", id);
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path path = folder / name;
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(std::move(path));
      } else if (S_ISREG(st.st_mode) && name.starts_with("rollout-") && name.size() >= 8 + tail.size() &&
                 name.ends_with(tail) && platform::utf8::valid(name)) {
        ::closedir(dir);
        return path;
      }
    }
    ::closedir(dir);
  }
  return std::unexpected(MetricsError{MetricsErrorKind::NotFound, root / "**" / fmt::format("rollout-*{}", tail), {}});
}

namespace {

// A child turn: the payload names a root turn that is not its own turn.
bool child_turn(const json& payload) {
  const std::string* root = string_at(payload, "root_turn_id");
  if (!root) return false;
  const std::string* turn = string_at(payload, "turn_id");
  return !turn || *turn != *root;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

void read_event(const json& record, const json& payload, AgentMetrics& m) {
  const std::string* type = string_at(payload, "type");
  if (!type) return;
  if (*type == "task_started") {
    if (child_turn(payload)) return;
    m.turn_open = TurnOpen::Open;
    m.turn_error.reset();
    const std::string* id = string_at(payload, "turn_id");
    const std::string* at = string_at(record, "timestamp");
    m.turn_key = id ? std::optional(*id) : at ? std::optional(*at) : std::nullopt;
  } else if (*type == "task_complete" || *type == "turn_aborted") {
    if (child_turn(payload)) return;
    m.user_spoke_last = false;
    m.turn_open = TurnOpen::Closed;
    auto error = payload.find("error");
    const std::string* message = error != payload.end() ? string_at(*error, "message") : nullptr;
    m.turn_error = message ? std::optional<std::string>(*message) : std::nullopt;
    if (const std::string* said = string_at(payload, "last_agent_message"); said && !blank(*said)) m.last_agent_text = *said;
  } else if (*type == "user_message") {
    if (const std::string* text = string_at(payload, "message")) {
      m.last_user_text = *text;
      m.user_spoke_last = true;
    }
  }
}

}  // namespace

AgentMetrics parse(std::string_view text) {
  AgentMetrics m;
  bool child_thread = false;
  for_each_object(text, [&](const json& record) {
    auto payload = record.find("payload");
    if (payload == record.end() || !payload->is_object()) return;
    const std::string* kind = string_at(record, "type");
    if (!kind) return;
    if (*kind == "session_meta") {
      auto source = payload->find("source");
      if (source != payload->end() && source->is_object() && source->contains("subagent")) child_thread = true;
    } else if (*kind == "event_msg") {
      const std::string* type = string_at(*payload, "type");
      if (child_thread && type && *type == "user_message") return;
      read_event(record, *payload, m);
    }
  });
  m.parsed = true;
  return m;
}

}  // namespace tarnwick_core::metrics::codex
