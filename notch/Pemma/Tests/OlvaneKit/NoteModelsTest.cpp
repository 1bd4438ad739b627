// The note file: what is written, what reads back, what makes a file
// unreadable and what a reader forgives.

#include <OlvaneKit/Notes/NoteModels.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace pemma {
namespace {

// A note with its optional members set and at least one entry in each list, so a member lost in
// writing or reading shows up as an inequality. Its times are whole seconds, because fractions do
// not survive writing.
Note fullNote() {
  Note n;
  n.id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  n.title = "Call 29 Dec 18:20";
  n.titleEdited = true;
  n.start = instantFromUnix(1'741'080'600);  // 2025-03-04T09:30:00Z
  // 3725 seconds later, which is 1 hour, 2 minutes and 5 seconds.
  n.end = instantFromUnix(1'741'080'600 + 3725);
  n.app = "Zoom";
  n.status = NoteStatus::ready;
  n.speakers = {{"me", "Ana", 0, true}, {"p2", "Person 2", 1, false}};
  NoteLine line;
  line.id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  line.speaker = "p2";
  line.start = 0.1;
  // The next double above 2. It reads back equal only if numbers are written with enough digits;
  // rounding to 15 would turn it into 2.
  line.end = 2.0000000000000004;
  line.text = "hello there";
  line.raw = "hallo there";
  n.lines = {line};
  n.summary = "We met.";
  n.keyPoints = {"one", "two"};
  NoteTodo todo;
  todo.id = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  todo.text = "send the deck";
  todo.owner = "Ana";
  todo.due = "Friday";
  n.todos = {todo};
  n.error = "nothing";
  return n;
}

// Sets a title and a start and leaves the rest, the status and id included, to the defaults of
// Note.
Note bareNote() {
  Note n;
  n.title = "Bare";
  n.start = instantFromUnix(1'741'080'600);
  return n;
}

TEST(NoteFile, EveryFieldReadsBackEqualAndAbsentOnesAreLeftOut) {
  for (const Note& note : {fullNote(), bareNote()}) {
    const std::string text = encodeNote(note);
    auto back = decodeNote(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Compares the whole notes, so a member added to Note is checked here once its equality and
    // fullNote() include it.
    EXPECT_EQ(*back, note);
  }
  const nlohmann::json bare = nlohmann::json::parse(encodeNote(bareNote()));
  // Optional members without a value have no key, and neither does titleEdited while it is false.
  // Empty lists differ: they are written as [].
  for (const char* key : {"titleEdited", "end", "app", "summary", "error"}) EXPECT_FALSE(bare.contains(key)) << key;
  for (const char* key : {"speakers", "lines", "keyPoints", "todos"}) {
    ASSERT_TRUE(bare.contains(key)) << key;
    EXPECT_TRUE(bare[key].is_array() && bare[key].empty()) << key;
  }
  EXPECT_EQ(bare["start"], "2025-03-04T09:30:00Z");
  EXPECT_EQ(bare["status"], "recording");
  const std::string id = bare["id"];
  EXPECT_EQ(id.size(), 36u);
  // Ids are written in capitals, though the parser also takes small letters.
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << id;
  EXPECT_NE(encodeNote(bareNote()).find("\n  \""), std::string::npos) << "pretty-printed";
}

TEST(NoteFile, AFractionOfASecondIsDroppedWhenWritten) {
  Note n = bareNote();
  // Three quarters of a second past 09:30:00 is written as 09:30:00. A note with a fractional
  // start therefore differs from its own copy on disk.
  n.start = instantFromUnix(1'741'080'600.75);
  auto back = decodeNote(encodeNote(n));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start, instantFromUnix(1'741'080'600));
  EXPECT_NE(*back, n);
}

// A file that reads, as a starting point: the cases below change one thing in it, so a refusal can
// be put down to that change.
nlohmann::json fullJson() { return nlohmann::json::parse(encodeNote(fullNote())); }

TEST(NoteFile, FilesThatDoNotRead) {
  struct Case {
    const char* what;
    // Required members must be present and of the right type, and null does not count as a value
    // for them. The two dates beyond the clock are well formed, yet they are refused rather than
    // wrapped to some other time. One bad entry deep in a list makes the whole file unreadable.
    std::function<void(nlohmann::json&)> change;
  } cases[] = {
      {"a capitalised status", [](nlohmann::json& j) { j["status"] = "Ready"; }},
      {"an unknown status", [](nlohmann::json& j) { j["status"] = "done"; }},
      {"no id", [](nlohmann::json& j) { j.erase("id"); }},
      {"no title", [](nlohmann::json& j) { j.erase("title"); }},
      {"no start", [](nlohmann::json& j) { j.erase("start"); }},
      {"no status", [](nlohmann::json& j) { j.erase("status"); }},
      {"a null title", [](nlohmann::json& j) { j["title"] = nullptr; }},
      {"a malformed id", [](nlohmann::json& j) { j["id"] = "1234"; }},
      {"a date without zone", [](nlohmann::json& j) { j["start"] = "2025-03-04T09:30:00"; }},
      {"an impossible date", [](nlohmann::json& j) { j["end"] = "2025-02-30T09:30:00Z"; }},
      {"a date past what the clock holds", [](nlohmann::json& j) { j["start"] = "9999-12-31T23:59:59Z"; }},
      {"a date before what the clock holds", [](nlohmann::json& j) { j["end"] = "0001-01-01T00:00:00+23:59"; }},
      {"a numeric title", [](nlohmann::json& j) { j["title"] = 3; }},
      {"lines not a list", [](nlohmann::json& j) { j["lines"] = "x"; }},
      {"a line without text", [](nlohmann::json& j) { j["lines"][0].erase("text"); }},
      {"a line with a string start", [](nlohmann::json& j) { j["lines"][0]["start"] = "0"; }},
      {"a speaker colour that is a fraction", [](nlohmann::json& j) { j["speakers"][0]["color"] = 1.5; }},
      {"a to-do without done", [](nlohmann::json& j) { j["todos"][0].erase("done"); }},
      {"a key point that is a number", [](nlohmann::json& j) { j["keyPoints"][0] = 1; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so changes do not pile up.
    nlohmann::json j = fullJson();
    c.change(j);
    EXPECT_FALSE(decodeNote(j.dump()).has_value()) << c.what;
  }
  // The first text is not JSON at all; the second is valid JSON but not an object.
  EXPECT_FALSE(decodeNote("{").has_value());
  EXPECT_FALSE(decodeNote("[]").has_value());
}

TEST(NoteFile, WhatAReaderForgives) {
  nlohmann::json j = fullJson();
  // Null is accepted here because a summary is optional, while a null title makes the file
  // unreadable.
  j["summary"] = nullptr;
  j["lines"][0]["extra"] = "ignored";
  j["unknown"] = {1, 2};
  // 10:30 at one hour ahead of UTC is 09:30 UTC, the same instant as before.
  j["start"] = "2025-03-04T10:30:00+01:00";
  auto note = decodeNote(j.dump());
  ASSERT_TRUE(note) << note.error();
  EXPECT_FALSE(note->summary.has_value()) << "null reads as absent";
  EXPECT_EQ(note->start, instantFromUnix(1'741'080'600)) << "an offset is understood";
  EXPECT_EQ(encodeNote(*note).find("extra"), std::string::npos) << "an unknown key is gone after the next write";
  EXPECT_EQ(note->lines.at(0).text, "hello there");

  // A note written without one of its lists keeps its other members.
  for (const char* key : {"speakers", "lines", "keyPoints", "todos"}) {
    // A missing list reads as an empty one, whereas a list of the wrong type is refused.
    nlohmann::json without = fullJson();
    without.erase(key);
    auto read = decodeNote(without.dump());
    ASSERT_TRUE(read) << key << ": " << read.error();
    EXPECT_EQ(read->title, "Call 29 Dec 18:20") << key;
    Note expected = fullNote();
    // Copied into a string because == on two char pointers would compare addresses, not text.
    const std::string k = key;
    if (k == "speakers") expected.speakers.clear();
    if (k == "lines") expected.lines.clear();
    if (k == "keyPoints") expected.keyPoints.clear();
    if (k == "todos") expected.todos.clear();
    EXPECT_EQ(*read, expected) << key;
  }
}

TEST(NoteModels, SpeakerLookupAndRawTexts) {
  Note n;
  // Two speakers share an id on purpose: the lookup returns the first match, and a null pointer
  // for an unknown id, which callers have to check.
  n.speakers = {{"p2", "First", 1, false}, {"p2", "Second", 2, false}, {"me", "Me", 0, true}};
  ASSERT_NE(n.speaker("p2"), nullptr);
  EXPECT_EQ(n.speaker("p2")->name, "First");
  EXPECT_EQ(n.speaker("p9"), nullptr);
  // Writing and reading a value must be exact inverses, with case mattering. A new status has to
  // be added to this list by hand to be covered.
  for (NoteStatus s : {NoteStatus::recording, NoteStatus::processing, NoteStatus::ready, NoteStatus::failed})
    EXPECT_EQ(noteStatusFrom(rawValue(s)), s);
  EXPECT_FALSE(noteStatusFrom("Ready"));
  for (NoteSummaryEngine e : {NoteSummaryEngine::claude, NoteSummaryEngine::apple, NoteSummaryEngine::off})
    EXPECT_EQ(noteSummaryEngineFrom(rawValue(e)), e);
  EXPECT_FALSE(noteSummaryEngineFrom("Claude"));
  // Small letters are accepted and come out as capitals. The two texts after it fail for being one
  // digit short and for an X where a dash belongs.
  EXPECT_EQ(Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e")->text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_FALSE(Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950"));
  EXPECT_FALSE(Uuid::parse("0F8FAD5BXD9CB-469F-A165-70867728950E"));
}

}  // namespace
}  // namespace pemma
