// One voice turn from the finished transcript to the shown answer.
#include "VoiceTurn.hpp"

#include <fmt/format.h>

#include <chrono>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/PillCatalog.hpp>
#include <OlvaneKit/Voice/IntentParser.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceQuery.hpp>
#include <OlvaneKit/Voice/VoiceText.hpp>

namespace pemma {

using Kind = VoiceIntent::Kind;
using Result = VoiceActionResult;

namespace {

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
  if (so_far.size() == intents.size()) return done(std::move(so_far));
  const VoiceIntent next = intents[so_far.size()];
  runner.run(next, PillCatalog::available(), text,
             [&runner, intents = std::move(intents), text, done = std::move(done), so_far = std::move(so_far)](Result r) mutable {
               so_far.push_back(std::move(r));
               runAll(runner, std::move(intents), std::move(text), std::move(done), std::move(so_far));
             });
}

}  // namespace

VoiceTurn::VoiceTurn(Parts parts) : parts_(std::move(parts)) {
  if (parts_.bus == nullptr) return;
  observers_.push_back(parts_.bus->observe(lumkin::voiceWoke, [this](const BusObject& o) {
    const auto* s = busObject<std::string>(o);
    voiceStarted(s != nullptr && *s == "direct");
  }));
  observers_.push_back(parts_.bus->observe(lumkin::voiceFinished, [this](const BusObject& o) {
    const auto* s = busObject<std::string>(o);
    voiceEnded(s != nullptr ? *s : std::string());
  }));
}

VoiceTurn::~VoiceTurn() {
  *alive_ = false;
  if (parts_.bus != nullptr)
    for (int token : observers_) parts_.bus->remove(token);
  if (dismiss_) dismiss_->cancel();
}

std::string VoiceTurn::locale() const {
  const auto language = parts_.defaults ? parts_.defaults->stringValue("voiceLanguage") : std::nullopt;
  return language && *language == "fr" ? "fr-FR" : "en-US";
}

void VoiceTurn::voiceStarted(bool direct) {
  if (dismiss_) dismiss_->cancel();
  if (!direct) parts_.runner->pendingQuestion.reset();
  if (parts_.woke) parts_.woke();
}

void VoiceTurn::voiceEnded(const std::string& text) {
  if (!text.empty()) return handleVoiceCommand(text);
  VoiceActionRunner& runner = *parts_.runner;
  if (runner.pendingQuestion) {
    runner.handleAnswer("", PillCatalog::available(), [this, alive = alive_](Result r) {
      if (*alive) show(r, "");
    });
    return;
  }
  if (isInConversation) isInConversation = false;
  if (parts_.finished) parts_.finished();
}

void VoiceTurn::show(const Result& result, const std::string& userText) {
  AppState& state = *parts_.state;
  state.voiceResult = result;
  if (parts_.caption) parts_.caption(userText, result.message);
  if (parts_.speak && !result.message.empty() && !alreadySpoken_) parts_.speak(result.message, locale());
  alreadySpoken_ = false;
  isInConversation = result.isQuestion();
  if (dismiss_) dismiss_->cancel();
  // A drafted mail keeps its card; any other answer is shown on its own screen.
  if (state.voiceMailDraft && state.view == IslandView::mail) return;
  if (parts_.expand) parts_.expand(IslandView::voiceResult);
  if (result.isQuestion() || parts_.queue == nullptr) return;
  dismiss_ = parts_.queue->after(parts_.dismissAfter, [this, alive = alive_] {
    if (!*alive) return;
    AppState& s = *parts_.state;
    if (s.voiceResult && !s.voiceResult->isQuestion()) s.voiceResult.reset();
    if (parts_.finished) parts_.finished();
    if (s.view == IslandView::voiceResult && parts_.collapse) parts_.collapse();
  });
}

