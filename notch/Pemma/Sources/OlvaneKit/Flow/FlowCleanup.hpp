#pragma once
// A finished dictation rewritten by a small language model: `clean` (filler
// words, self-corrections, punctuation, the program's register) and
// `transform` (a prompt for an AI assistant, a translation). The subscription
// command line answers first; the stored key stands in with the time left.
// Every pass is bounded in time and falls back to the text as dictated. The
// services are injected; a pass runs off the main thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Agents/CLIRelay.hpp"
#include "FlowLanguages.hpp"
#include "FlowRecords.hpp"

namespace pemma::FlowCleanup {

inline constexpr double CLEAN_SECONDS = 4;
inline constexpr double TRANSLATE_SECONDS = 8;
inline constexpr double PROMPT_SECONDS = 12;
inline constexpr double CLI_EXTRA_SECONDS = 6;  ///< the command line's limit is the pass's plus this
inline constexpr double KEY_MINIMUM_SECONDS = 1;
inline constexpr std::string_view MODEL = "claude-haiku-4-5";

struct Outcome {
  std::string text;
  std::optional<SubscriptionCLI> signedOut;  ///< the command line that asked to sign in
  bool keyStoodIn = false;                   ///< the stored key answered in its place
  bool operator==(const Outcome&) const = default;
};

struct Services {
  /// The Anthropic provider's installed subscription command line, when it answers by subscription.
  std::optional<SubscriptionCLI> subscriptionCLI;
  std::function<std::expected<std::string, CLIFailure>(SubscriptionCLI, const CLIRequest&)> askCLI;
  /// The stored "anthropic-api-key" (empty: none).
  std::function<std::string()> apiKey;
  /// One Messages request; the error is its description ("Anthropic answered 529").
  std::function<std::expected<std::string, std::string>(const std::string& key, const std::string& system,
                                                        const std::string& user, double timeout)>
      askWithKey;
  /// Monotonic seconds.
  std::function<double()> clock;
  /// One lk.log line (never the dictated words).
  std::function<void(const std::string&)> log;
};

/// "<dictation>\n…\n</dictation>".
std::string requestText(std::string_view text);
std::string systemPrompt(FlowStyle style, const std::optional<std::string>& app, const std::vector<std::string>& words);
std::string transformSystemPrompt(bool prompt, const std::optional<FlowLanguage>& language, FlowStyle style,
                                  const std::optional<std::string>& app, const std::vector<std::string>& words);
/// English name of a language tag ("fr-CA": "French (Canada)"); the tag when none is known.
std::string englishLanguageName(std::string_view code);

/// Word counts: more than 0, at least 0.35 n, at most 1.4 n + 4.
bool plausibleClean(std::string_view answer, std::string_view from);
/// Characters: not empty, at least 0.15 n, at most 8 n + 600 (prompt) or 4 n + 200.
bool plausibleTransform(std::string_view answer, std::string_view from, bool prompt);
/// The answer without "<dictation>" tags, trimmed.
std::string cleanedAnswer(std::string_view answer);
/// User-perceived characters.
std::size_t characterCount(std::string_view text);

Outcome clean(const std::string& text, FlowStyle style, const std::optional<std::string>& app,
              const std::vector<std::string>& words, const Services& services);
Outcome transform(const std::string& text, bool prompt, const std::optional<FlowLanguage>& language, FlowStyle style,
                  const std::optional<std::string>& app, const std::vector<std::string>& words,
                  const Services& services);
Outcome ask(const std::string& text, const std::string& system, double wait, std::string_view what,
            const std::function<bool(std::string_view)>& accept, const Services& services);

/// The Messages request body (model, max_tokens 2048, temperature 0, system, one user message).
std::string messagesBody(const std::string& system, const std::string& user);
/// The text blocks of a Messages answer joined; "Anthropic answered <status>" otherwise.
std::expected<std::string, std::string> messagesAnswer(long status, std::string_view body);

}  // namespace pemma::FlowCleanup
