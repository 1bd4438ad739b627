/*
 * Turns recognised words into the text to paste: of() copies what is needed from the store, and
 * finishText() works on that copy alone, running at most one model step and falling back to the
 * prepared words if a snippet mark is lost.
 */
#include "FlowFinish.hpp"

#include "FlowStore.hpp"

namespace pemma {

FlowFinishSettings FlowFinishSettings::of(const FlowStore& store, const std::string& text,
                                          const std::optional<std::string>& bundleID) {
  FlowFinishSettings s;
  s.prepared = store.prepare(text);
  s.cleanupEnabled = store.cleanupEnabled();
  s.promptMode = store.promptMode();
  s.language = FlowLanguages::language(store.translateTo());
  s.style = store.style(bundleID);
  s.words = store.words();
  return s;
}

std::string withSnippets(std::string text, const std::map<std::string, std::string>& placeholders) {
  for (const auto& [mark, snippet] : placeholders) {
    // The search goes on after the inserted snippet, so a snippet containing its own mark cannot
    // loop: "X" replaced by "aXb" at 0 resumes at 3.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + snippet.size()))
      text.replace(at, mark.size(), snippet);
  }
  return text;
}

FlowFinishResult finishText(const FlowFinishSettings& s, const std::optional<std::string>& appName,
                            const FlowCleanup::Services& services) {
  FlowFinishResult result;
  const std::string& prepared = s.prepared.text;
  std::string candidate = prepared;
  if (!prepared.empty() && (s.promptMode || s.language)) {
    result.outcome = FlowCleanup::transform(prepared, s.promptMode, s.language, s.style, appName, s.words, services);
    result.modelRan = true;
  } else if (!prepared.empty() && s.cleanupEnabled) {
    result.outcome = FlowCleanup::clean(prepared, s.style, appName, s.words, services);
    result.modelRan = true;
  }
  if (result.modelRan) {
    // With two marks and an answer holding only one, the whole answer is refused, since a snippet
    // would be missing.
    bool kept = true;
    for (const auto& [mark, snippet] : s.prepared.placeholders)
      if (result.outcome.text.find(mark) == std::string::npos) kept = false;
    if (kept) candidate = result.outcome.text;
  }
  result.final = withSnippets(candidate, s.prepared.placeholders);
  const std::string heard = withSnippets(prepared, s.prepared.placeholders);
  // Left unset when both texts match.
  if (heard != result.final) result.heard = heard;
  return result;
}

}  // namespace pemma
