// From recognised words to speakers and lines: the level curve and the
// echo measured from it, echo by word runs and by whole lines, fragments of
// voices, and the shared texts (tokens, clock, plain transcript).

#include <OlvaneKit/Notes/NoteBuilder.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pemma {
namespace {

TimedWord w(const char* text, double start, double end) { return {text, start, end}; }

// The naming function handed to the builders: they choose the number, and this turns it into a
// display name.
std::string person(std::int64_t n) { return "Person " + std::to_string(n); }

TEST(NoteEcho, LevelCurveAndPercentile) {
  std::vector<float> samples(1000, 0.5f);
  auto curve = NoteEcho::levels(samples, 16000);
  // At 16000 samples a second a frame of 320 lasts 0.02 s. Three full frames use 960 samples and
  // leave 40 for the fourth. Its level must be taken over those 40 alone: spread over 320 it would
  // come out below 0.5.
  ASSERT_EQ(curve.size(), 4u) << "frames of 320, the last over 40 samples";
  for (float v : curve) EXPECT_FLOAT_EQ(v, 0.5f);
  samples.assign(640, 0);
  // The signs alternate, so a plain mean would cancel to 0. The level has to come from the size of
  // the samples.
  for (std::size_t i = 320; i < 640; ++i) samples[i] = (i % 2) ? 0.3f : -0.3f;
  curve = NoteEcho::levels(samples, 16000);
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_FLOAT_EQ(curve[0], 0);
  EXPECT_NEAR(curve[1], 0.3f, 1e-6);
  // 0.02 s at 40 samples a second is 0.8 of a sample, which rounds down to an empty frame. That
  // has to give no curve rather than a division by zero or an endless loop.
  EXPECT_TRUE(NoteEcho::levels(samples, 40).empty()) << "a frame of 0 samples";
  EXPECT_TRUE(NoteEcho::levels({}, 16000).empty());

  const std::vector<float> values{3, 1, 2};
  // The values are given unsorted on purpose. A share of 1.0 must pick the last value, not the
  // place after it, and an empty list gives 0.
  EXPECT_EQ(NoteEcho::percentile(values, 0.5), 2);
  EXPECT_EQ(NoteEcho::percentile(values, 0.1), 1);
  EXPECT_EQ(NoteEcho::percentile(values, 1.0), 3);
  EXPECT_EQ(NoteEcho::percentile({}, 0.5), 0);
}

/// A far side that talks in bursts, and a microphone that hears it `lag`
/// frames later at `gain`, plus the user's own voice where `own` says.
struct Channels {
  // Level curves, one value for each 0.02 s frame, as NoteEcho::levels makes them.
  std::vector<float> mic, sys;
};
Channels echoCurves(std::int64_t lag, float gain, std::size_t frames = 600) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(0.0005f, 0.0015f);
  Channels c;
  c.sys.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The far side talks for 40 frames and is quiet for 40, that is 0.8 s each. The sine and the
    // `i % 3` term vary the level inside a burst, so the curves fit best at the true shift.
    const bool talking = (i / 40) % 2 == 0;
    c.sys[i] = talking ? 0.05f + 0.04f * std::sin(float(i) * 0.7f) + 0.01f * float(i % 3) : noise(random);
  }
  c.mic.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Signed arithmetic is needed here: early frames with a positive lag give a negative index,
    // which an unsigned type would wrap. With a lag of 7, microphone frame 107 hears far-side
    // frame 100; frames with no counterpart hold noise only.
    const std::int64_t s = std::int64_t(i) - lag;
    c.mic[i] = noise(random) + (s >= 0 && s < std::int64_t(frames) ? gain * c.sys[std::size_t(s)] : 0);
  }
  return c;
}

