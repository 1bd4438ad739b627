// Dictation through the real `pemma`: on a private X server under openbox,
// a private accessibility bus and a private PulseAudio server whose
// microphone is a pipe fed espeak-ng speech in real time, the right Alt key
// held with xdotool puts the recognised words into a real GTK Entry, the
// clipboard the user had (made with xclip) comes back, the speakers are
// muted while it runs, Alt+Super+V pastes again, a double tap dictates
// hands-free, Escape cancels, with the focus on a Button the no-field card
// shows (screenshot looked at); and a custom chord (D + F) dictates the
// same way, its completing F never typed. (Openbox itself holds Alt+Space,
// so a chord with it can't be watched there.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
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

void report(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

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

void child(bool chordRun) {
  PemmaOnX pemma;
  if (!pemma.x.ok()) return report("error no X");
  auto manager = platform::process::spawn_piped({.argv = {"openbox", "--sm-disable"}, .env_set = pemma.env()}, false,
                                                false, false);
  if (!manager || !pemma.waitFor([&] {
        return !pemma.property(DefaultRootWindow(pemma.x.x()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
      }, 10s))
    return report("error no window manager");
  auto launcher = platform::process::spawn_piped({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}},
                                                 false, false, false);
  if (!launcher || !pemma.waitFor([] { return platform::desktop::control_grants::atspi_bus(); }, 20s))
    return report("error no accessibility bus");
  pemma::wakeAccessibility();
  PipeMicrophone mic(pemma.home.path() / "pulse");
  if (!mic.ready()) return report("error no sound server");

  const fs::path entry = pemma.home.path() / "entry.txt";
  auto gtk = platform::process::spawn_piped(
      {.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/text_fields.py").string(),
                entry.string()},
       .env_set = pemma.env()},
      true, true, false);
  std::string said;
  if (!gtk || !readLine(gtk->out, "ready", said)) return report("error no text fields");
  // The user's own copy, served by xclip until something else takes the clipboard.
  auto copy = platform::process::spawn_piped({.argv = {"xclip", "-selection", "clipboard", "-i"}}, true, false, false);
  if (!copy) return report("error no xclip");
  platform::process::write_without_sigpipe(copy->in, "kept by the user", 16);
  ::close(copy->in);

  pemma.writeDefaults(chordRun ? R"({"flowDictationEnabled": true, "flowDictationKey": "custom", "flowCustomShortcut": [2, 3]})"
                               : R"({"flowDictationEnabled": true})");
  if (!pemma.start()) return report("error pemma did not start");
  if (!pemma.waitFor([&] { return pemma.log().find("[Zare] dictation on") != std::string::npos; }, 20s))
    return report("error dictation not on");
  auto activate = [&] {
    run({"xdotool", "search", "--name", "Text fields", "windowactivate", "--sync"});
    std::this_thread::sleep_for(300ms);
  };
  bool shotListening = false;
  auto speak = [&](const std::string& words) {
    const bool muted = pemma.waitFor([&] { return mic.muted(); }, 10s);
    std::this_thread::sleep_for(500ms);  // the microphone is open
    const int ms = int(mic.say(words) * 1000);
    // The first time, the pill is looked at while the words come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
    if (!shotListening) shotListening = pemma.screenshot("pemma-dictation-listening.png", 400, 700, 800, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - ms / 2));
    // On a loaded machine the sound server may take the words late.
    pemma.waitFor([&] { return mic.heard(); }, 30s);
    std::this_thread::sleep_for(600ms);
    return muted;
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
    report("chord " + std::string(landed ? "dictated" : "did nothing (" + zare + ")"));
    const std::string typed = slurp(entry);
    report(std::string("chord keys ") + (typed.starts_with("d") && typed.find('f') == std::string::npos ? "d passed, f withheld" : "'" + typed + "'"));
    report(std::string("chord logged ") + (pemma.log().find("[Zare] custom shortcut held") != std::string::npos ? "yes" : "no"));
    platform::process::kill_group(gtk->pid);
    platform::process::kill_group(launcher->pid);
    platform::process::kill_group(manager->pid);
    return;
  }

  activate();
  report(std::string("muted ") + (dictate("the world is three") ? "yes" : "no"));
  const bool landed = pemma.waitFor([&] { return slurp(entry).find("three") != std::string::npos; }, 30s);
  report("entry " + std::string(landed ? "has three" : "is '" + slurp(entry) + "'"));
  const bool kept = pemma.waitFor([&] { return run({"xclip", "-selection", "clipboard", "-o"}) == "kept by the user"; }, 10s);
  report(std::string("clipboard ") + (kept ? "kept" : "lost"));
  report(std::string("unmuted ") + (pemma.waitFor([&] { return !mic.muted(); }, 10s) ? "yes" : "no"));
  const std::string once = slurp(entry);
  report(std::string("no words in the log ") + (pemma.log().find("three") == std::string::npos ? "yes" : "no"));

  // Alt+Super+V: the last words once more.
  run({"xdotool", "key", "super+alt+v"});
  const bool again = pemma.waitFor([&] { return slurp(entry).size() >= 2 * once.size(); }, 10s);
  report(std::string("pasted again ") + (again ? "yes" : "no"));

  // A double tap: hands-free until the next press.
  run({"xdotool", "key", "Alt_R", "sleep", "0.1", "key", "Alt_R"});
  std::this_thread::sleep_for(700ms);
  const bool shotHandsFree = pemma.screenshot("pemma-dictation-hands-free.png", 400, 700, 800, 300);
  speak("the world is three");
  run({"xdotool", "key", "a"});  // typing does not stop a hands-free dictation
  run({"xdotool", "key", "Alt_R"});
  const int before3 = count(slurp(entry), "three");
  const bool handsFree = pemma.waitFor([&] { return count(slurp(entry), "three") >= 3; }, 30s);
  report(std::string("hands-free ") + (handsFree ? "yes" : "no (" + std::to_string(before3) + ")"));
  report(std::string("shots ") + (shotListening && shotHandsFree ? "saved" : "failed"));
  // Escape while held: nothing comes.
  const std::string beforeEscape = slurp(entry);
  run({"xdotool", "keydown", "Alt_R"});
  speak("the world is three");
  run({"xdotool", "key", "Escape", "keyup", "Alt_R"});
  std::this_thread::sleep_for(2500ms);
  report(std::string("escape cancels ") + (slurp(entry) == beforeEscape ? "yes" : "no"));

  // The focus on the Button: no field, the card with Copy.
  platform::process::write_without_sigpipe(gtk->in, "button\n", 7);
  if (!readLine(gtk->out, "focused button", said)) return report("error no button focus");
  const std::string before = slurp(entry);
  dictate("the world is three");
  const bool refused = pemma.waitFor([&] { return pemma.log().find("[Zare] no text field in") != std::string::npos; }, 30s);
  report(std::string("no field ") + (refused ? "logged" : "not logged"));
  std::this_thread::sleep_for(800ms);
  report(std::string("shot ") + (pemma.screenshot("pemma-dictation-no-field.png", 400, 700, 800, 300) ? "saved" : "failed"));
  report(std::string("entry unchanged ") + (slurp(entry) == before ? "yes" : "no"));
  platform::process::kill_group(gtk->pid);
  platform::process::kill_group(launcher->pid);
  platform::process::kill_group(manager->pid);
}

