#pragma once
// What a voice action answers and waits on: the result the island speaks and
// shows, the one follow-up question the runner may be waiting on, a web turn
// kept for follow-ups, and the interface to live data and actions outside
// the island, with its inert stand-in. The players and pills are reached
// through VoiceControls.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VoiceIntent.hpp"

namespace pemma {

struct VoiceActionResult {
  enum class Outcome { question, success, failure };
  Outcome outcome = Outcome::failure;
  std::string questionText;  ///< the question, for `question` (the same sentence as `message`)
  std::string message;       ///< what to speak and show
  bool operator==(const VoiceActionResult&) const = default;

  static VoiceActionResult question(std::string text) { return {Outcome::question, text, text}; }
  static VoiceActionResult success(std::string message) { return {Outcome::success, {}, std::move(message)}; }
  static VoiceActionResult failure(std::string message) { return {Outcome::failure, {}, std::move(message)}; }
  bool isQuestion() const { return outcome == Outcome::question; }
};

struct PendingVoiceQuestion {
  enum class Kind { removeWhich, whichPill, switchLanguage, mailStep, whichPlaylist, webQuery };
  enum class MailField { recipient, subject, body, attachment };
  Kind kind = Kind::whichPill;
  std::string value;  ///< removeWhich: the pill to add; switchLanguage: the offered language code
  bool add = false;   ///< whichPill: add (true) or remove
  MailField field = MailField::recipient;  ///< mailStep
  std::string text;   ///< the question as spoken
  bool askedAgain = false;
  bool operator==(const PendingVoiceQuestion&) const = default;
};

struct VoiceWebTurn {
  std::string question;
  std::string answer;
  bool operator==(const VoiceWebTurn&) const = default;
};

/// Live data and actions outside the island. Called on the main thread;
/// the callbacks run there too, once.
class VoiceInfoProviding {
 public:
  virtual ~VoiceInfoProviding() = default;
  /// The spoken answer about a topic in the locale's language; empty when
  /// there is nothing to say.
  virtual void answer(VoiceTopic topic, const std::optional<std::string>& locale,
                      std::function<void(std::string)> done) = 0;
  virtual VoiceActionResult openApp(const std::string& name, const std::optional<std::string>& locale) = 0;
  virtual void resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) = 0;
  virtual std::optional<std::filesystem::path> findFile(const std::string& name,
                                                        std::optional<MailRequest::Folder> folder) = 0;
  virtual void draftBody(const std::string& to, const std::string& about,
                         std::function<void(std::optional<std::string>)> done) = 0;
  virtual void showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                            const std::optional<std::filesystem::path>& file) = 0;
  virtual bool webSearchEnabled() const = 0;
  virtual bool hasWebKey() const = 0;
  virtual void webAnswer(const std::string& question, const std::vector<VoiceWebTurn>& history, bool french,
                         std::function<void(std::optional<std::string>)> done) = 0;
};

/// Nothing to say, nothing found; a spoken address is still read as one.
class NullInfo final : public VoiceInfoProviding {
 public:
  void answer(VoiceTopic, const std::optional<std::string>&, std::function<void(std::string)> done) override {
    done({});
  }
  VoiceActionResult openApp(const std::string&, const std::optional<std::string>&) override {
    return VoiceActionResult::failure({});
  }
  void resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::filesystem::path> findFile(const std::string&, std::optional<MailRequest::Folder>) override {
    return std::nullopt;
  }
  void draftBody(const std::string&, const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void showMailCard(const std::string&, const std::string&, const std::string&,
                    const std::optional<std::filesystem::path>&) override {}
  bool webSearchEnabled() const override { return false; }
  bool hasWebKey() const override { return false; }
  void webAnswer(const std::string&, const std::vector<VoiceWebTurn>&, bool,
                 std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
};

}  // namespace pemma
