/*
 * Adapts the shared dictation engine to the recogniser interface: start and stop pass straight
 * through, and each poll folds the engine's events into one Update.
 */
#include "SpeechDictation.hpp"

#include <OlvaneKit/AppLog.hpp>
#include <platform/desktop/dictation.hpp>

namespace pemma {

namespace {

namespace engine = platform::desktop::dictation;

class EngineRecogniser final : public DictationRecogniser {
 public:
  bool start(const std::string& locale) override {
    auto started = engine_.start(locale);
    if (!started) appendAppLog("lk.log", "[Dictation] " + started.error().text());
    return started.has_value();
  }

  Update poll() override {
    Update u;
    for (const engine::EngineEvent& e : engine_.poll()) {
      // Events of one poll share the Update, so a later partial text replaces an earlier one and
      // only the newest is reported.
      if (const auto* p = std::get_if<engine::engine_event::Partial>(&e)) u.partial = p->text;
      else if (const auto* f = std::get_if<engine::engine_event::Final>(&e)) {
        u.final = f->text;
        u.ended = true;
      } else if (std::holds_alternative<engine::engine_event::Listening>(e)) {
        u.listening = true;
      } else {
        // Every other kind of event ends the dictation without a final text, so `ended` alone does
        // not mean that words were recognised.
        u.ended = true;  // refused, failed (the engine logs why) or ended
      }
    }
    return u;
  }

  void stop() override { engine_.stop(); }

 private:
  engine::DictationEngine engine_;
};

}  // namespace

DictationBackend speechDictation() {
  return {.locales = [] { return engine::available_locales(); },
          .make = []() -> std::unique_ptr<DictationRecogniser> { return std::make_unique<EngineRecogniser>(); }};
}

}  // namespace pemma
