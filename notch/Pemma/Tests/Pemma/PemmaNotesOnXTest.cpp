// A call recorded by the real `pemma`, end to end: on a private X server, in
// a private session bus with gnome-keyring holding the Anthropic key, and
// with a private PulseAudio server whose microphone is a pipe fed espeak-ng
// speech in real time while `paplay` plays the others into the speakers.
// The pill's record button is clicked through XTest; the first-use card and
// the red dot show (screenshots looked at); the "tarnwick Notetaker" stream
// records the speakers' monitor while the call runs and is gone after the
// pill's stop button is clicked. Pocketsphinx then hears both channels, and
// a local Messages server answers the correction (fenced, prose around, a
// line number out of range) and the summary (fenced JSON, a "null" owner):
// the note is saved ready with the corrected lines, the title, summary, key
// points and to-dos, and the pill announces it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <regex>

#include <OlvaneKit/Notes/NoteBuilder.hpp>
#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <Pemma/Notes/PulseCapture.hpp>
#include <platform/desktop/keychain.hpp>

#include "ChatServer.hpp"
#include "PemmaOnX.hpp"
#include "PipeMicrophone.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace pemma_test {
namespace {

using tw_test::result;

std::string commandOut(std::vector<std::string> argv) {
  auto r = platform::process::run({.argv = std::move(argv), .timeout = 30s});
  return r && r->ok() ? r->out : std::string("(failed)");
}

std::string assistantMessage(const std::string& model, const std::string& text) {
  return nlohmann::json{{"id", "msg_01"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"model", model},
                        {"content", {{{"type", "text"}, {"text", text}, {"citations", nullptr}}}},
                        {"stop_reason", "end_turn"},
                        {"stop_sequence", nullptr},
                        {"usage", {{"input_tokens", 120}, {"output_tokens", 40}}}}
      .dump();
}

/// The lines of a correction question: "[n] Speaker: words" by n.
std::map<std::string, std::string> numberedLines(const std::string& user) {
  std::map<std::string, std::string> out;
  static const std::regex line(R"(\[(\d+)\] [^:\n]+: ([^\n]*))");
  for (auto it = std::sregex_iterator(user.begin(), user.end(), line); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

/// The source the "tarnwick Notetaker" stream records from, by name.
std::string notetakerSourceName() {
  const auto outputs = nlohmann::json::parse(commandOut({"pactl", "-f", "json", "list", "source-outputs"}), nullptr, false);
  const auto sources = nlohmann::json::parse(commandOut({"pactl", "-f", "json", "list", "sources"}), nullptr, false);
  if (!outputs.is_array() || !sources.is_array()) return "(unreadable)";
  for (const auto& o : outputs) {
    if (o.value("properties", nlohmann::json::object()).value("media.name", "") != pemma::NOTETAKER_STREAM) continue;
    for (const auto& s : sources)
      if (s.value("index", -1) == o.value("source", -2)) return s.value("name", "");
  }
  return "(none)";
}

/// The pill's window on the screen (no window manager: its place is on the
/// root) and its drawn shape.
struct PillPlace {
  int x = 0, y = 0, w = 0, h = 0;  ///< the window
  Box shape;                       ///< the drawn shape's extents, on the screen
};

std::optional<PillPlace> pillPlace(PemmaOnX& p, Window pill) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(p.x.x(), pill, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  return PillPlace{attrs.x, attrs.y, attrs.width, attrs.height, p.shapeExtents(ShapeBounding, pill)};
}

/// Pixels of the pill's capsule row (its middle, 19 points above the
/// window's bottom) that are pure white, and red: the stop square is the
/// rightmost white, the red dot the red.
struct CapsuleRow {
  int rightmostWhite = -1;
  int red = 0;
};
std::optional<CapsuleRow> capsuleRow(PemmaOnX& p, const PillPlace& at) {
  XImage* image = p.quietImage(DefaultRootWindow(p.x.x()), at.x, at.y + at.h - 30, at.w, 22);
  if (!image) return std::nullopt;
  CapsuleRow row;
  for (int yy = 0; yy < 22; ++yy)
    for (int xx = 0; xx < at.w; ++xx) {
      const unsigned long px = XGetPixel(image, xx, yy);
      const int r = int((px >> 16) & 255), g = int((px >> 8) & 255), b = int(px & 255);
      if (r >= 250 && g >= 250 && b >= 250 && yy >= 9 && yy <= 13) row.rightmostWhite = std::max(row.rightmostWhite, at.x + xx);
      if (r > 200 && g < 110 && b < 100) ++row.red;
    }
  XDestroyImage(image);
  return row;
}

void notesCall() {
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("error no keyring");
  namespace keychain = platform::desktop::keychain;
  if (!keychain::set("anthropic-api-key", "Anthropic API key", "sk-ant-notes", keychain::PEMMA_SERVICE))
    return result("error the key was not stored");

  PemmaOnX pemma;
  if (!pemma.x.ok()) return result("error no X");
  PipeMicrophone mic(pemma.home.path() / "pulse");
  if (!mic.ready()) return result("error no sound server");

  // The Messages service: the correction adds a word the user said to the
  // first line (and names a line that is not there); the summary is fenced.
  ChatServer server;
  std::mutex askedLock;
  std::vector<std::string> asked;  ///< "correction" or "summary", in order
  server.route("POST", "/v1/messages", [&](const HttpExchange& ex, Reply& r) {
    const auto body = nlohmann::json::parse(ex.body, nullptr, false);
    const std::string system = body.is_object() ? body.value("system", "") : "";
    const std::string model = body.is_object() ? body.value("model", "") : "";
    if (system == pemma::NoteClaude::correctionInstructions()) {
      {
        std::lock_guard g(askedLock);
        asked.push_back("correction");
      }
      const auto lines = numberedLines(body["messages"][0].value("content", ""));
      nlohmann::json fixed = nlohmann::json::object();
      if (lines.count("0")) fixed["0"] = lines.at("0") + " Pemma";
      fixed["99"] = "a line that is not there";
      r.send(200, assistantMessage(model, "Here are the fixes:\n```json\n" +
                                              nlohmann::json{{"lines", fixed}, {"speakers", nlohmann::json::object()}}.dump() +
                                              "\n```\nThat is all."));
      return;
    }
    {
      std::lock_guard g(askedLock);
      asked.push_back(system == pemma::NoteClaude::summaryInstructions() ? "summary" : "unknown");
    }
    r.send(200, assistantMessage(model, "Sure, the notes:\n```json\n"
                                        R"({"title": "Weather check-in", "summary": "They talked about the weather.", )"
                                        R"("key_points": ["The weather is nice today"], )"
                                        R"("todos": [{"text": "Send the forecast", "owner": "null", "due": null}]})"
                                        "\n```"));
  });
  pemma.extraEnv = {{"PEMMA_ANTHROPIC_URL", server.origin()}};
  pemma.writeDefaults(R"({"flowDictationEnabled": true, "noteSummaryEngine": "claude"})");
  if (!pemma.start()) return result("error pemma did not start");

  Window pill = 0;
  if (!pemma.waitFor([&] { return (pill = pemma.findMapped("Pemma dictation")) != 0; }, 60s))
    return result("error the pill never showed");
  auto at = pillPlace(pemma, pill);
  if (!at) return result("error the pill is not on the screen");
  const int middle = at->x + at->w / 2, row = at->y + at->h - 19;
  // Hovered, the pill opens its toolbar: the mascot, dictation, record.
  pemma.x.move(middle - 30, at->y + at->h - 8);
  // Open once it stands still: a click while the toolbar still grows lands
  // beside the button it aimed at.
  int width = 0;
  const bool opened = pemma.waitFor([&] {
    const int before = width;
    std::this_thread::sleep_for(300ms);
    auto now = pillPlace(pemma, pill);
    width = now ? now->shape.w : 0;
    return width >= 150 && width == before;
  }, 30s);
  result(std::string("toolbar ") + (opened ? "open" : "closed"));
  if (!opened) return;
  const fs::path notes = pemma.home.path() / "data" / "Pemma" / "Notes";
  const auto noteFolder = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (auto it = fs::directory_iterator(notes, ec); !ec && it != fs::directory_iterator(); ++it)
      if (fs::exists(it->path() / "note.json")) return it->path();
    return std::nullopt;
  };
  // The record button is the toolbar's third item: 31.5 points right of its middle.
  const auto isRecording = [&] {
    return noteFolder() && commandOut({"pactl", "list", "source-outputs"}).find(pemma::NOTETAKER_STREAM) != std::string::npos;
  };
  pemma.click(middle + 31, row);
  bool recording = pemma.waitFor(isRecording, 20s);
  if (!recording && !noteFolder()) {
    // A click the loaded program took before the button was drawn under it: once more.
    pemma.click(middle + 31, row);
    recording = pemma.waitFor(isRecording, 30s);
  }
  result(std::string("recording ") + (recording ? "yes" : "no"));
  if (!recording) return result("log " + pemma.log());
  pemma.x.move(middle, at->y - 200);  // off the pill
  std::this_thread::sleep_for(800ms);  // the card's entrance
  result(std::string("first-use shot ") +
         (pemma.screenshot("pemma-notes-first-use.png", at->x, at->y, at->w, at->h) ? "saved" : pemma.shotError));
  result("stream records " + notetakerSourceName());

  // The user speaks; then the others, played into the speakers, in words of
  // their own: a line of the user's that shares most of its words with one of
  // theirs close by in time is taken for echo and left out.
  std::this_thread::sleep_for(1s);
  const double said = mic.say("the world is three");
  std::this_thread::sleep_for(std::chrono::milliseconds(int(said * 1000)));
  pemma.waitFor([&] { return mic.heard(); }, 30s);
  const fs::path others = pemma.home.path() / "others.wav";
  commandOut({"espeak-ng", "-v", "en-us", "-s", "140", "-w", others.string(), "one two three. good morning."});
  const auto played = commandOut({"paplay", "-d", "speakers", others.string()});
  result(std::string("others played ") + (played != "(failed)" ? "yes" : "no"));
  std::this_thread::sleep_for(1s);

  // The note look: red dot, clock and stop; the stop square is the rightmost white.
  std::optional<CapsuleRow> look;
  pemma.waitFor([&] {
    auto now = pillPlace(pemma, pill);
    if (now) at = now;
    look = now ? capsuleRow(pemma, *now) : std::nullopt;
    return look && look->red > 20 && look->rightmostWhite > 0;
  }, 30s);
  result(std::string("red dot ") + (look && look->red > 20 ? "shown" : "missing"));
  result(std::string("note shot ") +
         (pemma.screenshot("pemma-notes-recording.png", at->x, at->y, at->w, at->h) ? "saved" : pemma.shotError));
  if (!look || look->rightmostWhite < 0) return result("error no stop button");
  pemma.click(look->rightmostWhite - 4, row);
  const bool stopped = pemma.waitFor([&] {
    return commandOut({"pactl", "list", "source-outputs"}).find(pemma::NOTETAKER_STREAM) == std::string::npos;
  }, 30s);
  result(std::string("stream gone ") + (stopped ? "yes" : "no"));

  // Pocketsphinx, then Claude: the note is saved ready.
  const auto saved = [&] {
    auto folder = noteFolder();
    if (!folder) return nlohmann::json();
    std::ifstream in(*folder / "note.json");
    return nlohmann::json::parse(in, nullptr, false);
  };
  const bool ready = pemma.waitFor([&] {
    const auto n = saved();
    return n.is_object() && (n.value("status", "") == "ready" || n.value("status", "") == "failed");
  }, 180s);
  nlohmann::json note = saved();
  result("status " + (ready ? note.value("status", "") : std::string("still ") + note.value("status", "none")));
  if (!ready) return result("log " + pemma.log());
  const fs::path folder = *noteFolder();
  // The recordings go just after the ready note is saved.
  const bool audioGone = pemma.waitFor([&] {
    return !fs::exists(folder / "mic.wav") && !fs::exists(folder / "system.wav");
  }, 60s);
  result(std::string("audio deleted ") + (audioGone ? "yes" : "no"));
  // Ready is saved with the transcript; the correction and the summary
  // are written into it as they come.
  pemma.waitFor([&] { return !saved().value("summary", "").empty(); }, 120s);
  note = saved();

  // The lines: pocketsphinx's words per channel, the first one corrected.
  std::string meId;
  for (const auto& s : note["speakers"])
    if (s.value("isMe", false)) meId = s.value("id", "");
  std::string mine, theirs;
  for (const auto& l : note["lines"]) (l.value("speaker", "") == meId ? mine : theirs) += l.value("text", "") + " ";
  const auto hears = [](const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
  };
  // Unheard, the lines as saved: who, when and what.
  std::string saidLines;
  for (const auto& l : note["lines"])
    saidLines += " [" + l.value("speaker", "") + " " + std::to_string(l.value("start", 0.0)) + "-" +
                 std::to_string(l.value("end", 0.0)) + " " + l.value("text", "") + "]";
  result(std::string("my lines heard ") + (hears(mine, {"world", "three"}) ? "yes" : "'" + mine + "' of" + saidLines));
  result(std::string("their lines heard ") + (hears(theirs, {"one", "two", "three", "good", "morning"}) ? "yes" : "'" + theirs + "'"));
  const auto& first = note["lines"].empty() ? nlohmann::json() : note["lines"][0];
  const std::string firstText = first.is_object() ? first.value("text", "") : "";
  const std::string firstRaw = first.is_object() ? first.value("raw", "") : "";
  result(std::string("first line corrected ") +
         (!firstRaw.empty() && firstText == firstRaw + " Pemma" ? "yes" : "'" + firstRaw + "' -> '" + firstText + "'"));
  int corrected = 0;
  for (const auto& l : note["lines"]) corrected += l.contains("raw");
  result("lines corrected " + std::to_string(corrected));

  // The summary.
  result("title " + note.value("title", ""));
  result("summary " + note.value("summary", ""));
  result("key points " + note.value("keyPoints", nlohmann::json::array()).dump());
  const auto todos = note.value("todos", nlohmann::json::array());
  result("todo " + (todos.size() == 1 ? todos[0].value("text", "") +
                                            (todos[0].contains("owner") && !todos[0]["owner"].is_null() ? " owned" : " no owner")
                                      : todos.dump()));

  // What was asked: one correction, then one summary of the corrected lines.
  const auto requests = server.requests();
  {
    std::lock_guard g(askedLock);
    std::string order;
    for (const auto& a : asked) order += a + ";";
    result("asked " + order);
  }
  bool wellFormed = requests.size() == 2;
  std::string why;
  for (std::size_t i = 0; i < requests.size() && wellFormed; ++i) {
    const auto body = nlohmann::json::parse(requests[i].body, nullptr, false);
    const bool correction = i == 0;
    wellFormed = requests[i].headers.count("x-api-key") && requests[i].headers.at("x-api-key") == "sk-ant-notes" &&
                 body.is_object() && body.size() == 4 && body.value("model", "") == "claude-sonnet-4-6" &&
                 body.value("max_tokens", 0) ==
                     (correction ? pemma::NoteClaude::CORRECTION_TOKENS : pemma::NoteClaude::SUMMARY_TOKENS) &&
                 requests[i].body.find("sk-ant-notes") == std::string::npos;
    if (!wellFormed) why = requests[i].body.substr(0, 300);
    if (wellFormed && correction) {
      const std::string user = body["messages"][0].value("content", "");
      // The first line is the user's own ("Me") unless the others spoke first.
      const bool firstIsMine = first.is_object() && first.value("speaker", "") == meId;
      wellFormed = !firstRaw.empty() && user.find((firstIsMine ? "] Me: " : ": ") + firstRaw) != std::string::npos;
      if (!wellFormed) {
        why = "correction user text: " + user.substr(0, 300);
        std::replace(why.begin(), why.end(), '\n', '|');
      }
    }
    if (wellFormed && !correction) {
      auto decoded = pemma::decodeNote(note.dump());
      wellFormed = decoded && body["messages"][0].value("content", "") ==
                                  pemma::NoteClaude::summaryUser(pemma::NoteBuilder::plainTranscript(*decoded));
      if (!wellFormed) why = "summary user text: " + body["messages"][0].value("content", "").substr(0, 300);
    }
  }
  result("requests " + (wellFormed ? std::string("as sent by the service's client") : std::to_string(requests.size()) + " " + why));

  // The pill announces the note.
  const bool announced = pemma.waitFor([&] {
    auto now = pillPlace(pemma, pill);
    return now && now->shape.h > 60;
  }, 30s);
  std::this_thread::sleep_for(600ms);
  if (auto now = pillPlace(pemma, pill)) at = now;
  result(std::string("ready card ") + (announced ? "shown" : "missing"));
  result(std::string("ready shot ") +
         (pemma.screenshot("pemma-notes-ready.png", at->x, at->y, at->w, at->h) ? "saved" : pemma.shotError));
  const std::string log = pemma.log();
  result(std::string("no words in the log ") +
              (!firstRaw.empty() && log.find(firstRaw) == std::string::npos ? "yes" : "no"));
}

TEST(PemmaNotesOnXChild, Run) {
  if (tw_test::bus_child_role() != "notes") GTEST_SKIP() << "runs inside dbus-run-session";
  notesCall();
}

TEST(PemmaNotesOnX, ACallThroughThePillBecomesACorrectedSummarisedNote) {
  tw_test::TempHome home;
  const auto results = tw_test::run_in_private_bus("PemmaNotesOnXChild.Run", "notes", home.path(), std::chrono::seconds(600));
  EXPECT_EQ(results, (std::vector<std::string>{"toolbar open",
                                               "recording yes",
                                               "first-use shot saved",
                                               "stream records speakers.monitor",
                                               "others played yes",
                                               "red dot shown",
                                               "note shot saved",
                                               "stream gone yes",
                                               "status ready",
                                               "audio deleted yes",
                                               "my lines heard yes",
                                               "their lines heard yes",
                                               "first line corrected yes",
                                               "lines corrected 1",
                                               "title Weather check-in",
                                               "summary They talked about the weather.",
                                               "key points [\"The weather is nice today\"]",
                                               "todo Send the forecast no owner",
                                               "asked correction;summary;",
                                               "requests as sent by the service's client",
                                               "ready card shown",
                                               "ready shot saved",
                                               "no words in the log yes"}));
}

}  // namespace
}  // namespace pemma_test
