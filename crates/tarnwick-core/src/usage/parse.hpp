#pragma once
// Transcript parsers: the text of one Claude Code transcript or one Codex
// rollout into a FileUsage, whole or in pieces of whole lines. They never
// fail and keep no state beyond one transcript.
// The text may hold any bytes: each invalid UTF-8 byte of a line that is
// read is taken as U+FFFD, as if the whole text had been mended first.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::usage::parse {

/// A transcript read in pieces: each `feed` gives whole lines (the last
/// piece may end without a line feed), in order; `finish` gives what the
/// whole text would. The parsers below are one feed of the whole text.
class FileParser {
 public:
  explicit FileParser(event::Source source);
  ~FileParser();
  FileParser(const FileParser&) = delete;
  FileParser& operator=(const FileParser&) = delete;
  void feed(std::string_view lines);
  event::FileUsage finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// One Claude Code transcript: the first complete line of each message id
/// counts, "<synthetic>" models are skipped, system/turn_duration gives turns.
event::FileUsage parse_claude(std::string_view text);

/// One Codex rollout: token_count running totals become deltas (a total
/// below the previous one is a reset), task_complete gives turns.
event::FileUsage parse_codex(std::string_view text);

/// The record's "timestamp" by the strict UTC rule: YYYY-MM-DD, 'T' or ' ',
/// HH:MM:SS, an optional fraction, then optionally "Z" or "+00:00".
std::optional<event::Time> timestamp(const nlohmann::json& record);

/// The same rule on the text itself.
std::optional<event::Time> parse_timestamp(std::string_view text);

}  // namespace tarnwick_core::usage::parse
