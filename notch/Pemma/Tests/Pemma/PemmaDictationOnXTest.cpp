// Dictation through the real `pemma`: on a private X server under openbox,
// a private accessibility bus and a private PulseAudio server whose
// microphone is a pipe fed espeak-ng speech in real time, the right Alt key
// held with xdotool puts the recognised words into a real GTK Entry, the
// clipboard the user had (made with xclip) comes back, the speakers are
// muted while it runs, Alt+Super+V pastes again, a double tap dictates
// hands-free, Escape cancels, with the focus on a Button the no-field card
// shows (screenshot looked at); and a custom chord (D + F) dictates the
// same way, its completing F never typed. (Openbox itself holds Alt+Space,
// so a chord with it can't be watched there.) Right Super, Right Ctrl (with
// the system's streaming recogniser) and one tap each dictate, and Escape
// (or, while held, another key) cancels them; the pill's ✕ and ✓ and the
// card's Copy and ✕ are clicked with the pointer and their effects read
// back (a screenshot of the thinking look); the toolbar's microphone starts
// a hands-free dictation; the microphone card's and the signed-out card's
// buttons run the sound settings and a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <deque>
#include <mutex>
#include <sstream>

#include <Pemma/Flow/FocusedField.hpp>
#include <platform/desktop/control_grants.hpp>

#include "PemmaOnX.hpp"
#include "PipeMicrophone.hpp"
#include "test_bus.hpp"

namespace pemma_test {
namespace {

using tw_test::result;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool readLine(int fd, const std::string& needle, std::string& got) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  return got.find(needle) != std::string::npos;
}

std::string run(std::vector<std::string> argv) {
  auto r = platform::process::run({.argv = std::move(argv), .timeout = 10s});
  return r && r->ok() ? r->out : std::string("(failed)");
}

int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

/// The desk every run dictates on: openbox, the accessibility bus, the
/// microphone fed speech, the GTK fields and the user's own copy on the
/// clipboard. `error` tells what did not come up.
struct Desk {
  PemmaOnX pemma;
  std::optional<platform::process::Child> manager, launcher, gtk, copy;
  std::unique_ptr<PipeMicrophone> mic;
  fs::path entry;
  std::string said;
  std::string error;

