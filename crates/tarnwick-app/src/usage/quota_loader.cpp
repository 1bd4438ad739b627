/*
 * Reads the Claude and Codex quotas on a worker thread and hands them to the window through
 * channels. run() makes a pass over both providers, sends each outcome, wakes the window and then
 * waits for a reason to read again. On the other side take_outcomes() moves what has arrived into
 * the loader's slots and logs new errors. The `refresh` channel carries requests for a new pass
 * and also cuts the wait short at shutdown.
 */
#include <tarnwick_app/usage/quota_loader.hpp>

#include <sys/stat.h>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/quota/claude.hpp>
#include <tarnwick_core/quota/codex.hpp>

namespace tarnwick::quota_loader {

namespace {

using platform::lang::tr;
using Clock = std::chrono::steady_clock;

// File names need not be valid UTF-8, so paths are converted lossily; use the result for messages,
// not for opening files.
std::string display(const fs::path& p) { return platform::utf8::lossy(p.native()); }

// Any stat failure, such as a missing file, gives nullopt. The nanoseconds let two writes within
// the same second differ.
std::optional<std::pair<std::int64_t, std::int64_t>> mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::pair{std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
}

void run(Sources sources, platform::channel::SharedChannel<Signal> refresh,
         platform::channel::SharedChannel<std::pair<Provider, Outcome>> outcomes, const std::atomic<bool>& stopping) {
  // What was read of the rollouts: later passes read only what grew.
  tarnwick_core::quota::codex::Rollouts rollouts;
  while (true) {
    // Taken before the read, so a change made during the pass still differs from `m0` at the next
    // look and triggers another pass.
    const auto m0 = mtime_of(sources.claude_error);
    const Clock::time_point started = Clock::now();
    for (Provider p : {Provider::Claude, Provider::Codex}) {
      if (stopping.load()) return;
      Outcome outcome = p == Provider::Claude ? read_claude(sources) : read_codex(sources, rollouts);
      // The loader holds the other end; alone with it, nobody reads any more.
      if (outcomes.use_count() < 2) return;
      outcomes->send({p, std::move(outcome)});
      platform::window::wake::request();
    }
    while (true) {
      const bool asked = refresh->recv_for(std::chrono::seconds(2)).has_value();
      // The loader's end sends on the channel too, so the wait ends with it.
      if (stopping.load() || refresh.use_count() < 2) return;
      if (asked) {
        // Drains the queue so that several requests in a row lead to one pass, not one each.
        while (refresh->try_recv()) {
        }
        break;
      }
      const auto m = mtime_of(sources.claude_error);
      // The first test covers a file that changed or appeared, the second one that vanished.
      // Failing both, a new pass comes 60 s after the last one started, noticed up to 2 s late
      // because of the polling step.
      if ((m && m != m0) || (!m && m0) || Clock::now() - started >= std::chrono::seconds(60)) break;
    }
  }
}

}  // namespace

std::expected<QuotaLoader, platform::worker::SpawnError> QuotaLoader::spawn(Sources sources) {
  QuotaLoader loader;
  loader.refresh = platform::channel::make_channel<Signal>();
  loader.outcomes = platform::channel::make_channel<std::pair<Provider, Outcome>>();
  auto started = platform::worker::Owned::start(
      "quota",
      [sources = std::move(sources), refresh = loader.refresh,
       outcomes = loader.outcomes](const std::atomic<bool>& stopping) mutable {
        // The captures are moved, not copied: a reference to `outcomes` left in this lambda would
        // keep its use_count() at 2 after the loader's end is gone, and run() would not notice.
        run(std::move(sources), std::move(refresh), std::move(outcomes), stopping);
      },
      [refresh = loader.refresh] { refresh->send(Signal{}); });
  if (!started) return std::unexpected(started.error());
  loader.thread = std::move(*started);
  return loader;
}

// The wrapper's error file is looked at first, and an error in it wins even if a quota file could
// be read. Only that case sets the flag that makes take_outcomes() build a notice. In both reads
// the outer failure is a file that couldn't be read, the inner empty value means nothing was
// there.
Outcome read_claude(const Sources& sources) {
  auto wrapper = tarnwick_core::quota::claude::read_wrapper_error(sources.claude_error);
  if (!wrapper) return Failed{fmt::format("{}: {}", display(sources.claude_error), wrapper.error().message), false};
  if (*wrapper) return Failed{**wrapper, true};
  auto quota = tarnwick_core::quota::claude::read_claude(sources.claude_quota);
  if (!quota) return Failed{fmt::format("{}: {}", display(sources.claude_quota), quota.error().message), false};
  if (!*quota) return NoData{};
  return std::move(**quota);
}

// A single read with fresh Rollouts, so nothing is carried over from or to another call.
Outcome read_codex(const Sources& sources) {
  tarnwick_core::quota::codex::Rollouts rollouts(UINT64_MAX);
  return read_codex(sources, rollouts);
}

Outcome read_codex(const Sources& sources, tarnwick_core::quota::codex::Rollouts& rollouts) {
  auto quota = rollouts.latest(sources.codex_root);
  if (!quota) return Failed{fmt::format("{}: {}", display(sources.codex_root), quota.error().message), false};
  if (!*quota) return NoData{};
  return std::move(**quota);
}

// Takes whatever is queued without blocking; if a provider has several outcomes waiting, the last
// one stays in its slot. Returns a text for the user only when a new status line error arrived.
std::optional<std::string> take_outcomes(QuotaLoader& loader) {
  std::optional<std::string> notice;
  while (auto pair = loader.outcomes->try_recv()) {
    auto& [provider, outcome] = *pair;
    Slot& s = provider == Provider::Claude ? loader.claude : loader.codex;
    if (const Failed* failed = std::get_if<Failed>(&outcome)) {
      // A failure that repeats on each pass is logged once. A good read or NoData clears
      // `last_error`, so the same text is reported again if it comes back later.
      if (s.last_error != failed->text) {
        s.last_error = failed->text;
        app_log::line(tarnwick_core::applog::Level::Error,
                      fmt::format("Quota of {}: could not read it: {}", tarnwick_core::quota::provider_name(provider), failed->text));
        if (failed->from_status_line)
          notice = fmt::format(
              fmt::runtime(tr("Claude started without the Tarnwick status line, so the quota bar has no Claude data. Fix this "
                              "file and start a Claude session again: {}",
                              "Claude arrancó sin la línea de estado de Tarnwick, así que la barra de cuota no tiene datos de "
                              "Claude. Corrige este archivo y arranca otra sesión de Claude: {}")),
              failed->text);
      }
    } else {
      s.last_error.reset();
    }
    // Must come last, because `failed` points into `outcome`.
    s.outcome = std::move(outcome);
  }
  if (notice) app_log::line(tarnwick_core::applog::Level::Error, *notice);
  return notice;
}

}  // namespace tarnwick::quota_loader
