// One voice turn from the finished transcript to the shown answer.
#include "VoiceTurn.hpp"

#include <OlvaneKit/Voice/VoiceTranscriptHistory.hpp>

#include <fmt/format.h>

#include <chrono>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/IntentParser.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceQuery.hpp>
#include <OlvaneKit/Voice/TurnEndPolicy.hpp>
#include <OlvaneKit/Voice/VoiceCaptionManager.hpp>
#include <OlvaneKit/Voice/VoiceText.hpp>
#include <OlvaneKit/Voice/WakePhrase.hpp>

namespace pemma {

using Kind = VoiceIntent::Kind;
using Result = VoiceActionResult;

namespace {

// The kinds kept as `lastIntent`, which lets a later command be resolved relative to them before
// the parser is tried.
bool remembered(Kind k) {
  switch (k) {
    case Kind::musicPlay: case Kind::pillAdd: case Kind::pillAddMultiple: case Kind::pillRemove:
    case Kind::pillRemoveMultiple: case Kind::pillSetMain: case Kind::pillReplace: case Kind::musicPause:
    case Kind::musicVolumeUp: case Kind::musicVolumeDown:
      return true;
    default:
      return false;
  }
}

// An ordering for stable_sort: removals move to the front and the rest keep their spoken order.
// Add A, remove B, add C becomes remove B, add A, add C.
bool removalFirst(const VoiceIntent& a, const VoiceIntent& b) {
  const auto first = [](const VoiceIntent& i) { return i.kind == Kind::pillRemove || i.kind == Kind::pillRemoveMultiple; };
  return first(a) && !first(b);
}

long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Runs the intents one after another; `done` hears every result in order.
void runAll(VoiceActionRunner& runner, std::vector<VoiceIntent> intents, std::string text,
            std::function<void(std::vector<Result>)> done, std::vector<Result> so_far = {}) {
  // The number of results so far is also the index of the next intent, so the recursion ends when
  // both sizes match. An empty list calls `done` at once with no results.
  if (so_far.size() == intents.size()) return done(std::move(so_far));
  // A copy, because the same call that uses it moves the vector into its callback.
  const VoiceIntent next = intents[so_far.size()];
  runner.run(next, PillCatalog::available(), text,
             [&runner, intents = std::move(intents), text, done = std::move(done), so_far = std::move(so_far)](Result r) mutable {
               so_far.push_back(std::move(r));
               runAll(runner, std::move(intents), std::move(text), std::move(done), std::move(so_far));
             });
}

// These waits are in seconds; the first four are how long the microphone stays open for an answer.
constexpr double CONVERSATION_TIMEOUT = 8;
constexpr double ATTACHMENT_TIMEOUT = 20;
constexpr double QUESTION_TIMEOUT = 5;
constexpr double OFFER_TIMEOUT = 5;
constexpr double CLOSE_CAPTION_HIDE = 2.0;
constexpr double MEMORY_SECONDS = 90;
constexpr double QUIET_QUESTION_WAIT = 0.4;

}  // namespace

// True for a question of the runner, and also for an answer that merely ends in a question mark,
// so a reply worded as a question can keep the conversation going.
bool answerAsks(const std::optional<VoiceActionResult>& result) {
  if (!result) return false;
  if (result->isQuestion()) return true;
  const std::string_view m = VoiceText::trimmed(result->message);
  // The Latin, full-width and Arabic marks differ in byte length, so each is compared as a suffix
  // of its own size.
  for (std::string_view mark : {"?", "\uFF1F", "\u061F"})
    if (m.size() >= mark.size() && m.substr(m.size() - mark.size()) == mark) return true;
  return false;
}

// Without a bus nothing is observed, and the turn moves only when its methods are called directly.
// The `runner` and `state` parts are used without a null test and must be set, unlike the many
// optional callbacks.
VoiceTurn::VoiceTurn(Parts parts) : parts_(std::move(parts)) {
  if (parts_.bus == nullptr) return;
  observers_.push_back(parts_.bus->observe(lumkin::voiceWoke, [this](const BusObject& o) {
    const auto* s = busObject<std::string>(o);
    // A missing payload counts as a wake that is not direct, which drops a pending question.
    voiceStarted(s != nullptr && *s == "direct");
  }));
  observers_.push_back(parts_.bus->observe(lumkin::voiceFinished, [this](const BusObject& o) {
    const auto* s = busObject<std::string>(o);
    voiceEnded(s != nullptr ? *s : std::string());
  }));
}

// Callbacks still waiting in the queue, the runner or the brain hold their own copy of `alive_`;
// once it reads false they return before touching the destroyed turn.
VoiceTurn::~VoiceTurn() {
  *alive_ = false;
  if (parts_.bus != nullptr)
    for (int token : observers_) parts_.bus->remove(token);
  if (dismiss_) dismiss_->cancel();
  if (contextExpiry_) contextExpiry_->cancel();
}

// Only a stored "fr" gives French; an unset or different language falls back to en-US.
std::string VoiceTurn::locale() const {
  const auto language = parts_.defaults ? parts_.defaults->stringValue("voiceLanguage") : std::nullopt;
  return language && *language == "fr" ? "fr-FR" : "en-US";
}

// A missing `speakEnabled` means speech is on, while a missing `speak` means it is off whatever
// the setting says.
bool VoiceTurn::speechOn() const {
  if (!parts_.speak) return false;
  return parts_.speakEnabled ? parts_.speakEnabled() : true;
}

// Stops the running speech first, so the new text replaces it. Streamed sentences must not come
// through here, as each would cut off the one before.
void VoiceTurn::say(const std::string& text, const std::string& locale) {
  if (!speechOn()) return;
  if (parts_.stopSpeech) parts_.stopSpeech();
  parts_.speak(text, locale);
}

// The speaker's one completion slot: `then` runs as a step of its own once
// the speech is over (a later call replaces it).
void VoiceTurn::afterSpeech(std::function<void()> then) {
  // With no completion signal to wait for, `then` simply becomes the next step of the queue.
  if (!parts_.whenSpoken) {
    if (parts_.queue) parts_.queue->post([alive = alive_, then] {
      if (*alive) then();
    });
    return;
  }
  parts_.whenSpoken([queue = parts_.queue, alive = alive_, then] {
    if (queue == nullptr) return then();
    queue->post([alive, then] {
      if (*alive) then();
    });
  });
}

bool VoiceTurn::memoryPending() const { return contextExpiry_ && !contextExpiry_->isCancelled(); }

// Looks at the question pending at the time of the call: the attachment step of a mail gets 20
// seconds, so askAndListen's usual 5 becomes 20, and other cases keep the value passed in.
double VoiceTurn::answerTimeout(double otherwise) const {
  const auto& q = parts_.runner->pendingQuestion;
  return q && q->kind == PendingVoiceQuestion::Kind::mailStep && q->field == PendingVoiceQuestion::MailField::attachment
             ? ATTACHMENT_TIMEOUT
             : otherwise;
}

// Cancelling the expiry lets a turn that starts within 90 seconds of the last close keep its last
// command, web history and brain session. A direct window also keeps the pending question, since
// it may have been opened to hear the answer.
void VoiceTurn::voiceStarted(bool direct) {
  parts_.state->voiceActive = true;
  parts_.state->voiceSubState = BotVoiceSubState::listening;
  if (contextExpiry_) contextExpiry_->cancel();
  contextExpiry_.reset();
  if (!direct) parts_.runner->pendingQuestion.reset();
  if (parts_.woke) parts_.woke();
}

// Silence is handled by what was waiting: a pending question receives an empty answer, an open
// conversation closes, and otherwise the turn just reports that it has finished.
void VoiceTurn::voiceEnded(const std::string& text) {
  if (!text.empty()) return handleVoiceCommand(text);
  VoiceActionRunner& runner = *parts_.runner;
  if (runner.pendingQuestion) {
    // Read before the answer is handed over, because the callback needs to know what kind of
    // question was asked, not what is pending afterwards.
    const bool mailStep = runner.pendingQuestion->kind == PendingVoiceQuestion::Kind::mailStep;
    runner.handleAnswer("", PillCatalog::available(), [this, alive = alive_, mailStep](Result r) {
      if (!*alive) return;
      if (mailStep) {
        if (parts_.caption) parts_.caption->appendResponse(r.message);
        show(r);
        speakAndContinueConversation(r);
        return;
      }
      show(r);
      if (parts_.expand) parts_.expand(IslandView::voiceResult);
      scheduleVoiceDismiss(1.5);
    });
    return;
  }
  if (isInConversation) return closeVoiceTurn();
  if (parts_.finished) parts_.finished();
}

// The answer in the state: the caption under the island says it, and the
// voice result screen shows it where that screen is open. The turn leaves
// the island's screen and mode as they are.
void VoiceTurn::show(const Result& result) {
  parts_.state->voiceResult = result;
  // A dismissal left from an earlier answer would otherwise clear this one too early.
  if (dismiss_) dismiss_->cancel();
}

// Both ways end in finishVoiceTurn: after the speech when it is on, or after `dismissAfter` when
// it is off, so a silent answer stays up for a while first.
void VoiceTurn::speakAndContinueConversation(const Result& result) {
  const bool expect = answerAsks(result);
  if (speechOn()) {
    parts_.state->voiceSubState = BotVoiceSubState::speaking;
    say(result.message, locale());
    afterSpeech([this, expect] { finishVoiceTurn(expect); });
    return;
  }
  if (dismiss_) dismiss_->cancel();
  dismiss_.reset();
  if (parts_.queue == nullptr) return finishVoiceTurn(expect);
  dismiss_ = parts_.queue->after(parts_.dismissAfter, [this, alive = alive_, expect] {
    if (*alive) finishVoiceTurn(expect);
  });
}

// For answers already spoken sentence by sentence: it waits for the end and says nothing again.
// The answer is read from the state, so show() must have run before this.
void VoiceTurn::enterConversationAfterStreamedSpeech() {
  const bool expect = answerAsks(parts_.state->voiceResult);
  if (!(parts_.speaking && parts_.speaking())) return finishVoiceTurn(expect);
  afterSpeech([this, expect] { finishVoiceTurn(expect); });
}

// Chooses how the turn goes on: listen for an expected answer, offer a language switch, or close.
// The first two need listening to be enabled; without it the turn closes even after a question.
void VoiceTurn::finishVoiceTurn(bool expectAnswer) {
  const bool listening = parts_.listeningEnabled && parts_.listeningEnabled();
  if (expectAnswer && listening) {
    isInConversation = true;
    if (parts_.brain != nullptr) parts_.brain->prewarmSession();
    if (parts_.tick) parts_.tick();
    parts_.state->voiceSubState = BotVoiceSubState::listening;
    if (parts_.enterConversation) parts_.enterConversation();
    if (parts_.listenDirectly) parts_.listenDirectly(answerTimeout(CONVERSATION_TIMEOUT));
    return;
  }
  if (!expectAnswer && listening && parts_.defaults != nullptr &&
      !parts_.defaults->boolValue("voiceLanguageOfferDone").value_or(false)) {
    const auto heard = parts_.listeningLocale ? parts_.listeningLocale() : std::nullopt;
    // Keeps the part before the first '-' or '_': "fr-FR" gives "fr", which differs from the
    // default "en" and leads to the offer. With no heard locale the code is empty and no offer is
    // made.
    const std::string code = heard ? heard->substr(0, heard->find_first_of("-_")) : std::string();
    const std::string current = parts_.defaults->stringValue("voiceLanguage").value_or("en");
    if ((code == "fr" || code == "en") && code != current) {
      // Stored before the question is put, so the offer is made once even if nobody answers it.
      parts_.defaults->setBool("voiceLanguageOfferDone", true);
      const std::string question = parts_.runner->offerLanguageSwitch(code);
      if (parts_.caption) parts_.caption->appendResponse(question);
      if (!speechOn()) {
        if (parts_.listenDirectly) parts_.listenDirectly(OFFER_TIMEOUT);
        return;
      }
      say(question, locale());
      // The turn is left open here, because closing it would end the listening for the yes or no.
      afterSpeech([this] {
        if (parts_.listenDirectly) parts_.listenDirectly(OFFER_TIMEOUT);
      });
      return;
    }
  }
  closeVoiceTurn();
}

// Ends the turn at once when the island folds, without the delayed dismissal of closeVoiceTurn.
// Speech stops even when no turn is open, since an answer may still be playing after its turn
// ended.
void VoiceTurn::islandCollapsed() {
  if (parts_.stopSpeech) parts_.stopSpeech();
  AppState& s = *parts_.state;
  if (!isInConversation && !s.voiceActive) return;
  isInConversation = false;
  if (dismiss_) dismiss_->cancel();
  dismiss_.reset();
  if (parts_.endConversation) parts_.endConversation();
  if (parts_.caption) parts_.caption->hide(0);
  s.voiceResult.reset();
  s.voiceActive = false;
}

// Ends the conversation but not its memory: the answer goes after `closeDismiss`, while the last
// command, web history and brain session stay for another 90 seconds.
void VoiceTurn::closeVoiceTurn() {
  isInConversation = false;
  consecutiveFailures = 0;
  if (parts_.endConversation) parts_.endConversation();
  if (parts_.caption) parts_.caption->hide(CLOSE_CAPTION_HIDE);
  scheduleVoiceDismiss(parts_.closeDismiss);
  // Started afresh at each close, so the 90 seconds count from the latest one.
  if (contextExpiry_) contextExpiry_->cancel();
  if (parts_.queue == nullptr) return;
  VoiceActionRunner* runner = parts_.runner;
  VoiceBrain* brain = parts_.brain;
  contextExpiry_ = parts_.queue->after(MEMORY_SECONDS, [this, alive = alive_, runner, brain] {
    if (*alive) conversationContext.lastIntent.reset();
    runner->webHistory.clear();
    if (brain != nullptr) brain->sessionBox = nullptr;
  });
}

// Shows an error only when it changes. A report of no error resets the memory, so the same error
// can be shown again later: X, X, none, X shows X twice.
void VoiceTurn::engineError(const std::optional<std::string>& error) {
  if (error == engineError_) return;
  engineError_ = error;
  if (!error) return;
  show(Result::failure(*error));
  if (parts_.expand) parts_.expand(IslandView::voiceResult);
  scheduleVoiceDismiss(ENGINE_ERROR_SECONDS);
}

// Keeps a single timer: a new call cancels the one before, so the latest delay counts.
void VoiceTurn::scheduleVoiceDismiss(double delay) {
  if (dismiss_) dismiss_->cancel();
  if (parts_.caption) parts_.caption->hide(delay);
  if (parts_.queue == nullptr) return;
  dismiss_ = parts_.queue->after(delay, [this, alive = alive_] {
    if (!*alive) return;
    AppState& s = *parts_.state;
    // Must come before `voiceActive` is cleared below, since the wink is posted only for a turn
    // still active.
    if (s.voiceActive && parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::wink);
    s.voiceSubState = BotVoiceSubState::none;
    s.voiceResult.reset();
    s.voiceActive = false;
    // A mail draft outlives the answer: the island goes to the mail screen and is neither reported
    // as finished nor collapsed.
    if (s.voiceMailDraft) {
      if (parts_.expand) parts_.expand(IslandView::mail);
      return;
    }
    if (parts_.finished) parts_.finished();
    // Collapses only if the answer's screen is still in view, so another screen opened meanwhile
    // stays.
    if (s.view == IslandView::voiceResult && parts_.collapse) parts_.collapse();
  });
}

// A question of the runner: spoken, then the microphone opens again for
// its answer (at once after 0.4 s without speech).
void VoiceTurn::askAndListen(const Result& r) {
  // Worked out now, while the question just asked is still the pending one; the microphone opens
  // only later.
  const double timeout = answerTimeout(QUESTION_TIMEOUT);
  if (speechOn()) {
    say(r.message, locale());
    afterSpeech([this, timeout] {
      if (parts_.listenDirectly) parts_.listenDirectly(timeout);
    });
    return;
  }
  // Drops a waiting dismissal, which would otherwise clear the question while its answer is
  // awaited.
  if (dismiss_) dismiss_->cancel();
  dismiss_.reset();
  if (parts_.queue == nullptr) return;
  parts_.queue->after(QUIET_QUESTION_WAIT, [this, alive = alive_, timeout] {
    if (*alive && parts_.listenDirectly) parts_.listenDirectly(timeout);
  });
}

// Tries the readings of a transcript in a fixed order, the first match winning: end phrase, stray
// word, answer to a pending question, several commands, a command relative to the last one, then
// the parser. What stays unknown may become a web search or go to the brain.
void VoiceTurn::handleVoiceCommand(const std::string& text, std::function<void()> done) {
  const auto started = std::chrono::steady_clock::now();
  VoiceActionRunner& runner = *parts_.runner;
  const auto pills = PillCatalog::available();
  // Set before any command runs, as outcome() later takes the language of its request to repeat
  // from here.
  runner.commandLocale = locale();
  const std::string normalised = WakePhrase::normalise(text);
  const auto finished = [done] {
    if (done) done();
  };

  // "stop", "merci"…: the conversation is over.
  if (isInConversation && TurnEndPolicy::isPhrase(TurnEndPolicy::conversationEndPhrases(), normalised)) {
    VoiceTranscriptHistory::shared().record(text, "conversation ended", TranscriptOrigin::end);
    closeVoiceTurn();
    return finished();
  }
  parts_.state->voiceSubState = BotVoiceSubState::thinking;

  // A lone word in a conversation is noise unless it is a command or a pill.
  if (isInConversation && !runner.pendingQuestion && runner.webHistory.empty()) {
    std::size_t words = 0;
    // Counts the pieces between spaces and skips empty ones: two words with a double space between
    // them give three pieces but count as 2. Empty text counts 0 and is treated like one word.
    for (std::size_t i = 0; i < normalised.size();) {
      const std::size_t next = normalised.find(' ', i);
      const std::size_t end = next == std::string::npos ? normalised.size() : next;
      if (end > i) ++words;
      i = end + 1;
    }
    if (words <= 1) {
      bool pill = false;
      for (const auto& p : pills)
        if (IntentParser::normalise(p.name) == normalised) {
          pill = true;
          break;
        }
      if (!pill && IntentParser::parse(normalised, pills).kind == Kind::unknown) {
        if (parts_.log) parts_.log("lk.log", "[Voice] ignoring short spurious transcript");
        VoiceTranscriptHistory::shared().record(text, "short spurious transcript", TranscriptOrigin::ignored);
        closeVoiceTurn();
        return finished();
      }
    }
  }

  // The answer, on the caption and the island, then spoken.
  auto finish = [this, alive = alive_, done](const Result& r) {
    if (!*alive) return;
    if (parts_.caption) parts_.caption->appendResponse(r.message);
    show(r);
    // A question of the runner opens the microphone directly, without finishVoiceTurn and its test
    // of whether listening is enabled. An answer that only ends in a question mark takes the other
    // way.
    if (r.isQuestion()) askAndListen(r);
    else speakAndContinueConversation(r);
    if (done) done();
  };
  if (parts_.caption) parts_.caption->setUserLine(text);

  // An answer to the runner's question.
  if (runner.pendingQuestion) {
    return runner.handleAnswer(text, pills, [this, alive = alive_, text, done](Result r) {
      if (!*alive) return;
      VoiceTranscriptHistory::shared().record(text, r.message, TranscriptOrigin::answer);
      if (r.outcome == Result::Outcome::failure && parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      if (parts_.caption) parts_.caption->appendResponse(r.message);
      show(r);
      speakAndContinueConversation(r);
      if (done) done();
    });
  }

  // Several commands at once, removals first.
  if (auto many = IntentParser::parseMultiAction(text, pills); many && many->size() >= 2) {
    std::stable_sort(many->begin(), many->end(), removalFirst);
    // Copied after the sort, because the results come back in run order and result i is matched
    // with intent i below.
    auto intents = *many;
    std::string note;
    for (const VoiceIntent& one : intents) note += (note.empty() ? "" : " + ") + describe(one);
    VoiceTranscriptHistory::shared().record(text, note, TranscriptOrigin::multi);
    return runAll(runner, intents, text, [this, alive = alive_, intents, done](std::vector<Result> results) {
      if (!*alive) return;
      std::string message;
      bool allGood = true;
      std::optional<VoiceIntent> lastGood;
      for (std::size_t i = 0; i < results.size(); ++i) {
        // Messages are joined with a middle dot, as in "A · B". One result that is not a success
        // turns the whole answer into a failure, though the other commands have still run.
        message += (message.empty() ? "" : " \u00b7 ") + results[i].message;
        if (results[i].outcome != Result::Outcome::success) allGood = false;
        else lastGood = intents[i];
      }
      // Only the last success in run order is considered. If its kind is not one to remember, the
      // earlier `lastIntent` stays.
      if (lastGood && remembered(lastGood->kind)) conversationContext.lastIntent = *lastGood;
      if (!allGood && parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      const Result r = allGood ? Result::success(message) : Result::failure(message);
      if (parts_.caption) parts_.caption->appendResponse(r.message);
      show(r);
      speakAndContinueConversation(r);
      if (done) done();
    });
  }

  std::optional<VoiceIntent> intent;
  // Tried before the parser, so a short follow-up is first read against the last command.
  if (conversationContext.lastIntent) intent = conversationContext.resolveRelative(text, pills);
  const bool fromContext = intent.has_value();
  if (!intent) intent = IntentParser::parse(text, pills);
  // An unknown command becomes a web search only with the setting on and a key present, and only
  // if it looks like a question or follows earlier web answers in the conversation.
  if (intent->kind == Kind::unknown && runner.info->webSearchEnabled() && runner.info->hasWebKey() &&
      (VoiceQuery::looksLikeQuestion(text) || (isInConversation && !runner.webHistory.empty())))
    intent = VoiceIntent::webSearch(text);
  if (intent->kind == Kind::webSearch && !intent->text.empty() && runner.info->webSearchEnabled() &&
      runner.info->hasWebKey() && speechOn()) {
    // Empties the completion slot before say() stops the current speech; an older continuation
    // could otherwise run when that speech ends and move this turn on.
    if (parts_.whenSpoken) parts_.whenSpoken({});
    say(runner.answersFrench() ? "Je regarde." : "Let me check.", locale());
  }

  const long long parseMs = msSince(started);
  const auto parsedAt = std::chrono::steady_clock::now();
  const VoiceIntent chosen = *intent;
  runner.run(chosen, pills, text, [this, alive = alive_, chosen, text, parseMs, parsedAt, finish, done, fromContext](Result r) {
    if (!*alive) return;
    VoiceActionRunner& runner = *parts_.runner;
    if (chosen.kind == Kind::unknown) {
      // An unknown command gets a question about its missing part first; the brain is asked only
      // if the runner has none. Without a brain the runner's own result goes on to outcome().
      if (auto asked = runner.askIfIncomplete(text)) {
        r = *asked;
      } else if (parts_.brain != nullptr) {
        // A spoken-only answer of the model was said as it streamed.
        return askBrain(text, r, parseMs, msSince(parsedAt), finish, [this, alive, done](const Result& said) {
          if (!*alive) return;
          show(said);
          enterConversationAfterStreamedSpeech();
          if (done) done();
        });
      }
    }
    // Reached only when the brain was not asked; askBrain makes its own records.
    VoiceTranscriptHistory::shared().record(text, chosen, fromContext ? TranscriptOrigin::context : TranscriptOrigin::parser);
    if (parts_.log)
      parts_.log("lk.log", fmt::format("[Voice] turn: parse={}ms action={}ms (parser)", parseMs, msSince(parsedAt)));
    outcome(chosen, r, finish);
  });
}

// The on-device brain for a command no rule understood: its sentences shown
// (and spoken until it acts), its intents run through the runner.
void VoiceTurn::askBrain(const std::string& text, Result parsed, long long parseMs, long long actionMs,
                         std::function<void(const Result&)> finish, std::function<void(const Result&)> streamed) {
  const auto started = std::chrono::steady_clock::now();
  // Read before the request, which may itself open a session; it only labels the timing in the
  // log.
  const bool warm = parts_.brain->sessionBox != nullptr;
  // Keeps the end of a streamed sentence from setting off a continuation left by an earlier
  // answer.
  if (parts_.whenSpoken) parts_.whenSpoken({});
  parts_.brain->resolveWithStreaming(
      text, PillCatalog::available(),
      [this, alive = alive_](const std::string& sentence, bool action) {
        if (!*alive) return;
        // Calls `speak` directly, so sentences are not cut off by the stop in say(). Sentences
        // that go with an action are shown but not spoken here, as the result of the action is
        // spoken later.
        if (!action && speechOn()) parts_.speak(sentence, locale());
        if (parts_.caption) parts_.caption->appendResponse(sentence);
      },
      [this, alive = alive_, text, parsed, parseMs, actionMs, started, warm, finish, streamed](std::optional<BrainResult> got) {
        if (!*alive) return;
        const std::string line = fmt::format("[Voice] turn: parse={}ms action={}ms brain={}ms ({})", parseMs, actionMs,
                                             msSince(started), warm ? "warm" : "cold");
        if (got && !got->intents.empty()) {
          auto intents = got->intents;
          // Sorted before both the run and the capture, so result i still belongs to intent i.
          std::stable_sort(intents.begin(), intents.end(), removalFirst);
          return runAll(*parts_.runner, intents, text, [this, alive, intents, line, finish, text](std::vector<Result> results) {
            if (!*alive) return;
            std::optional<Result> question;
            std::string message;
            bool failed = false;
            // Stands for the whole group in outcome(): the last intent that succeeded, or the
            // first one if none did.
            VoiceIntent chosen = intents.front();
            for (std::size_t i = 0; i < results.size(); ++i) {
              message += (message.empty() ? "" : " \u00b7 ") + results[i].message;
              // A question outranks a failure and a failure outranks success. With one success,
              // one failure and one question, the question alone is passed on; without it, the
              // joined messages go out as a failure.
              if (results[i].isQuestion()) question = results[i];
              else if (results[i].outcome == Result::Outcome::failure) failed = true;
              else {
                chosen = intents[i];
                VoiceTranscriptHistory::shared().record(text, chosen, TranscriptOrigin::brain);
              }
            }
            // Removes the streamed sentences, so that the caption shows the actual result, which
            // `finish` appends.
            if (parts_.caption) parts_.caption->clearResponse();
            if (parts_.log) parts_.log("lk.log", line + " \u2014 no result");
            outcome(chosen, question ? *question : failed ? Result::failure(message) : Result::success(message), finish);
          });
        }
        // A text without intents was already delivered as it streamed, so it goes to `streamed`
        // and not to `finish`, which would speak it a second time.
        if (got && !VoiceText::trimmed(got->text).empty()) {
          if (parts_.log) parts_.log("lk.log", line);
          // Reset here because this path does not pass through outcome().
          consecutiveFailures = 0;
          return streamed(Result::success(std::string(VoiceText::trimmed(got->text))));
        }
        if (parts_.log) parts_.log("lk.log", line + " \u2014 no result");
        // With neither intents nor text, the runner's earlier result is judged as an unknown
        // command, which may close the conversation or ask the user to repeat.
        outcome(VoiceIntent::of(Kind::unknown), parsed, finish);
      });
}

// What a result does to the conversation before it is shown.
void VoiceTurn::outcome(const VoiceIntent& chosen, Result r, std::function<void(const Result&)> finish) {
  // Updates the failure count and the remembered command, then either closes the conversation or
  // passes the result to `finish`. A question changes neither of the two.
  VoiceActionRunner& runner = *parts_.runner;
  if (chosen.kind != Kind::unknown) {
    if (r.outcome == Result::Outcome::failure) {
      if (parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      if (isInConversation) ++consecutiveFailures;
    } else if (r.outcome == Result::Outcome::success) {
      if (remembered(chosen.kind)) conversationContext.lastIntent = chosen;
      consecutiveFailures = 0;
    }
  } else if (r.outcome == Result::Outcome::success) {
    consecutiveFailures = 0;
  } else if (r.outcome == Result::Outcome::failure) {
    // In a conversation, speech with no command in it ends the exchange quietly; its failure is
    // not shown or spoken.
    if (isInConversation) {
      if (parts_.log) parts_.log("lk.log", "[Voice] answer had no command in it, ignored");
      return closeVoiceTurn();
    }
    // Outside a conversation the failure is replaced by a request to repeat, sent as a success so
    // that it is not presented as an error.
    r = Result::success(VoiceActionRunner::localizedString("voice.ask-repeat", runner.commandLocale));
  }
  // The second failure in a row closes the conversation without calling `finish`: the first makes
  // the count 1 and is shown, the second makes it 2 and is not. A success in between starts again
  // from 0.
  if (isInConversation && consecutiveFailures >= 2) {
    consecutiveFailures = 0;
    return closeVoiceTurn();
  }
  finish(r);
}

// The result of a dropped file ends like that of a spoken command, so a next question about the
// mail opens the microphone again.
void VoiceTurn::attachVoiceMailFile(const std::filesystem::path& file, std::function<void()> done) {
  parts_.runner->attachDroppedFile(file, [this, alive = alive_, done](Result r) {
    if (!*alive) return;
    if (parts_.caption) parts_.caption->appendResponse(r.message);
    show(r);
    if (r.isQuestion()) askAndListen(r);
    else speakAndContinueConversation(r);
    if (done) done();
  });
}

// With the draft gone, a later dismissal takes its ordinary way instead of opening the mail
// screen.
void VoiceTurn::closeVoiceMail() { parts_.state->voiceMailDraft.reset(); }

void VoiceTurn::attachedToMailCard(const std::string& name) {
  // Closed before the sentence is spoken, and say() is used without afterSpeech, so the microphone
  // does not open again: what remains is a click. A file "plan.pdf" gives "plan.pdf is attached.
  // Just click Send."
  if (isInConversation || parts_.state->voiceActive) closeVoiceTurn();
  const bool french = parts_.defaults && parts_.defaults->stringValue("voiceLanguage").value_or("en") == "fr";
  const std::string sentence =
      name + (french ? " est en pièce jointe. Tu n'as plus qu'à cliquer sur Envoyer." : " is attached. Just click Send.");
  if (speechOn()) say(sentence, french ? "fr-FR" : "en-US");
}

std::function<bool(const std::string&)> voiceMailDropRoute(VoiceTurn& turn, VoiceActionRunner& runner) {
  // Holds references, so the turn and the runner must outlive the returned function. True means
  // the file was taken for the mail; false leaves the drop to the caller.
  return [&turn, &runner](const std::string& path) {
    // Only while the runner asks for a part of the mail: a draft of an
    // earlier turn takes no later drop.
    const auto& asked = runner.pendingQuestion;
    if (!asked || asked->kind != PendingVoiceQuestion::Kind::mailStep) return false;
    turn.attachVoiceMailFile(path);
    return true;
  };
}

std::function<void(const std::string&)> voiceMailCardRoute(VoiceTurn& turn) {
  // Here too the turn is held by reference and must outlive the route.
  return [&turn](const std::string& name) { turn.attachedToMailCard(name); };
}

}  // namespace pemma
