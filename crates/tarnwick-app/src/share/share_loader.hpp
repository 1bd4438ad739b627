#pragma once
// The share window's slow work: reading the session's conversation with the
// secret scan and a look at what code could travel with it, and writing a
// package file. Each job runs on its own "share" thread; answers of jobs
// started before the window's latest opening are dropped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task_list.hpp>
#include <tarnwick_app/settings/prompts_loader.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/share/export.hpp>
#include <tarnwick_core/share/scan.hpp>

namespace tarnwick::share_loader {

namespace fs = std::filesystem;
using tarnwick_core::share::scan::SecretKind;

struct NoGit {};
struct NoWorktree {};
struct Worktree {
  fs::path path;
  std::string branch;
  std::string base;  ///< the project's default branch
};
using CodeSource = std::variant<NoGit, NoWorktree, Worktree>;

/// What a package's code would be: its folder, branch and base ref.
struct CodeFacts {
  std::string folder;
  std::string branch;
  std::string base_ref;  ///< "origin/<default branch>"
  bool operator==(const CodeFacts&) const = default;
};
/// The facts, or a note on why only the conversation travels.
using Code = std::variant<CodeFacts, std::string>;

struct Loaded {
  std::vector<tarnwick_core::handoff::Turn> turns;
  std::vector<std::vector<SecretKind>> secrets;
  Code code;
};

struct Load {
  prompts_loader::TranscriptSource transcript;
  CodeSource code;
};
struct Export {
  std::shared_ptr<tarnwick_core::share::exporting::ExportRequest> request;
};
using Job = std::variant<Load, Export>;

struct Exported {
  fs::path path;
};
using Outcome = std::variant<std::shared_ptr<Loaded>, Exported>;
/// An outcome, or an error text.
using Result = std::expected<Outcome, std::string>;

/// The per-turn secret kinds of the turns.
std::vector<std::vector<SecretKind>> secrets_of(const std::vector<tarnwick_core::handoff::Turn>& turns);
/// What code could travel, by the code source.
Code code_of(const CodeSource& source);
/// The job's body.
Result run(const Job& job);

class ShareLoader {
 public:
  /// The running jobs; each tag says whether the job is an export.
  platform::window::task::TaskList<Result, bool> pending;

  /// Starts the job; the system's text when no thread could be made.
  std::expected<void, std::string> request(Job job);
  /// The answers that came, of this generation, in start order.
  std::vector<Result> take();
  /// A job of this generation runs.
  bool busy() const { return pending.busy(); }
  /// An export of any generation runs.
  bool exporting() const {
    return pending.any([](bool exporting) { return exporting; });
  }
  /// A new generation: the answers of the jobs running now are dropped.
  void renew() { ++pending.generation; }
};

}  // namespace tarnwick::share_loader
