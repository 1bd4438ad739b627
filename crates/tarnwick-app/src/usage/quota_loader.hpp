#pragma once
// The quota reader: a thread named "quota" that reads Claude's windows (the
// status-line capture, or the wrapper's error file) and Codex's (its newest
// rollout) at start, on a refresh request, within 2 s of a change of the
// error file, and otherwise every 60 s; the frame takes its outcomes. The
// loader's end stops the thread at once (between two reads) and joins it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/quota/codex.hpp>
#include <tarnwick_core/quota/quota.hpp>

namespace tarnwick::quota_loader {

namespace fs = std::filesystem;
using tarnwick_core::quota::Provider;
using tarnwick_core::quota::ProviderQuota;

/// The three paths the thread reads, fixed when it starts.
struct Sources {
  fs::path claude_quota;  ///< <state>/quota/claude.json
  fs::path claude_error;  ///< <state>/quota/claude.error
  fs::path codex_root;    ///< Codex's sessions folder
};

/// The read found nothing (no quota file, no rollout with rate limits).
struct NoData {
  bool operator==(const NoData&) const = default;
};
/// The read failed; `from_status_line` when the text is the error file's.
struct Failed {
  std::string text;
  bool from_status_line = false;
  bool operator==(const Failed&) const = default;
};
/// One read of one provider.
using Outcome = std::variant<ProviderQuota, NoData, Failed>;

/// What the interface keeps of one provider.
struct Slot {
  std::optional<std::string> last_error;  ///< the last failure logged
  std::optional<Outcome> outcome;         ///< absent until the first read is taken
};

struct Signal {};

/// The loader the workspace owns; its end stops the thread and joins it.
struct QuotaLoader {
  platform::channel::SharedChannel<Signal> refresh;
  platform::channel::SharedChannel<std::pair<Provider, Outcome>> outcomes;
  Slot claude, codex;
  platform::worker::Owned thread;  ///< last: stopped and joined first

  /// Starts the "quota" thread; the system's error when it cannot.
  static std::expected<QuotaLoader, platform::worker::SpawnError> spawn(Sources sources);
  /// Asks for a read at once; several queued requests make one read.
  void request_refresh() const { refresh->send(Signal{}); }
  const Slot& slot(Provider p) const { return p == Provider::Claude ? claude : codex; }
};

/// Claude's read: the error file's text when it has one, else the quota file.
Outcome read_claude(const Sources& sources);
/// Codex's read: the newest rollout with rate limits (all of it read again).
Outcome read_codex(const Sources& sources);
/// The same with what earlier passes of the thread read of the rollouts.
Outcome read_codex(const Sources& sources, tarnwick_core::quota::codex::Rollouts& rollouts);

/// Takes every waiting outcome into its slot, logs each new failure text once
/// ("Quota of {provider}: could not read it: {t}"), and returns the notice
/// for a status-line failure, when one came in this frame (the last wins).
std::optional<std::string> take_outcomes(QuotaLoader& loader);

}  // namespace tarnwick::quota_loader