void VoiceTurn::handleVoiceCommand(const std::string& text, std::function<void()> done) {
  const auto started = std::chrono::steady_clock::now();
  VoiceActionRunner& runner = *parts_.runner;
  const auto pills = PillCatalog::available();
  runner.commandLocale = locale();
  auto finish = [this, alive = alive_, text, done](const Result& r) {
    if (!*alive) return;
    show(r, text);
    if (done) done();
  };

  // An answer to the runner's question.
  if (runner.pendingQuestion) {
    return runner.handleAnswer(text, pills, [this, alive = alive_, finish](Result r) {
      if (!*alive) return;
      if (r.outcome == Result::Outcome::failure && parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      finish(r);
    });
  }

  // Several commands at once, removals first.
  if (auto many = IntentParser::parseMultiAction(text, pills); many && many->size() >= 2) {
    std::stable_sort(many->begin(), many->end(), removalFirst);
    auto intents = *many;
    return runAll(runner, intents, text, [this, alive = alive_, intents, finish](std::vector<Result> results) {
      if (!*alive) return;
      std::string message;
      bool allGood = true;
      for (std::size_t i = 0; i < results.size(); ++i) {
        message += (message.empty() ? "" : " · ") + results[i].message;
        if (results[i].outcome != Result::Outcome::success) allGood = false;
        else if (remembered(intents[i].kind)) conversationContext.lastIntent = intents[i];
      }
      if (!allGood && parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      finish(allGood ? Result::success(message) : Result::failure(message));
    });
  }

  std::optional<VoiceIntent> intent;
  if (conversationContext.lastIntent) intent = conversationContext.resolveRelative(text, pills);
  if (!intent) intent = IntentParser::parse(text, pills);
  if (intent->kind == Kind::unknown && runner.info->webSearchEnabled() && runner.info->hasWebKey() &&
      (VoiceQuery::looksLikeQuestion(text) || (isInConversation && !runner.webHistory.empty())))
    intent = VoiceIntent::webSearch(text);
  if (intent->kind == Kind::webSearch && !intent->text.empty() && runner.info->webSearchEnabled() &&
      runner.info->hasWebKey() && parts_.speak)
    parts_.speak(runner.answersFrench() ? "Je regarde." : "Let me check.", locale());

  const long long parseMs = msSince(started);
  const auto parsedAt = std::chrono::steady_clock::now();
  const VoiceIntent chosen = *intent;
  runner.run(chosen, pills, text, [this, alive = alive_, chosen, text, parseMs, parsedAt, finish](Result r) {
    if (!*alive) return;
    VoiceActionRunner& runner = *parts_.runner;
    if (chosen.kind == Kind::unknown) {
      if (auto asked = runner.askIfIncomplete(text)) {
        r = *asked;
      } else if (parts_.brain != nullptr) {
        return askBrain(text, r, parseMs, msSince(parsedAt), finish);
      }
    }
    if (parts_.log)
      parts_.log("lk.log", fmt::format("[Voice] turn: parse={}ms action={}ms (parser)", parseMs, msSince(parsedAt)));
    outcome(chosen, r, finish);
  });
}

// The on-device brain for a command no rule understood: its sentences shown
// (and spoken until it acts), its intents run through the runner.
void VoiceTurn::askBrain(const std::string& text, Result parsed, long long parseMs, long long actionMs,
                         std::function<void(const Result&)> finish) {
  const auto started = std::chrono::steady_clock::now();
  const bool warm = parts_.brain->sessionBox != nullptr;
  parts_.brain->resolveWithStreaming(
      text, PillCatalog::available(),
      [this, alive = alive_, text](const std::string& sentence, bool action) {
        if (!*alive) return;
        if (!action && parts_.speak) parts_.speak(sentence, locale());
        if (parts_.caption) parts_.caption(text, sentence);
      },
      [this, alive = alive_, text, parsed, parseMs, actionMs, started, warm, finish](std::optional<BrainResult> got) {
        if (!*alive) return;
        const std::string line = fmt::format("[Voice] turn: parse={}ms action={}ms brain={}ms ({})", parseMs, actionMs,
                                             msSince(started), warm ? "warm" : "cold");
        if (got && !got->intents.empty()) {
          auto intents = got->intents;
          std::stable_sort(intents.begin(), intents.end(), removalFirst);
          return runAll(*parts_.runner, intents, text, [this, alive, intents, line, finish](std::vector<Result> results) {
            if (!*alive) return;
            std::optional<Result> question;
            std::string message;
            bool failed = false;
            VoiceIntent chosen = intents.front();
            for (std::size_t i = 0; i < results.size(); ++i) {
              message += (message.empty() ? "" : " · ") + results[i].message;
              if (results[i].isQuestion()) question = results[i];
              else if (results[i].outcome == Result::Outcome::failure) failed = true;
              else chosen = intents[i];
            }
            if (parts_.log) parts_.log("lk.log", line + " \u2014 no result");
            outcome(chosen, question ? *question : failed ? Result::failure(message) : Result::success(message), finish);
          });
        }
        if (got && !VoiceText::trimmed(got->text).empty()) {
          if (parts_.log) parts_.log("lk.log", line);
          consecutiveFailures = 0;
          alreadySpoken_ = true;  // its sentences were spoken as they streamed
          return finish(Result::success(std::string(VoiceText::trimmed(got->text))));
        }
        if (parts_.log) parts_.log("lk.log", line + " \u2014 no result");
        outcome(VoiceIntent::of(Kind::unknown), parsed, finish);
      });
}

// What a result does to the conversation before it is shown.
void VoiceTurn::outcome(const VoiceIntent& chosen, Result r, std::function<void(const Result&)> finish) {
  VoiceActionRunner& runner = *parts_.runner;
  if (chosen.kind != Kind::unknown) {
    if (r.outcome == Result::Outcome::failure) {
      if (parts_.bus) parts_.bus->post(lumkin::triggerEmote, BotEmote::surprised);
      if (isInConversation) ++consecutiveFailures;
    } else if (r.outcome == Result::Outcome::success) {
      if (remembered(chosen.kind)) conversationContext.lastIntent = chosen;
      consecutiveFailures = 0;
    }
  } else if (r.outcome == Result::Outcome::failure) {
    if (isInConversation) {
      if (parts_.log) parts_.log("lk.log", "[Voice] answer had no command in it, ignored");
      isInConversation = false;
      if (parts_.finished) parts_.finished();
      return;
    }
    r = Result::success(VoiceActionRunner::localizedString("voice.ask-repeat", runner.commandLocale));
  }
  if (isInConversation && consecutiveFailures >= 2) {
    consecutiveFailures = 0;
    isInConversation = false;
    if (parts_.finished) parts_.finished();
    return;
  }
  finish(r);
}

void VoiceTurn::attachVoiceMailFile(const std::filesystem::path& file, std::function<void()> done) {
  parts_.runner->attachDroppedFile(file, [this, alive = alive_, done](Result r) {
    if (!*alive) return;
    show(r, "");
    if (done) done();
  });
}

void VoiceTurn::closeVoiceMail() { parts_.state->voiceMailDraft.reset(); }

}  // namespace pemma
