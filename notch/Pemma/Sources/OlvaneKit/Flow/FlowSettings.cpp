/*
 * Loads the dictation settings from the user defaults into one plain value and writes such a value
 * back. On reading, an entry that is missing, or a raw string the enum parsers do not accept,
 * gives way to the field's fallback.
 */
#include "FlowSettings.hpp"

#include "../Shared/Defaults.hpp"

namespace pemma {

FlowDictationSettings FlowDictationSettings::read(const Defaults& defaults) {
  FlowDictationSettings s;
  s.isEnabled = defaults.boolValue("flowDictationEnabled").value_or(false);
  s.key = flowKeyFromRaw(defaults.stringValue("flowDictationKey").value_or("")).value_or(FlowKey::rightOption);
  s.pillEdge = flowPillEdgeFromRaw(defaults.stringValue("flowPillEdge").value_or("")).value_or(FlowPillEdge::bottom);
  s.oneTapHandsFree = defaults.boolValue("flowOneTapHandsFree").value_or(false);
  s.language = defaults.stringValue("dictationLanguage").value_or("auto");
  s.muteOutput = defaults.boolValue("flowMuteMac").value_or(true);
  return s;
}

// Comparing with `before` keeps untouched fields out of the defaults, so a fallback that read()
// filled in does not become a stored choice.
void FlowDictationSettings::store(Defaults& defaults, const FlowDictationSettings& before) const {
  if (isEnabled != before.isEnabled) defaults.setBool("flowDictationEnabled", isEnabled);
  if (key != before.key) defaults.setString("flowDictationKey", rawValue(key));
  if (pillEdge != before.pillEdge) defaults.setString("flowPillEdge", rawValue(pillEdge));
  if (oneTapHandsFree != before.oneTapHandsFree) defaults.setBool("flowOneTapHandsFree", oneTapHandsFree);
  if (language != before.language) defaults.setString("dictationLanguage", language);
  if (muteOutput != before.muteOutput) defaults.setBool("flowMuteMac", muteOutput);
}

}  // namespace pemma
