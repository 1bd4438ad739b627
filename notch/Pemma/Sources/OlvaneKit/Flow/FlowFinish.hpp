#pragma once
// The text half of finishing a dictation: the recognised text prepared
// (replacements, vocabulary, snippet placeholders), the model step chosen
// (transform when prompt mode or a translation is set, else the clean-up
// when it is on), a model answer that lost a placeholder refused, the
// snippets put back, and what the history records. Runs off the main thread
// with the store's values copied in.

#include <map>
#include <optional>
#include <string>

#include "FlowCleanup.hpp"

namespace pemma {

class FlowStore;

/// What the pipeline reads of the store, taken on the main thread.
struct FlowFinishSettings {
  FlowText::Prepared prepared;
  bool cleanupEnabled = false;
  bool promptMode = false;
  std::optional<FlowLanguage> language;
  FlowStyle style = FlowStyle::natural;
  std::vector<std::string> words;
  static FlowFinishSettings of(const FlowStore& store, const std::string& text, const std::optional<std::string>& bundleID);
};

struct FlowFinishResult {
  std::string final;                 ///< what is pasted and recorded
  std::optional<std::string> heard;  ///< the recognised words, when the model changed them
  bool modelRan = false;
  FlowCleanup::Outcome outcome;
};

/// Every placeholder of `placeholders` in `text` replaced by its snippet.
std::string withSnippets(std::string text, const std::map<std::string, std::string>& placeholders);

FlowFinishResult finishText(const FlowFinishSettings& settings, const std::optional<std::string>& appName,
                            const FlowCleanup::Services& services);

}  // namespace pemma