  Desk() { error = setUp(); }
  std::string setUp() {
    if (!pemma.x.ok()) return "error no X";
    auto wm = platform::process::spawn_piped({.argv = {"openbox", "--sm-disable"}, .env_set = pemma.env()}, false,
                                             false, false);
    if (!wm || !pemma.waitFor([&] {
          return !pemma.property(DefaultRootWindow(pemma.x.x()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
        }, 10s))
      return "error no window manager";
    manager = *wm;
    auto bus = platform::process::spawn_piped({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}},
                                              false, false, false);
    if (!bus || !pemma.waitFor([] { return platform::desktop::control_grants::atspi_bus(); }, 20s))
      return "error no accessibility bus";
    launcher = *bus;
    pemma::wakeAccessibility();
    mic = std::make_unique<PipeMicrophone>(pemma.home.path() / "pulse");
    if (!mic->ready()) return "error no sound server";
    entry = pemma.home.path() / "entry.txt";
    auto fields = platform::process::spawn_piped(
        {.argv = {"/usr/bin/python3",
                  (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/text_fields.py").string(), entry.string()},
         .env_set = pemma.env()},
        true, true, false);
    if (!fields) return "error no text fields";
    gtk = *fields;
    if (!readLine(gtk->out, "ready", said)) return "error no text fields";
    // The user's own copy, served by xclip until something else takes the clipboard.
    auto xclip = platform::process::spawn_piped({.argv = {"xclip", "-selection", "clipboard", "-i"}}, true, false, false);
    if (!xclip) return "error no xclip";
    copy = *xclip;
    platform::process::write_without_sigpipe(copy->in, "kept by the user", 16);
    ::close(copy->in);
    return {};
  }
  ~Desk() {
    for (auto* c : {&gtk, &launcher, &manager})
      if (*c) platform::process::kill_group((*c)->pid);
  }

  /// Starts pemma with `defaults`; empty once dictation is on, else why not.
  std::string start(const std::string& defaults) {
    pemma.writeDefaults(defaults);
    if (!pemma.start()) {
      const std::string log = pemma.log();
      return "error pemma did not start; its log ends: " + log.substr(log.size() > 600 ? log.size() - 600 : 0);
    }
    if (!pemma.waitFor([&] { return pemma.log().find("[Zare] dictation on") != std::string::npos; }, 20s))
      return "error dictation not on";
    return {};
  }
  /// Ends pemma as a session's end does (its mute given back).
  void stop() {
    if (pemma.pid <= 0) return;
    ::kill(pemma.pid, SIGTERM);
    if (pemma.waitExit(20s) < 0 && pemma.pid > 0) {
      ::kill(pemma.pid, SIGKILL);
      ::waitpid(pemma.pid, nullptr, 0);
      pemma.pid = -1;
    }
  }
  void activate() {
    run({"xdotool", "search", "--name", "Text fields", "windowactivate", "--sync"});
    std::this_thread::sleep_for(300ms);
  }
  /// Moves the focus to the Entry or the Button.
  bool focus(const std::string& what) {
    const std::string line = what + "\n";
    platform::process::write_without_sigpipe(gtk->in, line.c_str(), line.size());
    return readLine(gtk->out, "focused " + what, said);
  }
  std::string typed() const { return slurp(entry); }
  /// Says `words` once the speakers are muted; whether they were.
  bool speak(const std::string& words, const std::function<void(int ms)>& midway = {}) {
    const bool muted = pemma.waitFor([&] { return mic->muted(); }, 10s);
    std::this_thread::sleep_for(500ms);  // the microphone is open
    const int ms = int(mic->say(words) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
    if (midway) midway(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - ms / 2));
    // On a loaded machine the sound server may take the words late.
    pemma.waitFor([&] { return mic->heard(); }, 30s);
    std::this_thread::sleep_for(600ms);
    return muted;
  }
};

void child(bool chordRun) {
  Desk desk;
  if (!desk.error.empty()) return result(desk.error);
  PemmaOnX& pemma = desk.pemma;
  PipeMicrophone& mic = *desk.mic;
  const fs::path entry = desk.entry;
  auto& gtk = desk.gtk;
  std::string& said = desk.said;
  if (auto why = desk.start(chordRun ? R"({"flowDictationEnabled": true, "flowDictationKey": "custom", "flowCustomShortcut": [2, 3]})"
                                    : R"({"flowDictationEnabled": true})");
      !why.empty())
    return result(why);
  auto activate = [&] { desk.activate(); };
  bool shotListening = false;
  auto speak = [&](const std::string& words) {
    return desk.speak(words, [&](int) {
      // The first time, the pill is looked at while the words come in.
      if (!shotListening) shotListening = pemma.screenshot("pemma-dictation-listening.png", 400, 700, 800, 300);
    });
  };
  auto dictate = [&](const std::string& words) {
    run({"xdotool", "keydown", "Alt_R"});
    const bool muted = speak(words);
    run({"xdotool", "keyup", "Alt_R"});
    return muted;
  };

  if (chordRun) {
    activate();
    // D alone is passed (no modifier held), F completes the chord and is withheld.
    run({"xdotool", "keydown", "d", "keydown", "f"});
    speak("the world is three");
    run({"xdotool", "keyup", "f", "keyup", "d"});
    const bool landed = pemma.waitFor([&] { return slurp(entry).find("three") != std::string::npos; }, 30s);
    std::string zare;
    {
      std::istringstream lines(pemma.log());
      for (std::string line; std::getline(lines, line);)
        if (line.find("[Zare]") != std::string::npos) zare += line.substr(line.find("[Zare]")) + "; ";
    }
    result("chord " + std::string(landed ? "dictated" : "did nothing (" + zare + ")"));
    const std::string typed = slurp(entry);
    result(std::string("chord keys ") + (typed.starts_with("d") && typed.find('f') == std::string::npos ? "d passed, f withheld" : "'" + typed + "'"));
    result(std::string("chord logged ") + (pemma.log().find("[Zare] custom shortcut held") != std::string::npos ? "yes" : "no"));
    return;
  }

  activate();
  result(std::string("muted ") + (dictate("the world is three") ? "yes" : "no"));
  const bool landed = pemma.waitFor([&] { return slurp(entry).find("three") != std::string::npos; }, 30s);
  result("entry " + std::string(landed ? "has three" : "is '" + slurp(entry) + "'"));
  const bool kept = pemma.waitFor([&] { return run({"xclip", "-selection", "clipboard", "-o"}) == "kept by the user"; }, 10s);
  result(std::string("clipboard ") + (kept ? "kept" : "lost"));
  result(std::string("unmuted ") + (pemma.waitFor([&] { return !mic.muted(); }, 10s) ? "yes" : "no"));
  const std::string once = slurp(entry);
  result(std::string("no words in the log ") + (pemma.log().find("three") == std::string::npos ? "yes" : "no"));

  // Alt+Super+V: the last words once more.
  run({"xdotool", "key", "super+alt+v"});
  // The paste goes through the clipboard and the entry's own process, both
  // slow on a loaded machine.
  const bool again = pemma.waitFor([&] { return slurp(entry).size() >= 2 * once.size(); }, 60s);
  result(std::string("pasted again ") + (again ? "yes" : "no"));

  // A double tap: hands-free until the next press.
  run({"xdotool", "key", "Alt_R", "sleep", "0.1", "key", "Alt_R"});
  std::this_thread::sleep_for(700ms);
  const bool shotHandsFree = pemma.screenshot("pemma-dictation-hands-free.png", 400, 700, 800, 300);
  speak("the world is three");
  run({"xdotool", "key", "a"});  // typing does not stop a hands-free dictation
  run({"xdotool", "key", "Alt_R"});
  const int before3 = count(slurp(entry), "three");
  const bool handsFree = pemma.waitFor([&] { return count(slurp(entry), "three") >= 3; }, 60s);
  result(std::string("hands-free ") + (handsFree ? "yes" : "no (" + std::to_string(before3) + ")"));
  result(std::string("shots ") + (shotListening && shotHandsFree ? "saved" : "failed"));
  // Escape while held: nothing comes.
  const std::string beforeEscape = slurp(entry);
  run({"xdotool", "keydown", "Alt_R"});
  speak("the world is three");
  run({"xdotool", "key", "Escape", "keyup", "Alt_R"});
  std::this_thread::sleep_for(2500ms);
  result(std::string("escape cancels ") + (slurp(entry) == beforeEscape ? "yes" : "no"));

  // The focus on the Button: no field, the card with Copy.
  platform::process::write_without_sigpipe(gtk->in, "button\n", 7);
  if (!readLine(gtk->out, "focused button", said)) return result("error no button focus");
  const std::string before = slurp(entry);
  dictate("the world is three");
  const bool refused = pemma.waitFor([&] { return pemma.log().find("[Zare] no text field in") != std::string::npos; }, 30s);
  result(std::string("no field ") + (refused ? "logged" : "not logged"));
  std::this_thread::sleep_for(800ms);
  result(std::string("shot ") + (pemma.screenshot("pemma-dictation-no-field.png", 400, 700, 800, 300) ? "saved" : "failed"));
  result(std::string("entry unchanged ") + (slurp(entry) == before ? "yes" : "no"));
}

/// Where pixels of `rgb` (each channel within `tolerance`) lie in the area
/// at the bottom of the screen where the pill is; none when there are none.
std::optional<Box> findColour(PemmaOnX& pemma, std::uint32_t rgb, int tolerance) {
  constexpr int LEFT = 400, TOP = 600, W = 800, H = 400;
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), LEFT, TOP, W, H);
  if (image == nullptr) return std::nullopt;
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (int yy = 0; yy < H; ++yy)
    for (int xx = 0; xx < W; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const auto near = [&](int shift) { return std::abs(int((p >> shift) & 255) - int((rgb >> shift) & 255)) <= tolerance; };
      if (near(16) && near(8) && near(0)) {
        x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx), y1 = std::max(y1, yy);
      }
    }
  XDestroyImage(image);
  if (x1 < 0) return std::nullopt;
  return Box{LEFT + x0, TOP + y0, x1 - x0 + 1, y1 - y0 + 1};
}

/// The mascot's white face a message on the pill begins with (the resting
/// line has nothing white; without a compositor the window's see-through
/// parts are black, so the capsule's own black cannot tell).
std::optional<Box> messageMascot(PemmaOnX& pemma) {
  auto white = findColour(pemma, 0xFFFFFF, 24);
  return white && white->h >= 16 && white->w <= 160 ? white : std::nullopt;  // not a card's lines
}

/// The hands-free pill's ✓ (a white disc 24 across at its right end): its centre.
std::optional<std::pair<int, int>> finishButton(PemmaOnX& pemma) {
  auto white = findColour(pemma, 0xFFFFFF, 2);
  if (!white || white->h < 20) return std::nullopt;
  return std::pair{white->x + white->w - 12, white->y + white->h / 2};
}

/// Clicks at (`px`, `py`) as a hand does: the pointer comes to rest over the
/// place (the pill sees it on its next frame), the button is held a moment.
void clickAt(PemmaOnX& pemma, int px, int py, const char* shot = nullptr) {
  pemma.x.move(px - 6, py);
  std::this_thread::sleep_for(150ms);
  pemma.x.move(px, py);
  std::this_thread::sleep_for(400ms);
  if (shot) pemma.screenshot(shot, 400, 700, 800, 300);
  pemma.x.button(true);
  std::this_thread::sleep_for(80ms);
  pemma.x.button(false);
}

/// A run that dictates with one of the keys, `row` naming the key's row.
void keyChild(const std::string& row) {
  struct Row {
    const char* name;
    const char* defaults;
    const char* keysym;
    bool oneTap;  ///< one tap locks, a second finishes
  } rows[] = {
      {"right-super", R"({"flowDictationEnabled": true, "flowDictationKey": "rightCommand"})", "Super_R", false},
      // The system's streaming recogniser, which the local model otherwise stands in for.
      {"right-ctrl", R"({"flowDictationEnabled": true, "flowDictationKey": "rightControl", "flowEngine": "apple"})",
       "Control_R", false},
      {"one-tap", R"({"flowDictationEnabled": true, "flowOneTapHandsFree": true})", "Alt_R", true},
  };
  const Row* r = nullptr;
  for (const Row& candidate : rows)
    if (row == candidate.name) r = &candidate;
  if (!r) return result("error no row " + row);
  Desk desk;
  if (!desk.error.empty()) return result(desk.error);
  if (auto why = desk.start(r->defaults); !why.empty()) return result(why);
  desk.activate();
  if (r->oneTap) {
    run({"xdotool", "key", r->keysym});
    desk.speak("the world is three");
    run({"xdotool", "key", "a"});  // typing does not end it
    run({"xdotool", "key", r->keysym});
  } else {
    run({"xdotool", "keydown", r->keysym});
    desk.speak("the world is three");
    run({"xdotool", "keyup", r->keysym});
  }
  const bool landed = desk.pemma.waitFor([&] { return desk.typed().find("three") != std::string::npos; }, 30s);
  result(row + (landed ? " dictates" : " typed '" + desk.typed() + "'"));
  // Escape while the key is held: nothing comes (one tap locks, so its Escape cancels the lock).
  const std::string before = desk.typed();
  if (r->oneTap) {
    run({"xdotool", "key", r->keysym});
    desk.speak("the world is three");
    run({"xdotool", "key", "Escape"});
  } else {
    run({"xdotool", "keydown", r->keysym});
    desk.speak("the world is three");
    run({"xdotool", "key", "Escape", "keyup", r->keysym});
  }
  std::this_thread::sleep_for(3s);
  result(row + " escape " + (desk.typed() == before ? "cancels" : "typed '" + desk.typed() + "'"));
  // Another key while the key is held cancels too (that key itself is typed).
  if (!r->oneTap) {
    const int threes = count(desk.typed(), "three");
    run({"xdotool", "keydown", r->keysym});
    desk.speak("the world is three");
    run({"xdotool", "key", "b", "keyup", r->keysym});
    std::this_thread::sleep_for(3s);
    result(row + " another key " + (count(desk.typed(), "three") == threes ? "cancels" : "typed '" + desk.typed() + "'"));
  }
  desk.stop();
}

/// The pill's buttons, or (`cards`) the no-field card's, clicked through the pointer.
void clickChild(bool cards) {
  Desk desk;
  if (!desk.error.empty()) return result(desk.error);
  PemmaOnX& pemma = desk.pemma;
  if (auto why = desk.start(R"({"flowDictationEnabled": true})"); !why.empty()) return result(why);
  desk.activate();
  const auto away = [&] {
    pemma.x.move(100, 100);
    std::this_thread::sleep_for(300ms);
  };
  const auto handsFree = [&] {
    away();
    run({"xdotool", "key", "Alt_R", "sleep", "0.1", "key", "Alt_R"});
    std::optional<std::pair<int, int>> at;
    pemma.waitFor([&] { return (at = finishButton(pemma)).has_value(); }, 20s);
    return at;
  };
  if (!cards) {
  // ✕ cancels: the words never come.
  std::string before = desk.typed();
  auto check = handsFree();
  if (!check) return result("error no hands-free pill");
  desk.speak("the world is three");
  pemma.screenshot("pemma-dictation-hands-free-buttons.png", 400, 700, 800, 300);
  // ✕ sits at the capsule's other end: 98 points left of ✓.
  clickAt(pemma, check->first - 98, check->second);
  away();
  const bool closed = pemma.waitFor([&] { return !finishButton(pemma); }, 20s);
  std::this_thread::sleep_for(3s);
  result(std::string("cross ") + (closed && desk.typed() == before
                                       ? "cancels"
                                       : "typed '" + desk.typed() + "', pill " + (closed ? "closed" : "open") + " (✓ at " +
                                             std::to_string(check->first) + "," + std::to_string(check->second) + ")"));
  // ✓ finishes: the words land, the thinking look shows meanwhile.
  check = handsFree();
  if (!check) return result("error no hands-free pill");
  desk.speak("the world is three");
  clickAt(pemma, check->first, check->second);
  const bool thinking = pemma.screenshot("pemma-dictation-thinking.png", 400, 700, 800, 300);
  away();
  const bool landed = pemma.waitFor([&] { return desk.typed().find("three") != std::string::npos; }, 30s);
  result(std::string("check ") + (landed ? "pastes" : "typed '" + desk.typed() + "'"));
  // Alt+Super+V pastes the words again, and the pill says so for a while.
  before = desk.typed();
  const bool resting = pemma.waitFor([&] { return !messageMascot(pemma); }, 20s);
  run({"xdotool", "key", "super+alt+v"});
  bool said = false;
  const bool again = pemma.waitFor([&] {
    if (resting && !said && messageMascot(pemma)) said = pemma.screenshot("pemma-dictation-pasted-again.png", 400, 700, 800, 300);
    return said && desk.typed().size() > before.size();
  }, 20s);
  result(std::string("pasted again ") + (desk.typed().size() > before.size() ? "yes" : "no") +
         (said ? ", said" : ", not said"));
  (void)again;
  result(std::string("shot ") + (thinking ? "saved" : "failed: " + pemma.shotError));
  // The toolbar's microphone (the pointer over the resting pill opens the
  // toolbar) starts a hands-free dictation, which ✓ finishes. The capsules
  // share their centre: the microphone stands 49.6 points left of where ✓ stood.
  pemma.waitFor([&] { return !messageMascot(pemma); }, 20s);
  before = desk.typed();
  const int micX = int(std::lround(check->first - 49.6)), micY = check->second;
  pemma.x.move(micX - 18, micY);  // between the mascot and the microphone: no tooltip over the face's white
  const bool toolbar = pemma.waitFor([&] { return messageMascot(pemma).has_value(); }, 20s);
  if (toolbar) pemma.screenshot("pemma-dictation-toolbar.png", 400, 700, 800, 300);
  clickAt(pemma, micX, micY);
  away();
  auto started = std::optional<std::pair<int, int>>();
  pemma.waitFor([&] { return (started = finishButton(pemma)).has_value(); }, 20s);
  if (started) {
    desk.speak("the world is three");
    clickAt(pemma, started->first, started->second);
    away();
  }
  const bool toolbarLanded = started && pemma.waitFor([&] { return count(desk.typed(), "three") > count(before, "three"); }, 30s);
  result(std::string("toolbar ") + (!toolbar ? "did not open" : !started ? "microphone did nothing"
                                   : toolbarLanded ? "dictates" : "typed '" + desk.typed() + "'"));
  desk.stop();
  return;
  }
  // The no-field card: Copy puts the words on the clipboard and says so
  // (the card then closes 0.9 s later by itself).
  if (!desk.focus("button")) return result("error no button focus");
  const auto card = [&]() -> std::optional<Box> {
    away();
    run({"xdotool", "keydown", "Alt_R"});
    desk.speak("the world is three");
    run({"xdotool", "keyup", "Alt_R"});
    std::optional<Box> copy;
    if (!pemma.waitFor([&] { return (copy = findColour(pemma, 0xF5F1EA, 2)).has_value() && copy->w > 30; }, 30s))
      return std::nullopt;
    // The pointer over the pill opens its toolbar, which lifts the card:
    // the buttons are found where they stand while the pointer is there.
    pemma.x.move(800, 981);
    std::this_thread::sleep_for(600ms);
    copy = findColour(pemma, 0xF5F1EA, 2);
    return copy && copy->w > 30 ? copy : std::nullopt;
  };
  // Something else on the clipboard, as the words stay there when no field takes them.
  const auto otherCopy = [&] {
    auto xclip = platform::process::spawn_piped({.argv = {"xclip", "-selection", "clipboard", "-i"}}, true, false, false);
    if (!xclip) return false;
    platform::process::write_without_sigpipe(xclip->in, "something else", 14);
    ::close(xclip->in);
    return pemma.waitFor([&] { return run({"xclip", "-selection", "clipboard", "-o"}) == "something else"; }, 10s);
  };
  auto copy = card();
  if (!copy) return result("error no card");
  if (!otherCopy()) return result("error the clipboard could not be set");
  clickAt(pemma, copy->x + copy->w / 2, copy->y + copy->h / 2);
  const bool turned = pemma.waitFor([&] { return findColour(pemma, 0x86EFAC, 40).has_value(); }, 5s);
  const bool copied = pemma.waitFor([&] { return run({"xclip", "-selection", "clipboard", "-o"}).find("three") != std::string::npos; }, 20s);
  result(std::string("copy ") + (copied ? "copies" : "left '" + run({"xclip", "-selection", "clipboard", "-o"}) + "'") +
         (turned ? ", says copied" : ", unchanged"));
  // The card's ✕ (10 points in from its right edge, as high as the line
  // above the quote) closes a card that would stay 20 s.
  pemma.waitFor([&] { return !findColour(pemma, 0xF5F1EA, 2) && !findColour(pemma, 0x86EFAC, 40); }, 20s);
  copy = card();
  if (!copy) return result("error no second card");
  clickAt(pemma, copy->x + copy->w - 10, copy->y - 43);
  const auto clicked = std::chrono::steady_clock::now();
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() - clicked < 6s) {
    gone = !findColour(pemma, 0xF5F1EA, 2);
    std::this_thread::sleep_for(50ms);
  }
  result(std::string("card close ") + (gone ? "closes" : "stayed"));
  desk.stop();
}