TEST(NoteEcho, AnalysisFindsTheDelayAndTheGain) {
  // A lag of -3 means the microphone curve runs ahead of the system one, so the search has to
  // cover both directions.
  for (std::int64_t lag : {-3, 0, 7, 20}) {
    Channels c = echoCurves(lag, 0.3f);
    auto a = NoteEcho::analyze(c.mic, c.sys);
    ASSERT_TRUE(a) << lag;
    EXPECT_EQ(a->lag, lag);
    EXPECT_NEAR(a->ratio, 0.3f, 0.05f) << lag;
    // The gate has a floor of its own. It lies above the noise, which stays under 0.0015, so quiet
    // frames are not taken for speech.
    EXPECT_GE(a->gate, 0.004f);
  }
  Channels quiet = echoCurves(0, 0.3f, 60);  // far fewer than 50 frames above the gate
  // With the whole far side at 0.001 no frame passes the gate, so there is nothing to measure a
  // delay from.
  for (float& v : quiet.sys) v = 0.001f;
  EXPECT_FALSE(NoteEcho::analyze(quiet.mic, quiet.sys));
  EXPECT_FALSE(NoteEcho::analyze({}, quiet.sys));
  const std::vector<TimedWord> words{w("a", 0, 0.3), w("b", 0.4, 0.6)};
  // When the analysis gives no answer, the words come back untouched, so a silent far side never
  // costs the user a word.
  auto kept = NoteEcho::removing(words, quiet.mic, quiet.sys);
  EXPECT_EQ(kept.words, words);
  EXPECT_EQ(kept.removed, 0);
}

TEST(NoteEcho, WordsDuringTheFarSideAreEchoAndTheUsersOwnAreNot) {
  Channels c = echoCurves(5, 0.3f);
  // The user speaks loudly in frames 450..470 (a quiet stretch of the far side: (450/40)%2 == 1).
  for (std::size_t i = 450; i < 470; ++i) c.mic[i] = 0.2f;
  // ... and over the far side, loud, in frames 100..110.
  for (std::size_t i = 100; i < 110; ++i) c.mic[i] = 0.5f;
  // Times turn into frames at 0.02 s each, widened by 0.04 s on both sides. `over` covers about
  // frames 100 to 110, where the microphone is at 0.5 while an echo at gain 0.3 of at most 0.11
  // explains only about 0.03. `beyond` starts near frame 2500 of a curve of 600 and must not be
  // read from it.
  const std::vector<TimedWord> words{
      w("echo", 0.3, 0.5),     // frames 13..27: far side speaking, mic explained
      w("mine", 9.1, 9.3),     // far side quiet: no active frame
      w("over", 2.05, 2.15),   // loud mic over the far side
      w("beyond", 50, 50.5),   // past the curves
  };
  auto a = NoteEcho::analyze(c.mic, c.sys);
  ASSERT_TRUE(a);
  EXPECT_EQ(NoteEcho::echoWords(words, *a), (std::vector<bool>{true, false, false, false}));
  auto removed = NoteEcho::removing(words, c.mic, c.sys);
  EXPECT_EQ(removed.removed, 1);
  ASSERT_EQ(removed.words.size(), 3u);
  EXPECT_EQ(removed.words[0].text, "mine");
}

TEST(NoteEcho, LoneFlagsAreSmoothedFromTheUnsmoothedOnes) {
  // Curves where frame k is echo exactly when k is in an "echo" word: the
  // microphone equals the system level in echo stretches, far above it elsewhere.
  NoteEcho::Analysis a;
  // Set by hand, so the smoothing is tested apart from the measuring. With no lag, a ratio of 1
  // and a floor of 0, the echo expected in each frame is 0.1, well over the gate of 0.01, so each
  // frame counts.
  a.lag = 0;
  a.ratio = 1;
  a.gate = 0.01f;
  a.micFloor = 0;
  a.sys.assign(1000, 0.1f);
  a.mic.assign(1000, 0.9f);
  auto echoAt = [&](double start, double end) {
    // The same 0.04 s margin as in the word check: a word from 1.5 to 1.8 s marks about frames 73
    // to 92. Without the margin its edge frames would stay loud and blur the flag.
    for (int k = int(std::floor((start - 0.04) / 0.02)); k <= int(std::ceil((end + 0.04) / 0.02)); ++k) a.mic[k] = 0.1f;
  };
  // Words every 0.5 s, 0.3 s long (gaps of 0.2 s).
  auto words = [](int n, double gap) {
    std::vector<TimedWord> out;
    for (int i = 0; i < n; ++i) out.push_back(w("x", 1 + i * (0.3 + gap), 1 + i * (0.3 + gap) + 0.3));
    return out;
  };
  {
    auto ws = words(3, 0.2);
    echoAt(ws[1].start, ws[1].end);
    // The middle word alone is flagged and both close neighbours are not, so the flag is taken for
    // chance and cleared.
    EXPECT_EQ(NoteEcho::echoWords(ws, a), (std::vector<bool>{false, false, false}));
  }
  // echoAt writes into the shared curve, so it is made loud again before the next case.
  a.mic.assign(1000, 0.9f);
  {
    auto ws = words(4, 0.2);
    echoAt(ws[1].start, ws[1].end);
    echoAt(ws[3].start, ws[3].end);
    // The raw flags are no, yes, no, yes. Word 1 is cleared by its neighbours and word 2 is set by
    // its own; the last word has one neighbour only and keeps its flag. Smoothing in place would
    // clear word 1 first, and word 2 would then no longer see two flagged neighbours.
    EXPECT_EQ(NoteEcho::echoWords(ws, a), (std::vector<bool>{false, false, true, true}));
  }
  a.mic.assign(1000, 0.9f);
  {
    auto ws = words(3, 0.6);
    echoAt(ws[1].start, ws[1].end);
    // Words this far apart do not vote on each other, so a lone flag stands.
    EXPECT_EQ(NoteEcho::echoWords(ws, a), (std::vector<bool>{false, true, false})) << "gaps of 0.6 s keep it";
  }
}

