#pragma once
// The prompt library's background jobs: every store operation and the
// reading of a session's transcript run on a "prompts" job thread and answer
// one result. The loader counts the library window's openings so that the
// answers of jobs started for an earlier opening are dropped unseen.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/prompts.hpp>

namespace tarnwick_core::session {
struct SessionEnv;
}

namespace tarnwick::prompts_loader {

namespace fs = std::filesystem;
using tarnwick_core::prompts::Prompt;
using tarnwick_core::prompts::PromptStore;

/// Where a session's conversation can be read.
struct TranscriptSource {
  std::string session_id;  ///< the agent's conversation id
  fs::path cwd;            ///< the session's working folder
  fs::path claude_projects;
  fs::path codex_sessions;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;  ///< Claude Code or Codex
  bool operator==(const TranscriptSource&) const = default;
};

/// What one job does.
struct List {};
struct Create {
  std::string title, body;
};
struct Update {
  std::string id, title, body;
};
struct Delete {
  std::string id;
};
struct Export {
  std::string id;
  fs::path destination;
};
struct Import {
  fs::path source;
};
struct Transcript {
  TranscriptSource source;
};
using Job = std::variant<List, Create, Update, Delete, Export, Import, Transcript>;

/// True for the jobs that change the store or the file system.
bool writes(const Job& job);

/// What a successful job answers.
struct Listed {
  std::vector<Prompt> prompts;
};
struct Saved {
  std::vector<Prompt> prompts;
  std::string id;  ///< the prompt just created, updated or imported
};
struct Deleted {
  std::vector<Prompt> prompts;
};
struct Exported {
  fs::path destination;
};
struct TranscriptText {
  std::string text;
};
using Outcome = std::variant<Listed, Saved, Deleted, Exported, TranscriptText>;

/// An outcome, or a failure text in the interface language.
using Result = std::expected<Outcome, std::string>;

/// The store's list, or the store error's text.
Result list(const PromptStore& store);
/// The `Saved` outcome for `saved`: the whole list and its id.
Result saved(const PromptStore& store, const Prompt& saved);
/// The session's transcript source; none unless its agent is Claude Code or
/// Codex and it has a conversation id.
std::optional<TranscriptSource> transcript_source(const tarnwick_core::model::Session& session,
                                                  const tarnwick_core::session::SessionEnv& env);
/// The transcript's path and its turns, or the user's text of the failure.
std::expected<std::pair<fs::path, std::vector<tarnwick_core::handoff::Turn>>, std::string> read_transcript(
    const TranscriptSource& source);
/// Does the job's work on the calling thread (blocking).
Result run(const PromptStore& store, const Job& job);

/// One started job.
struct Pending {
  platform::window::task::Task<Result> task;
  std::uint64_t generation = 0;  ///< the loader's generation when it started
  bool writes = false;
};

/// The library's jobs, owned by the workspace for the program's lifetime.
struct PromptsLoader {
  PromptStore store;
  std::vector<Pending> pending;  ///< in start order
  std::uint64_t generation = 0;  ///< number of times the window was opened

  /// Starts the job on a "prompts" thread; fails with the system's reason
  /// when no thread could be made (nothing is added then).
  std::expected<void, std::string> request(Job job);
  /// Takes every answer that has arrived, without waiting: the jobs leave
  /// the list; the answers of the current generation are returned in list
  /// order (a job that ended without answering gives the job runner's text).
  std::vector<Result> poll();
  /// Some pending job belongs to the current generation.
  bool loading() const;
  /// Some pending job, of any generation, writes.
  bool writing() const;
};

}  // namespace tarnwick::prompts_loader
