#pragma once
// The voice action runner: carries out voice intents through the players,
// the pills and the live data, and answers each with a result to speak and
// show. It keeps what has to outlast one voice turn: the question it waits
// on, the answer language, the web turns and the mail being drafted. One
// runner for the program, used on the main thread only; operations that
// wait (a player launch, a data answer, a mail or web step) answer through
// their callback, and the runner reads its fields again after each wait.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../Pills/PillCatalog.hpp"
#include "VoiceActions.hpp"
#include "VoiceControls.hpp"
#include "VoiceIntent.hpp"

namespace pemma {

class VoiceActionRunner {
 public:
  using Done = std::function<void(VoiceActionResult)>;
  using Pills = std::span<const PillDefinition>;

  /// A runner acting through `controls` (players, pills, language switch).
  explicit VoiceActionRunner(VoiceControls& controls);
  /// The program's runner, over VoiceControls::shared().
  static VoiceActionRunner& shared();

  VoiceControls& controls;
  std::shared_ptr<VoiceInfoProviding> info = std::make_shared<NullInfo>();
  std::optional<PendingVoiceQuestion> pendingQuestion;
  /// Set by every command that changed the player's volume; the listening
  /// engine reads and clears it instead of giving the old volume back.
  bool volumeCommandExecuted = false;
  /// The answer language ("fr-FR", "en-US"); none: the system's.
  std::optional<std::string> commandLocale;
  std::vector<VoiceWebTurn> webHistory;  ///< at most 6, oldest first
  std::optional<MailRequest> mail;
  std::optional<std::string> mailAddress;
  std::optional<std::filesystem::path> mailFile;
  bool mailAttachmentAsked = false;

  void run(const VoiceIntent& intent, Pills availablePills, const std::string& rawTranscript, Done done);

  static std::string localizedString(std::string_view key, const std::optional<std::string>& locale);
  static std::string pillName(std::string_view id, Pills from);
  bool answersFrench() const;

  // Follow-up questions.
  void handleAnswer(const std::string& answer, Pills availablePills, Done done);
  std::optional<VoiceActionResult> askIfIncomplete(std::string_view transcript);
  std::string offerLanguageSwitch(const std::string& to);
  static bool isYes(std::string_view text);
  static bool isNo(std::string_view text);
  static std::optional<std::string> answerEntity(std::string_view answer, const std::set<std::string>& active,
                                                 Pills availablePills);

  // The mail conversation.
  void startMail(MailRequest request, Done done);
  void attachDroppedFile(const std::filesystem::path& file, Done done);

  // Web answers.
  void webSearch(const std::string& query, Done done);

  /// The text of a key in the answer language.
  std::string text(std::string_view key) const;

 private:
  bool playerRunning() const;
  bool isActive(const std::string& id) const;
  bool slotsFull() const;
  VoiceActionResult ask(PendingVoiceQuestion question);
  VoiceActionResult uselessAnswer(const PendingVoiceQuestion& pending);
  void continueMail(Done done);
  void answerMail(PendingVoiceQuestion::MailField field, const std::string& answer,
                  const PendingVoiceQuestion& pending, Done done);
  std::string inLanguage(std::string_view french, std::string_view english) const;
};

}  // namespace pemma