TEST(NoteBuilder, TokensClockAndFillers) {
  // An apostrophe splits a word just as a space does, and letters are lowered. The next check
  // needs the same for Ç, so lowering cannot stop at ASCII.
  EXPECT_EQ(NoteBuilder::tokens("Don't STOP, 4 ever!"), (std::vector<std::string>{"don", "t", "stop", "4", "ever"}));
  EXPECT_EQ(NoteBuilder::tokens("Ça  déjà—vu"), (std::vector<std::string>{"ça", "déjà", "vu"}));
  EXPECT_TRUE(NoteBuilder::tokens(" ... ").empty());
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{-5, "0:00"}, {59.99, "0:59"}, {75.9, "1:15"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
  // Part seconds are cut, not rounded, so 59.99 is still `0:59`, and a negative time shows as
  // zero. Hours appear only from 3600 s, and the minutes then take two digits.
  for (const Case& c : cases) EXPECT_EQ(NoteBuilder::clock(c.seconds), c.text) << c.seconds;
  // The exact count makes any filler added or taken out show up here.
  EXPECT_EQ(NoteBuilder::fillers().size(), 14u);
  EXPECT_TRUE(NoteBuilder::fillers().count("euh"));
}

TEST(NoteBuilder, LinesJoinCloseWordsOfOneSpeaker) {
  using L = NoteBuilder::LabelledWord;
  // The gap runs from the end of one word to the start of the next: 1.7 - 0.4 = 1.3 s still joins,
  // while 1.4 s below does not.
  auto lines = NoteBuilder::lines(std::vector<L>{{"me", w("hello", 0, 0.4)}, {"me", w("there", 1.7, 2.0)}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "hello there");
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 2.0);
  EXPECT_FALSE(lines[0].raw);
  EXPECT_EQ(NoteBuilder::lines(std::vector<L>{{"me", w("hello", 0, 0.4)}, {"me", w("there", 1.8, 2.0)}}).size(), 2u)
      << "a gap of 1.4 s";
  EXPECT_EQ(NoteBuilder::lines(std::vector<L>{{"me", w("a", 0, 0.4)}, {"p", w("b", 0.5, 0.6)}}).size(), 2u);
  std::vector<L> long_;
  // The gaps are only 0.5 s, so nothing but the length limit can cut this line. Word 39 ends at
  // 39.5 s and word 40 at 40.5 s, which would pass 40 s.
  for (int i = 0; i < 50; ++i) long_.push_back({"me", w("w", i * 1.0, i * 1.0 + 0.5)});
  auto cut = NoteBuilder::lines(long_);
  ASSERT_EQ(cut.size(), 2u) << "a line ends before 40 s";
  EXPECT_LT(cut[0].end - cut[0].start, 40);
}

TEST(NoteBuilder, WordsTakeTheTurnAroundThemOrANearOne) {
  // A word goes by its middle. 2 lies on the border of both turns and the earlier one takes it;
  // 5.5 is 1.5 s after B and still goes to B; 6.5 is 2.5 s away and gets the fallback label.
  const std::vector<SpeakerTurn> turns{{"A", 0, 2, {}}, {"B", 2, 4, {}}};
  struct Case {
    double mid;
    const char* label;
  } cases[] = {{1, "A"}, {2, "A"}, {3, "B"}, {5.5, "B"}, {6.5, "others"}};
  for (const Case& c : cases) {
    auto labelled = NoteBuilder::assign(std::vector<TimedWord>{w("x", c.mid - 0.1, c.mid + 0.1)}, turns, "others");
    EXPECT_EQ(labelled.at(0).speaker, c.label) << c.mid;
  }
  EXPECT_EQ(NoteBuilder::assign(std::vector<TimedWord>{w("x", 0, 1)}, {}, "fb").at(0).speaker, "fb");
}

NoteLine line(const char* speaker, double start, double end, const char* text) {
  NoteLine l;
  l.speaker = speaker;
  l.start = start;
  l.end = end;
  l.text = text;
  return l;
}

TEST(NoteBuilder, OwnLinesThatRepeatNearbySystemLinesAreDropped) {
  // A single-word line is dropped if the other line holds the word and lies close: 0.5 s is near
  // enough, 0.8 s is not. Longer lines go by the share of their tokens found in the other: 2 of 3
  // drops the line, 1 of 2 keeps it. A line without tokens has no share to work out and stays.
  struct Case {
    const char* what;
    NoteLine mine;
    NoteLine other;
    bool kept;
  } cases[] = {
      {"one word next to a line holding it", line("me", 3.0, 3.2, "budget"), line("o", 3.7, 5, "the budget"), false},
      {"one word 0.8 s away", line("me", 3.0, 3.2, "budget"), line("o", 4.0, 5, "the budget"), true},
      {"one word not in the line", line("me", 3.0, 3.2, "yes"), line("o", 3.1, 5, "the budget"), true},
      {"two of three tokens shared", line("me", 1, 2, "red green blue"), line("o", 1, 2, "red and green"), false},
      {"one of two tokens shared", line("me", 1, 2, "red blue"), line("o", 1, 2, "red and green"), true},
      {"far apart", line("me", 1, 2, "red green blue"), line("o", 4, 5, "red green blue"), true},
      {"no token", line("me", 1, 2, "..."), line("o", 1, 2, "..."), true},
  };
  for (const Case& c : cases) {
    auto kept = NoteBuilder::removingEcho(std::vector<NoteLine>{c.mine}, std::vector<NoteLine>{c.other});
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.what;
  }
}

TEST(NoteBuilder, RunsOfRepeatedSystemWordsLeaveTheMicrophone) {
  const std::vector<TimedWord> sys{w("we", 1.0, 1.2), w("ship", 1.3, 1.5), w("the", 1.6, 1.7), w("new", 1.8, 2.0),
                                   w("build", 2.1, 2.4)};
  // Takes its times from `sys`, word by word, so it can be given five texts at most.
  auto shifted = [&](double by, std::vector<const char*> texts) {
    std::vector<TimedWord> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(w(texts[i], sys[i].start + by, sys[i].end + by));
    return out;
  };
  // The last two arguments are the time window, 1.2 s, and the shortest run that counts, 3 words.
  // A shift of 0.3 s is inside the window, the 1.5 s below is outside.
  EXPECT_TRUE(NoteBuilder::removingEchoWords(shifted(0.3, {"we", "ship", "the", "new", "build"}), sys, 1.2, 3).empty());
  EXPECT_TRUE(NoteBuilder::removingEchoWords(shifted(0.3, {"We", "ship,", "thee", "new", "build"}), sys, 1.2, 3).empty())
      << "one misheard word in the middle";
  EXPECT_EQ(NoteBuilder::removingEchoWords(shifted(1.5, {"we", "ship", "the", "new", "build"}), sys, 1.2, 3).size(), 5u)
      << "outside the window";
  const std::vector<TimedWord> one{w("ship", 1.35, 1.5), w("hello", 5, 5.2)};
  EXPECT_EQ(NoteBuilder::removingEchoWords(one, sys, 1.2, 3), one) << "a single repeated word stays";
  EXPECT_EQ(NoteBuilder::removingEchoWords(one, {}, 1.2, 3), one);
  // The user goes on speaking right after the echoed run, then pauses: the
  // trailing words within 0.3 s of the far side's end go too, later ones stay.
  auto mic = shifted(0.2, {"we", "ship", "the", "new", "build"});
  // It starts 0.25 s and ends 0.29 s after the far side's last word, which ends at 2.4 s, so it
  // goes with the run even though the far side never said it.
  mic.push_back(w("yes", 2.65, 2.69));
  mic.push_back(w("later", 4.0, 4.3));
  auto kept = NoteBuilder::removingEchoWords(mic, sys, 1.2, 3);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "later");
}