/// A card's action button, clicked: the program it runs is a stand-in on
/// the PATH that notes its arguments. With no sound server for pemma the
/// microphone does not start, and its card's "Sound settings" runs the sound
/// settings on their input tab; with clean-up on and a Claude Code that
/// answers "Please run /login", the words still land and the signed-out
/// card's "Open a terminal" opens one.
struct CardRow {
  const char* name;
  const char* program;   ///< the stand-in the button runs
  const char* expected;  ///< what the stand-in is given
  bool speaks;           ///< a whole dictation (else the key is held until the card shows)
};
const CardRow CARD_ROWS[] = {
    {"microphone", "pavucontrol", "--tab=4", false},
    {"signed-out", "x-terminal-emulator", "(ran)", true},
};

void cardActionChild(const std::string& row) {
  const CardRow* r = nullptr;
  for (const CardRow& candidate : CARD_ROWS)
    if (row == candidate.name) r = &candidate;
  if (!r) return result("error no row " + row);
  Desk desk;
  if (!desk.error.empty()) return result(desk.error);
  PemmaOnX& pemma = desk.pemma;
  const fs::path bin = pemma.home.path() / "bin", args = pemma.home.path() / "stand-in.args";
  fs::create_directories(bin);
  std::ofstream(bin / r->program) << "#!/bin/sh\necho \"${*:-(ran)}\" > '" << args.string() << "'\n";
  fs::permissions(bin / r->program, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  pemma.extraEnv = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  std::string defaults = R"({"flowDictationEnabled": true})";
  if (row == "microphone") {
    pemma.extraEnv.push_back({"PULSE_SERVER", "unix:" + (pemma.home.path() / "no-server").string()});
  } else {
    // Claude Code where the program looks for it first, signed out: its
    // result object says so, as the real one does.
    const fs::path claude = pemma.home.path() / ".local" / "bin" / "claude";
    fs::create_directories(claude.parent_path());
    std::ofstream(claude) << "#!/bin/sh\ncat > /dev/null\n"
                             "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"Invalid API key \xc2\xb7 Please run /login\"}'\n"
                             "exit 1\n";
    fs::permissions(claude, fs::perms::owner_all);
    defaults = R"({"flowDictationEnabled": true, "flowCleanup": true})";
  }
  if (auto why = desk.start(defaults); !why.empty()) return result(why);
  desk.activate();
  pemma.x.move(100, 100);
  std::optional<Box> button;
  const auto cardShows = [&] { return (button = findColour(pemma, 0xF5F1EA, 2)).has_value() && button->w > 30; };
  bool shown = false;
  run({"xdotool", "keydown", "Alt_R"});
  if (r->speaks) {
    desk.speak("the world is three");
    run({"xdotool", "keyup", "Alt_R"});
    shown = pemma.waitFor(cardShows, 60s);
    result(std::string("words ") + (desk.typed().find("three") != std::string::npos ? "land" : "typed '" + desk.typed() + "'"));
  } else {
    shown = pemma.waitFor(cardShows, 60s);
    run({"xdotool", "keyup", "Alt_R"});
  }
  if (!shown) return result("error no card (" + pemma.log() + ")");
  pemma.screenshot(("pemma-dictation-" + row + "-card.png").c_str(), 400, 700, 800, 300);
  // The pointer over the pill lifts the card: the button is found where it stands then.
  pemma.x.move(800, 981);
  std::this_thread::sleep_for(600ms);
  button = findColour(pemma, 0xF5F1EA, 2);
  if (!button) return result("error the card went");
  clickAt(pemma, button->x + button->w / 2, button->y + button->h / 2);
  const bool opened = pemma.waitFor([&] { return slurp(args).find(r->expected) != std::string::npos; }, 30s);
  result(row + " card " + (opened ? "runs " + std::string(r->program) : "did nothing ('" + slurp(args) + "')"));
  desk.stop();
}

/// What a child run in a private bus reported, or (in `skip`) the program it lacks.
std::optional<std::vector<std::string>> runChild(const std::string& test, const std::string& role, std::string& skip,
                                                std::chrono::seconds limit = std::chrono::seconds(240)) {
  for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3", "/usr/bin/espeak-ng",
                             "/usr/bin/pulseaudio", "/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/openbox"})
    if (!fs::exists(needed)) {
      skip = std::string(needed) + " is missing: run ./scripts/deps";
      return std::nullopt;
    }
  if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) {
    skip = "the English speech model is missing (scripts/deps installs pocketsphinx-en-us)";
    return std::nullopt;
  }
  const fs::path home = fs::temp_directory_path() / ("pemma-" + role + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto lines = tw_test::run_in_private_bus("PemmaDictationOnX." + test, role, home, limit);
  fs::remove_all(home);
  return lines;
}

