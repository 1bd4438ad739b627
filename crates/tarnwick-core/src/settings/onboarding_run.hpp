#pragma once
// The first-run wizard without its window: the queue of shell runs that
// check for, install and sign in Claude Code, the child process of the run
// at hand (in its own process group, read and fed by worker threads), and
// the step statuses each run's end leads to.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/settings/onboarding.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::onboarding_run {

/// Where Claude Code's maker publishes its installer for bash.
inline constexpr std::string_view INSTALLER_URL = "https://claude.ai/install.sh";
/// Output lines kept for the window (only these are ever shown).
inline constexpr std::size_t SHOWN_LINES = 400;

/// One shell run: a check of a step (silent on opening, or after an action)
/// or one of the two actions.
struct Run {
  enum class Kind : std::uint8_t { SilentCheck, AfterCheck, Install, SignIn };
  Kind kind = Kind::SilentCheck;
  onboarding::Step step = onboarding::Step::Install;  ///< checks only; actions imply theirs
  bool operator==(const Run&) const = default;
};

/// How the installer is fetched and run.
struct Installer {
  std::string url = std::string(INSTALLER_URL);
  std::filesystem::path file;  ///< a private 0600 file in the private temporary folder
};

/// The script a run gives to `onboarding::login_shell`. The installer is
/// downloaded whole over HTTPS only (no redirect to plain HTTP) into
/// `installer.file`, and only a complete download is run with bash.
std::string script(const Run& run, const Installer& installer);

/// An output line as shown: escape sequences (ESC up to the next letter)
/// and control characters removed.
std::string clean_line(std::string_view raw);

/// The first trimmed line of `out` that starts with "/" but not "/mnt/".
std::optional<std::string> path_line(std::string_view out);

/// What a finished run gave: its standard output and exit code (none when
/// a signal ended it), or an error text.
struct Exit {
  std::string out;
  std::optional<int> code;
  std::optional<std::string> error;
};

/// A line of output or the end of the process.
struct Line {
  std::string text;  ///< as read, line end included, invalid UTF-8 replaced
  bool out = true;   ///< standard output (else standard error)
};
struct End {
  std::optional<int> code;
  std::optional<std::string> error;
};
using ProcEvent = std::variant<Line, End>;

/// A running child: two readers, a standard-input writer and a waiter, on
/// threads "tarnwick-onboarding-{read,stdin,wait}". Dropping it ends the
/// child's whole process group within about 100 ms.
class Proc {
 public:
  struct Shared;
  /// Starts the command with its three streams piped, in a group of its own.
  /// `wake` is called after every line and after the end.
  static std::expected<Proc, std::string> start(const platform::process::Command& command, std::function<void()> wake);
  Proc(Proc&&) noexcept;
  Proc& operator=(Proc&&) noexcept;
  ~Proc();
  /// The events that have arrived, in order; never blocks.
  std::vector<ProcEvent> take();
  /// Queues text for the child's standard input.
  void send(std::string text);
  /// The child's process id (also its group id).
  int pid() const;

 private:
  explicit Proc(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

/// The wizard's state on the window's thread.
struct Wizard {
  std::deque<Run> queue = {{Run::Kind::SilentCheck, onboarding::Step::Install},
                           {Run::Kind::SilentCheck, onboarding::Step::Login}};
  std::deque<std::string> output_lines;     ///< the last SHOWN_LINES cleaned lines of the current action
  std::optional<std::string> found_path;    ///< taken by the host after each frame
  onboarding::OnboardingState progress;     ///< the working copy of the stored record
  std::optional<Run> running;
  bool auto_choice = false;
  std::optional<Proc> proc;
  std::string stdout_text;                  ///< the running child's standard output so far

  /// Applies the end of the running run to the steps and the queue.
  void finish(Exit exit);
  /// Takes the child's events, handles its end, and starts the next queued
  /// run (at most one). `command_for` builds a run's command.
  void tick(const std::function<platform::process::Command(const Run&)>& command_for, const std::function<void()>& wake);
  /// True while a check runs or waits.
  bool checking() const;
  /// Queues an action unless its step is done; false when refused.
  bool request(Run::Kind action);
  /// Sends a trimmed, non-blank sign-in code with a line feed; true when it
  /// was taken (the field is then to be cleared).
  bool submit_code(std::string_view code);
};

/// Saves `progress` as the settings' onboarding record (state written with
/// a backup); on failure the store is put back and the text says why.
std::expected<void, std::string> persist(store::Store& store, const onboarding::OnboardingState& progress);

}  // namespace tarnwick_core::onboarding_run