TEST(NoteBuilder, CallBuilderNamesOwnAndOtherSpeakers) {
  // The own `budget` ends 0.1 s before the other side's, so the one-word echo rule drops it.
  const std::vector<TimedWord> mine{w("hi", 0, 0.3), w("budget", 10, 10.3)};
  const std::vector<TimedWord> others{w("hello", 1, 1.3), w("budget", 10.4, 10.8), w("bye", 20, 20.3)};
  const std::vector<SpeakerTurn> turns{{"S1", 0.5, 11, {}}, {"S2", 19, 21, {}}};
  auto built = NoteBuilder::build(mine, others, turns, "Ana", person);
  ASSERT_EQ(built.speakers.size(), 3u);
  EXPECT_EQ(built.speakers[0], (NoteSpeaker{"me", "Ana", 0, true}));
  // The user takes the first number even when the other speakers are counted, so they start at
  // `p2`.
  EXPECT_EQ(built.speakers[1], (NoteSpeaker{"p2", "Person 2", 1, false}));
  EXPECT_EQ(built.speakers[2], (NoteSpeaker{"p3", "Person 3", 2, false}));
  std::vector<std::pair<std::string, std::string>> got;
  for (const NoteLine& l : built.lines) got.emplace_back(l.speaker, l.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"me", "hi"}, {"p2", "hello"}, {"p2", "budget"}, {"p3", "bye"}}))
      << "the echoed own word is gone";

  auto noOwn = NoteBuilder::build({}, others, {}, "Ana", person);
  ASSERT_EQ(noOwn.speakers.size(), 1u);
  // Without any own words there is no own speaker, yet the numbering still starts at 2.
  EXPECT_EQ(noOwn.speakers[0].id, "p2");
  EXPECT_EQ(noOwn.lines.at(0).speaker, "p2");
  auto nothing = NoteBuilder::build({}, {}, {}, "Ana", person);
  EXPECT_EQ(nothing.speakers, (std::vector<NoteSpeaker>{{"me", "Ana", 0, true}}));
  EXPECT_TRUE(nothing.lines.empty());
  // All own lines echo: the own speaker stays.
  auto echoOnly = NoteBuilder::build(std::vector<TimedWord>{w("bye", 20, 20.3)}, others, {}, "Ana", person);
  // The own speaker comes from having own words at the start, not from the lines that survive the
  // echo check.
  EXPECT_TRUE(echoOnly.speakers.at(0).isMe);
  for (const NoteLine& l : echoOnly.lines) EXPECT_NE(l.speaker, "me");
  // A word 2.5 s after the only turn becomes a person of its own.
  auto far = NoteBuilder::build({}, std::vector<TimedWord>{w("a", 1, 1.2), w("b", 13.4, 13.6)},
                                std::vector<SpeakerTurn>{{"S1", 0, 11, {}}}, "Ana", person);
  // The middle of `b` is 13.5 s, 2.5 s after the turn ends at 11 s, so it matches no turn and the
  // fallback label gets a number of its own.
  ASSERT_EQ(far.speakers.size(), 2u);
  EXPECT_EQ(far.lines.at(1).speaker, "p3");
}

