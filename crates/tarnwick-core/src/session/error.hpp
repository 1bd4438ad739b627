#pragma once
// The one error of every session operation: either a condition of the session
// layer itself or the unchanged error of a lower layer (store, git, tmux,
// agent command lines, scripts, ...). Its text, in the interface language,
// is what the window shows after "Error: ".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::session {

namespace fs = std::filesystem;

enum class SessionErrorKind : std::uint8_t {
  Store, Git, Tmux, Agent, ProjectNotFound, SessionNotFound, NoGit, NoContextToResume, InvalidTmuxName, Io,
  HookSettings, NoHomeDir, EmptyName, InvalidDependency, WorktreeInUse, InvalidTimestamp, Metrics, Scripts, Teardown,
  SwitchToShell, SwitchFromShell, SameAgent, ReviewerSameAgent, AgentNotInstalled, UnsafeHandoffDir, Remote, Transfer,
  CloudAgent, CloudHostNotFound, AlreadyInCloud, NotInCloud, SessionInCloud, CloudOnlyClaude, CloudNotLoggedIn,
  CloudNeedsRepoRoot, RemoteWorktreeExists, TranscriptNotFound, KeyStore, Control, ControlFile, ControlExe,
  MaestroNotFound, ControlFileExists, ControlOnWindows, GeminiEnvFile, ControlSymlink, PlaywrightInstall,
  GuidedNeedsClaude,
};

/// The variant's name as the debug form shows it ("SessionNotFound").
std::string_view kind_name(SessionErrorKind kind);

/// Why installing the browser package failed.
struct WarmupFailure {
  enum class Kind : std::uint8_t { TimedOut, NotFound, NotInstalled, Exit };
  Kind kind = Kind::Exit;
  std::optional<std::int64_t> code;  ///< Exit: the exit code when there was one
  std::string output;                ///< Exit: npm's trimmed standard error
  std::string text() const;
  bool operator==(const WarmupFailure&) const = default;
};

/// A lower layer's error kept unchanged; its text is made on demand, so it
/// follows the interface language of the thread that shows it. Immutable,
/// so copies may cross threads.
class Wrapped {
 public:
  Wrapped() = default;
  template <class E>
  static Wrapped of(E error) {
    Wrapped w;
    w.value_ = std::make_shared<const E>(std::move(error));
    w.text_ = [](const void* p) { return static_cast<const E*>(p)->text(); };
    w.type_ = &typeid(E);
    return w;
  }
  /// The inner error when it is of type E.
  template <class E>
  const E* get() const {
    return value_ && *type_ == typeid(E) ? static_cast<const E*>(value_.get()) : nullptr;
  }
  std::string text() const { return value_ ? text_(value_.get()) : std::string(); }
  bool operator==(const Wrapped& o) const { return value_ == o.value_ || (type_ == o.type_ && text() == o.text()); }

 private:
  std::shared_ptr<const void> value_;
  std::string (*text_)(const void*) = nullptr;
  const std::type_info* type_ = nullptr;
};

/// Every session operation's failure. Which fields are used depends on the kind.
struct SessionError {
  SessionErrorKind kind = SessionErrorKind::Io;
  std::string text_value;             ///< ids, names, reasons, messages, commands, hosts
  fs::path path;                      ///< Io, HookSettings, ControlFile, paths of the path variants
  std::error_code source;             ///< Io, HookSettings, ControlFile
  std::string source_message;         ///< a system error without a number, or a date parse message
  std::optional<std::int64_t> code;   ///< Teardown
  std::string output;                 ///< Teardown
  model::Agent agent = model::Agent::ClaudeCode;  ///< AgentNotInstalled
  WarmupFailure warmup;               ///< PlaywrightInstall
  Wrapped inner;                      ///< the wrapping kinds

  /// The user text in the interface language.
  std::string text() const;
  /// Variant name and fields, e.g. SessionNotFound("x") or Io { path: ..., source: ... }.
  std::string debug() const;
  bool operator==(const SessionError&) const = default;

  /// A kind without fields.
  static SessionError of(SessionErrorKind kind);
  /// A kind with its one text (or path) field.
  static SessionError with_text(SessionErrorKind kind, std::string text);
  static SessionError with_path(SessionErrorKind kind, fs::path path);
  /// Io / HookSettings / ControlFile with a path and a system error.
  static SessionError io(fs::path path, std::error_code source, SessionErrorKind kind = SessionErrorKind::Io);
  /// Io with a path and an error message that carries no number.
  static SessionError io_message(fs::path path, std::string message, SessionErrorKind kind = SessionErrorKind::Io);
  /// A wrapping kind carrying a lower layer's error unchanged.
  template <class E>
  static SessionError wrap(SessionErrorKind kind, E error) {
    SessionError e = of(kind);
    e.inner = Wrapped::of(std::move(error));
    return e;
  }
};

}  // namespace tarnwick_core::session
