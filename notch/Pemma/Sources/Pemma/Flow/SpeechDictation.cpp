/*
 * Adapts the shared dictation engine to the recogniser interface and reads the keyboard's
 * languages from the X server. speechDictation() bundles both with a bell as a DictationBackend,
 * and its make function gives every caller a recogniser with an engine of its own. The X helpers
 * open and close a display connection per call, so they share no state.
 */
#include "SpeechDictation.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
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

  // Folds the events waiting since the last call into one Update. A later partial text replaces an
  // earlier one, and a final text clears the pieces first so that they match that text alone.
  Update poll() override {
    Update u;
    for (const engine::EngineEvent& e : engine_.poll()) {
      if (const auto* p = std::get_if<engine::engine_event::Partial>(&e)) u.partial = p->text;
      else if (const auto* f = std::get_if<engine::engine_event::Final>(&e)) {
        u.final = f->text;
        u.pieces.clear();
        for (const engine::Segment& w : f->segments) u.pieces.push_back({w.start, w.end, w.word});
        u.confidence = f->confidence;
        u.ended = true;
      } else if (std::holds_alternative<engine::engine_event::Listening>(e)) {
        u.listening = true;
      } else {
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

/// The X server's keyboard layouts (the root window's _XKB_RULES_NAMES:
/// rules, model, layouts, variants, options), as language tags.
std::vector<std::string> xkbLanguages() {
  std::vector<std::string> out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  // True asks for an existing atom only: if no client ever made the name, the result is None and
  // the list stays empty.
  const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (names != None &&
      XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8) {
    // The third of the NUL-separated fields lists the layouts, comma-separated.
    const std::string all(reinterpret_cast<const char*>(data), count);
    std::size_t at = 0;
    for (int field = 0; field < 2 && at != std::string::npos; ++field) at = all.find('\0', at) + 1;
    const std::string layouts = at < all.size() ? all.substr(at, all.find('\0', at) - at) : "";
    // For "us,de" the first pass takes "us" and moves to 3; the second finds no comma, takes "de"
    // up to 5 and moves to 6, which ends the loop. A layout without a known language is left out.
    for (std::size_t from = 0; from <= layouts.size();) {
      const std::size_t comma = std::min(layouts.find(',', from), layouts.size());
      if (auto tag = keyboardLayoutLanguage(layouts.substr(from, comma - from))) out.push_back(*tag);
      from = comma + 1;
    }
  }
  // Xlib may hand back data even when the format is not the wanted one, so it is freed outside the
  // check.
  if (data) XFree(data);
  XCloseDisplay(display);
  return out;
}

static void xBell() {
  if (Display* display = XOpenDisplay(nullptr)) {
    XBell(display, 0);
    XFlush(display);
    XCloseDisplay(display);
  }
}

DictationBackend speechDictation() {
  return {.locales = [] { return engine::available_locales(); },
          .make = []() -> std::unique_ptr<DictationRecogniser> { return std::make_unique<EngineRecogniser>(); },
          .beep = xBell,
          .keyboardLanguages = xkbLanguages};
}

}  // namespace pemma