TEST(NoteBuilder, RoomBuilderNumbersPeopleFromOneInWordOrder) {
  const std::vector<TimedWord> words{w("a", 0, 0.2), w("b", 5, 5.2), w("c", 10, 10.2)};
  const std::vector<SpeakerTurn> turns{{"X", 0, 1, {}}, {"Y", 4, 6, {}}, {"X", 9, 11, {}}};
  auto built = NoteBuilder::buildRoom(words, turns, person);
  // There is no own speaker in a room, so numbers start at 1. X speaks again in the third turn and
  // keeps the number from its first word.
  EXPECT_EQ(built.speakers, (std::vector<NoteSpeaker>{{"p1", "Person 1", 1, false}, {"p2", "Person 2", 2, false}}));
  ASSERT_EQ(built.lines.size(), 3u);
  EXPECT_EQ(built.lines[0].speaker, "p1");
  EXPECT_EQ(built.lines[1].speaker, "p2");
  EXPECT_EQ(built.lines[2].speaker, "p1");
  // Speakers come from the words: turns in which nothing was recognised add nobody.
  EXPECT_TRUE(NoteBuilder::buildRoom({}, turns, person).speakers.empty());
}

TEST(NoteBuilder, ShortVoicesFoldIntoTheRealSpeakers) {
  // A has 100 s, B 60 s; C is a fragment of 2.5 s (longest 1.5 s).
  std::vector<SpeakerTurn> turns{{"A", 0, 100, {1, 0}},    {"B", 100, 160, {0, 1}}, {"C", 161, 162.5, {0.1f, 0.9f}},
                                 {"C", 10, 11, {0.9f, 0.2f}}};
  // Each short turn is placed by itself, not the voice as a whole. The first C turn scores 0.9
  // against B and 0.1 against A, the second 0.9 against A and 0.2 against B, so one voice ends up
  // split between two speakers.
  auto merged = NoteBuilder::mergingFragments(turns);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[2].speaker, "B") << "by embedding";
  EXPECT_EQ(merged[3].speaker, "A") << "by embedding, though B's turn is no nearer";
  // Only the speaker changes; the times and the embedding stay as they were.
  EXPECT_EQ(merged[2].start, 161);
  EXPECT_EQ(merged[2].embedding, turns[2].embedding);
  // Without embeddings for every real speaker: the nearest real turn in time.
  turns[1].embedding.clear();
  merged = NoteBuilder::mergingFragments(turns);
  EXPECT_EQ(merged[2].speaker, "B");
  EXPECT_EQ(merged[3].speaker, "A");
  // The embedding points to A and the time to B, so the answer shows which of the two decided.
  turns[3] = {"C", 150, 151, {0.9f, 0.1f}};
  EXPECT_EQ(NoteBuilder::mergingFragments(turns)[3].speaker, "B") << "inside B's turn";
  // A dimension mismatch scores -1.
  std::vector<SpeakerTurn> dims{{"A", 0, 100, {1, 0, 0}}, {"B", 100, 160, {0, 1}}, {"C", 161, 162, {1, 0}}};
  EXPECT_EQ(NoteBuilder::mergingFragments(dims)[2].speaker, "B") << "A's 3-d centroid scores -1, B's 0";
  const std::vector<SpeakerTurn> oneVoice{{"A", 0, 1, {}}, {"A", 2, 3, {}}};
  // Two seconds of speech is short, but with a single voice there is nobody to fold it into.
  EXPECT_EQ(NoteBuilder::mergingFragments(oneVoice), oneVoice);
  const std::vector<SpeakerTurn> allReal{{"A", 0, 30, {}}, {"B", 30, 60, {}}};
  EXPECT_EQ(NoteBuilder::mergingFragments(allReal), allReal);
  EXPECT_EQ(NoteBuilder::normalized(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
  // A vector of length 0 is returned as it is, because dividing by its length would give NaN.
  EXPECT_EQ(NoteBuilder::normalized(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
}

TEST(NoteBuilder, PlainTranscriptNamesSpeakersOrShowsTheLabel) {
  Note n;
  n.speakers = {{"me", "Ana", 0, true}};
  n.lines = {line("me", 0, 1, "hello"), line("p7", 1, 2, "hi")};
  // `p7` has no entry among the speakers, so its label stands in for the name. Lines are joined by
  // a newline, with none after the last.
  EXPECT_EQ(NoteBuilder::plainTranscript(n), "Ana: hello\np7: hi");
  EXPECT_EQ(NoteBuilder::plainTranscript(Note{}), "");
}

}  // namespace
}  // namespace pemma
