// Readers of what the agents write: transcript titles (Claude Code records,
// Codex's session index), hand-off transcripts, conversation-id sources
// (Codex rollouts, OpenCode's session list, Antigravity's conversation list)
// and the hook folder's state, calls and agent-session files. The first byte
// picks the reader; the rest is its input. No crash, no hang.

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/agent/title.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace tc = tarnwick_core;

namespace {

/// Codex's conversation detection over one rollout of today's folder, whose
/// file name carries the id the first line must name.
void read_rollout(std::string_view text, tc::agent::CodexLink::Kind kind) {
  // The clock is read once, so the day folder written here and the start time given to the
  // detection below come from the same instant. The day is counted in UTC.
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(now));
  char folder[16];
  // A date such as 2026/01/05 takes 10 characters and the terminating NUL, so it fits in the 16
  // bytes.
  std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
  // The folder's name follows the clock, so a run that passes midnight would otherwise keep the
  // rollout of the day before beside the new one.
  fuzz_support::clear("codex");
  fuzz_support::write(std::filesystem::path("codex/sessions") / folder /
                          "rollout-2026-01-01T00-00-00-0199aa11-2222-7333-8444-555566667777.jsonl",
                      text);
  // The fork case names an id that differs from the one in the file name only in its last group;
  // the marker case gives a plan file pattern instead.
  const tc::agent::CodexLink link{kind, kind == tc::agent::CodexLink::Kind::ForkOf
                                            ? "0199aa11-2222-7333-8444-555566660000"
                                            : "docs/plans/*-0b7c9a3e.md"};
  (void)tc::agent::detect_codex_session_id(fuzz_support::folder() / "codex/sessions", "/home/ana/src/api",
                                           now - std::chrono::minutes(1), std::chrono::milliseconds(0), {}, link,
                                           std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pick needs one byte. An input of exactly one byte goes on, and its reader gets empty text.
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::filesystem::path cwd = "/home/ana/src/api";
  // A fixed time, so cases 6 and 7 do not depend on when an input is replayed; only case 9 reads
  // the clock.
  const auto since = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01
  switch (pick % 10) {
    case 0:
      // Text with nothing left after cleaning must give no title, never an empty one.
      if (auto t = tc::title::clean_title(text); t && t->empty()) std::abort();
      break;
    case 1: (void)tc::title::codex_title(text, "019a1b2c-3d4e-7f60-8a1b-2c3d4e5f6071"); break;
    case 2: (void)tc::title::read_transcript_title(fuzz_support::write("transcript.jsonl", text)); break;
    case 3:
      // The count passed is one more than the turns read, so 1 for an empty list; the Codex case
      // below passes the exact number, which may be 0.
      if (auto turns = tc::handoff::claude_turns(fuzz_support::write("claude.jsonl", text)))
        (void)tc::handoff::render(tc::model::Agent::ClaudeCode, *turns, turns->size() + 1);
      break;
    case 4:
      if (auto turns = tc::handoff::codex_turns(fuzz_support::write("codex.jsonl", text)))
        (void)tc::handoff::render(tc::model::Agent::Codex, *turns, turns->size());
      break;
    case 5: {
      // "ab\ncd" gives the head "ab" and the rest "cd". Without a line break the whole text is the
      // head and the rest is empty; the check is needed because npos + 1 wraps to 0, which would
      // pass the whole text again as the rest.
      auto nl = text.find('\n');
      std::istringstream rest(std::string(nl == text.npos ? std::string_view() : text.substr(nl + 1)));
      (void)tc::agent::head_has_marker(text.substr(0, nl), rest, "docs/plans/2026-01-01-a1b2.md");
      break;
    }
    case 6: (void)tc::agent::opencode_session_from_list(text, cwd, since, {"ses_old"}, std::nullopt); break;
    case 7:
      fuzz_support::write("antigravity/cache/last_conversations.json", text);
      (void)tc::agent::antigravity_session_id(fuzz_support::folder() / "antigravity", cwd, since, {}, std::nullopt);
      break;
    case 8: {
      // The same bytes go into all three files, so one input reaches each reader. The names never
      // change and writing truncates, so nothing has to be cleared first.
      const auto hooks = fuzz_support::folder() / "hooks";
      const std::string id = "s1";
      fuzz_support::write(tc::agent_state::token_path(hooks, id).lexically_relative(fuzz_support::folder()), text);
      fuzz_support::write(tc::agent_state::calls_path(hooks, id).lexically_relative(fuzz_support::folder()), text);
      fuzz_support::write(tc::agent_state::agent_session_path(hooks, id).lexically_relative(fuzz_support::folder()), text);
      (void)tc::agent_state::read_state(hooks, id);
      (void)tc::agent_state::read_repeat_count(hooks, id);
      (void)tc::agent_state::read_agent_session_id(hooks, id);
      (void)tc::attention::parse_calls(text);
      break;
    }
    // The tens of the pick choose the link: 9 gives 0 and so Marker, 19 gives 1 and so ForkOf, 29
    // gives Marker again.
    case 9: read_rollout(text, pick / 10 % 2 ? tc::agent::CodexLink::Kind::ForkOf : tc::agent::CodexLink::Kind::Marker); break;
  }
  return 0;
}