TEST(PemmaDictationOnX, SpeechLandsInTheEntryAndTheButtonGivesTheCard) {
  if (tw_test::bus_child_role() == "dictation") return child(false);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild("SpeechLandsInTheEntryAndTheButtonGivesTheCard", "dictation", skip);
  if (!lines) FAIL() << skip;
  EXPECT_EQ(*lines, (std::vector<std::string>{"muted yes", "entry has three", "clipboard kept", "unmuted yes",
                                              "no words in the log yes", "pasted again yes", "hands-free yes",
                                              "shots saved", "escape cancels yes", "no field logged", "shot saved",
                                              "entry unchanged yes"}));
}

TEST(PemmaDictationOnX, ACustomChordDictatesAndWithholdsItsKeys) {
  if (tw_test::bus_child_role() == "chord") return child(true);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild("ACustomChordDictatesAndWithholdsItsKeys", "chord", skip);
  if (!lines) FAIL() << skip;
  EXPECT_EQ(*lines, (std::vector<std::string>{"chord dictated", "chord keys d passed, f withheld", "chord logged yes"}));
}

/// One key's row in its own run: it dictates, and Escape (or another key) cancels.
void keyTest(const std::string& test, const std::string& row) {
  if (tw_test::bus_child_role() == "key-" + row) return keyChild(row);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild(test, "key-" + row, skip);
  if (!lines) FAIL() << skip;
  std::vector<std::string> expected{row + " dictates", row + " escape cancels"};
  if (row != "one-tap") expected.push_back(row + " another key cancels");
  EXPECT_EQ(*lines, expected);
}

