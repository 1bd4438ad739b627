/*
 * Tracks one recognition window at a time and turns recogniser reports into actions. A window
 * opens under a new generation number, and a wake phrase heard in it moves the same window on to
 * the command phase. It closes either from within, when a report ends it, or from outside through
 * end(). The word and near-wake marks outlive begin() and finish(), adding up until end() collects
 * them.
 */
#include "SpotterWindow.hpp"

#include <fmt/format.h>

#include "WakePhrase.hpp"

namespace pemma {

std::string describe(const WindowStats& stats) {
  return fmt::format("partials={} words={} olvane-like={}", stats.partialCount, stats.maxWords,
                     stats.nearWake ? "yes" : "no");
}

bool spotterIsExpectedError(const RecogError& error) {
  // A cancellation is expected from any domain, "no speech" only from the recogniser's own.
  return (error.domain == RECOGNIZER_DOMAIN && error.code == NO_SPEECH_CODE) || error.code == CANCELLED_CODE;
}

std::uint64_t SpotterWindow::begin(bool commandPhase) {
  active_ = true;
  phase_ = commandPhase ? Phase::command : Phase::wake;
  partialCount_ = 0;
  return ++gen_;
}

WindowStats SpotterWindow::end() {
  const WindowStats stats{partialCount_, maxWords_, nearWake_};
  maxWords_ = 0;
  nearWake_ = false;
  active_ = false;
  phase_ = Phase::wake;
  partialCount_ = 0;
  // Moves the generation on, so a report still under way for the closed window no longer matches,
  // even once another window is open.
  ++gen_;
  return stats;
}

SpotterWindow::Outcome SpotterWindow::finish(const std::optional<RecogError>& error) {
  // Read before the phase is reset, since it decides which kind of end is reported.
  const bool wasCommand = phase_ == Phase::command;
  active_ = false;
  phase_ = Phase::wake;
  Outcome out;
  out.log = error ? fmt::format("[Voice] spotter task end: error {}/{}, partials {}", error->domain, error->code,
                                partialCount_)
                  : fmt::format("[Voice] spotter task end: final, partials {}", partialCount_);
  if (wasCommand) {
    out.action.kind = RecogAction::Kind::commandEnd;
  } else {
    out.action.kind = RecogAction::Kind::windowEnded;
    out.action.unexpected = error && !spotterIsExpectedError(*error);
  }
  return out;
}

SpotterWindow::Outcome SpotterWindow::handle(std::uint64_t gen, const std::optional<RecogResult>& result,
                                             const std::optional<RecogError>& error) {
  if (!active_) return {};
  if (gen != gen_) return {{}, fmt::format("[Voice] spotter stale callback ignored (gen {}/{})", gen, gen_)};
  if (!result) return error ? finish(error) : Outcome{};
  ++partialCount_;
  const WakePhrase::SplitResult split = WakePhrase::split(result->text);
  // A transcript that still holds the wake phrase gives only the command part; one without it is
  // taken whole.
  if (phase_ == Phase::command)
    return {{RecogAction::Kind::commandUpdate, split.found ? split.command : result->text, false}, {}};
  const std::string normal = WakePhrase::normalise(result->text);
  const auto words = WakePhrase::spaceWords(normal);
  maxWords_ = std::max(maxWords_, static_cast<int>(words.size()));
  for (auto w : words)
    for (const auto& fragment : WakePhrase::nearWakeFragments())
      if (w.find(fragment) != std::string_view::npos) nearWake_ = true;
  if (split.found) {
    phase_ = Phase::command;
    return {{RecogAction::Kind::wake, result->text, false}, {}};
  }
  if (!result->isFinal && !error) return {};
  return finish(error);
}

}  // namespace pemma