/// What a child run in a private bus reported, or the reason to skip it.
std::optional<std::vector<std::string>> runChild(const std::string& test, const std::string& role, std::string& skip) {
  for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3", "/usr/bin/espeak-ng",
                             "/usr/bin/pulseaudio", "/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/openbox"})
    if (!fs::exists(needed)) {
      skip = std::string(needed) + " is not installed";
      return std::nullopt;
    }
  if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) {
    skip = "the English speech model is not installed";
    return std::nullopt;
  }
  const fs::path home = fs::temp_directory_path() / ("pemma-" + role + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto lines = tw_test::run_in_private_bus("PemmaDictationOnX." + test, role, home, std::chrono::seconds(240));
  fs::remove_all(home);
  return lines;
}

TEST(PemmaDictationOnX, SpeechLandsInTheEntryAndTheButtonGivesTheCard) {
  if (tw_test::bus_child_role() == "dictation") return child(false);
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  std::string skip;
  const auto lines = runChild("SpeechLandsInTheEntryAndTheButtonGivesTheCard", "dictation", skip);
  if (!lines) GTEST_SKIP() << skip;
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
  if (!lines) GTEST_SKIP() << skip;
  EXPECT_EQ(*lines, (std::vector<std::string>{"chord dictated", "chord keys d passed, f withheld", "chord logged yes"}));
}

}  // namespace
}  // namespace pemma_test
