#pragma once
// Dictation as the program runs it: the dictation key watched over
// XInput2 (and the custom chord's grab), the pill's own window drawn each
// loop turn, the recogniser's audio feeding the pill's bars, the CLIPBOARD
// paste with the focus judged over AT-SPI, the speakers muted through
// SystemMute, Claude for the model step, and the switch and key followed
// from the defaults (this program's settings and Tarnwick's feed alike).
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include <OlvaneKit/Agents/CLIRelay.hpp>
#include <OlvaneKit/Shared/Instant.hpp>

struct GLFWwindow;
struct ImFontAtlas;

namespace pemma {

class Defaults;
class FlowDictation;
class FlowPillController;
class FlowPillWindow;
class MainQueue;
struct NotePill;

struct ProgramDictationParts {
  /// The island's window (GL objects shared) and its fonts.
  GLFWwindow* share = nullptr;
  ImFontAtlas* atlas = nullptr;
  /// The command line the Anthropic provider answers by subscription, if any.
  std::function<std::optional<SubscriptionCLI>()> modelCLI;
  /// Puts a text on the clipboard (the no-field card's Copy).
  std::function<void(const std::string&)> copy;
};

/// Lends `pill` to the note taker: `notes`' note mode and cards show on it,
/// its record button runs `toggleNote`, its stop button `stopNote`, and
/// `offersNotes` answers whether it is on screen.
void lendFlowPill(FlowPillController& pill, NotePill& notes, std::function<void()> toggleNote,
                  std::function<void()> stopNote);

class ProgramDictation {
 public:
  ProgramDictation(MainQueue& queue, Defaults& defaults, ProgramDictationParts parts);
  ~ProgramDictation();
  ProgramDictation(const ProgramDictation&) = delete;
  ProgramDictation& operator=(const ProgramDictation&) = delete;

  /// At start-up: the settings applied, the key watched when on.
  void start();
  /// One loop turn: the keys, the recognisers, the pill's frame. True while
  /// something moves (the loop then draws again soon).
  bool turn();
  /// Seconds until the next thing to do (a key's tap window, the pill's timers).
  std::optional<double> wait() const;
  /// The note taker's use of the pill: its note mode and cards, the record
  /// and stop buttons.
  /// As `lendFlowPill`; `changed` runs whenever the pill may have come or
  /// gone (the start, the dictation switch).
  void lendPill(NotePill& notes, std::function<void()> toggleNote, std::function<void()> stopNote,
                std::function<void()> changed = {});
  /// At quit: the key's watch and the workers ended.
  void shutdown();

  FlowDictation& engine();
  FlowPillController& pill();
  FlowPillWindow& window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
