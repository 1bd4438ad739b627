#pragma once
// The dictation controller's own settings in the user defaults, read with
// their fallbacks: "flowDictationEnabled" (off), "flowDictationKey" (right
// Alt), "flowPillEdge" (bottom), "flowOneTapHandsFree" (off), plus
// "dictationLanguage" ("auto") and "flowMuteMac" (on unless a false is stored).

#include <string>

#include "FlowKeyLogic.hpp"
#include "FlowPillModel.hpp"

namespace pemma {

class Defaults;

struct FlowDictationSettings {
  bool isEnabled = false;
  FlowKey key = FlowKey::rightOption;
  FlowPillEdge pillEdge = FlowPillEdge::bottom;
  bool oneTapHandsFree = false;
  std::string language = "auto";
  bool muteOutput = true;
  bool operator==(const FlowDictationSettings&) const = default;

  static FlowDictationSettings read(const Defaults& defaults);
  /// Stores each field that differs from `before` (a changed key only).
  void store(Defaults& defaults, const FlowDictationSettings& before) const;
};

}  // namespace pemma