TEST(PemmaDictationOnX, RightSuperDictatesAndEscapeCancels) { keyTest("RightSuperDictatesAndEscapeCancels", "right-super"); }
TEST(PemmaDictationOnX, RightCtrlDictatesAndEscapeCancels) { keyTest("RightCtrlDictatesAndEscapeCancels", "right-ctrl"); }
TEST(PemmaDictationOnX, OneTapDictatesAndEscapeCancels) { keyTest("OneTapDictatesAndEscapeCancels", "one-tap"); }

TEST(PemmaDictationOnX, ThePillsButtonsAnswerClicks) {
  if (tw_test::bus_child_role() == "pill-clicks") return clickChild(false);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild("ThePillsButtonsAnswerClicks", "pill-clicks", skip);
  if (!lines) FAIL() << skip;
  EXPECT_EQ(*lines, (std::vector<std::string>{"cross cancels", "check pastes", "pasted again yes, said", "shot saved",
                                              "toolbar dictates"}));
}

TEST(PemmaDictationOnX, TheNoFieldCardsButtonsAnswerClicks) {
  if (tw_test::bus_child_role() == "card-clicks") return clickChild(true);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild("TheNoFieldCardsButtonsAnswerClicks", "card-clicks", skip);
  if (!lines) FAIL() << skip;
  EXPECT_EQ(*lines, (std::vector<std::string>{"copy copies, says copied", "card close closes"}));
}

/// One card's row in its own run: its action button runs its program.
void cardTest(const std::string& test, const std::string& row, std::vector<std::string> expected) {
  if (tw_test::bus_child_role() == "card-" + row) return cardActionChild(row);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild(test, "card-" + row, skip);
  if (!lines) FAIL() << skip;
  EXPECT_EQ(*lines, expected);
}

TEST(PemmaDictationOnX, TheMicrophoneCardsSoundSettingsAnswersAClick) {
  cardTest("TheMicrophoneCardsSoundSettingsAnswersAClick", "microphone", {"microphone card runs pavucontrol"});
}
TEST(PemmaDictationOnX, TheSignedOutCardOpensATerminal) {
  cardTest("TheSignedOutCardOpensATerminal", "signed-out", {"words land", "signed-out card runs x-terminal-emulator"});
}

}  // namespace
}  // namespace pemma_test
