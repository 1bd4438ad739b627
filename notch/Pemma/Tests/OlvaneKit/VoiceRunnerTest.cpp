// The voice action runner over scripted players, pills and live data: each
// command's effect and sentence, the slot limit, follow-up questions with
// their one repeat, the language offer, the mail conversation and web turns.
// The sentences come from text tables written by the test ("[key]" or
// "[key %@]"), so that a message shows which key it came from.

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceStrings.hpp>

#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {

// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the same
// namespace as VoiceActionResult and outside the unnamed one below. A failed comparison then
// prints, for example, success "[voice.music-paused]" instead of raw bytes.
void PrintTo(const VoiceActionResult& r, std::ostream* os) {
  // Indexed by the numeric value of the outcome, so the words must stay in the declaration order
  // of the enum. A new outcome without a word here would read past the end of the array.
  const char* outcome[] = {"question", "success", "failure"};
  *os << outcome[static_cast<int>(r.outcome)] << " \"" << r.message << '"';
}

namespace {

using Kind = VoiceIntent::Kind;
using QKind = PendingVoiceQuestion::Kind;
using Field = PendingVoiceQuestion::MailField;
using Result = VoiceActionResult;
using Calls = std::vector<std::string>;

// Takes the tables from the source tree through the build's TW_SOURCE_DIR macro, so the tests read
// the same files whatever directory they are started from.
std::filesystem::path shippedResources() { return std::filesystem::path(TW_SOURCE_DIR) / "notch/Pemma/Resources"; }

// A player that says what was asked of it; launches wait until released.
class ScriptedMusic final : public MusicControlling {
 public:
  // The first two flags are the player states reported to the runner, the two "finds" flags are
  // the verdicts passed to the search callbacks, and holdLaunch makes launches wait in held.
  bool music = false, spotify = false, searchFinds = false, playlistFinds = false, holdLaunch = false;
  Calls calls;
  // Launches that have been asked for but not finished. Calling an entry marks the player as
  // running and then continues the command that was waiting for it.
  std::deque<std::function<void()>> held;
  bool isMusicRunning() const override { return music; }
  bool isSpotifyRunning() const override { return spotify; }
  void play() override { calls.push_back("play"); }
  void pause() override { calls.push_back("pause"); }
  void nextTrack() override { calls.push_back("next"); }
  void previousTrack() override { calls.push_back("previous"); }
  void volumeUp() override { calls.push_back("up"); }
  void volumeDown() override { calls.push_back("down"); }
  void setVolume(int level) override { calls.push_back("volume " + std::to_string(level)); }
  // The callback runs before this returns, so a command that needs no held launch is finished by
  // the time the runner's call comes back.
  void playSearch(const std::string& q, std::function<void(bool)> done) override {
    calls.push_back("search " + q);
    done(searchFinds);
  }
  void playPlaylist(const std::string& n, std::function<void(bool)> done) override {
    calls.push_back("playlist " + n);
    done(playlistFinds);
  }
  void launchAndPlay(std::function<void()> done) override { launch("launch music", std::move(done), music); }
  void launchSpotify(std::function<void()> done) override { launch("launch spotify", std::move(done), spotify); }
  void openSearch(const std::string& q) override { calls.push_back("open search " + q); }

 private:
  // Both launch methods share this. The callers pass the member flag itself, so a finish kept in
  // held still writes to this object after launch has returned, and must be called while the
  // player exists.
  void launch(std::string what, std::function<void()> done, bool& running) {
    calls.push_back(std::move(what));
    // The flag is raised before done is called, so whatever continues in done already sees the
    // player as running.
    auto finish = [&running, done = std::move(done)] {
      running = true;
      done();
    };
    if (holdLaunch) held.push_back(std::move(finish));
    else finish();
  }
};

class ScriptedPills final : public PillControlling {
 public:
  // An ordered set: the order in which active pills are visited is alphabetical by id, and the
  // expected toggle lists in the tests depend on that.
  std::set<std::string> on;
  Calls toggles;
  std::string mainPill;
  std::set<std::string> activeIds() const override { return on; }
  int activeCount() const override { return static_cast<int>(on.size()); }
  // A real toggle rather than a switch-on: erase returns 0 when the id was off, and only then is
  // it inserted. Adding a pill that is already on would therefore remove it, which is the mistake
  // the tests watch for in toggles.
  void toggleIntegration(const std::string& id) override {
    toggles.push_back(id);
    if (!on.erase(id)) on.insert(id);
  }
  void setMainPill(const std::string& id) override { mainPill = id; }
};

// What one showMailCard call received. The defaulted comparison lets a test check recipient,
// subject, body and attachment in one expectation.
struct Card {
  std::string to, subject, body;
  std::optional<std::filesystem::path> file;
  bool operator==(const Card&) const = default;
};

class ScriptedInfo final : public VoiceInfoProviding {
 public:
  std::map<VoiceTopic, std::string> answers;
  std::map<std::string, std::string> contacts;                  // spoken name → address
  std::map<std::string, std::filesystem::path> files;           // spoken file name → file
  std::optional<std::string> drafted;                           // what draftBody gives
  std::vector<std::pair<std::string, std::string>> draftAsks;   // (to, about)
  std::vector<Card> cards;
  bool webOn = true, webKey = true;
  // Replies for coming web questions, used from the front. An entry without a value stands for a
  // search that failed, and so does an empty queue.
  std::deque<std::optional<std::string>> webAnswers;
  std::vector<std::vector<VoiceWebTurn>> historiesSeen;
  std::vector<bool> frenchSeen;
  std::vector<std::optional<std::string>> localesSeen;

  // The locale is recorded before the reply, so a test can check which language was asked for. A
  // topic with no scripted answer gives an empty string, which the runner turns into the
  // "voice.unknown" failure.
  void answer(VoiceTopic t, const std::optional<std::string>& locale, std::function<void(std::string)> done) override {
    localesSeen.push_back(locale);
    done(answers.contains(t) ? answers[t] : std::string());
  }
  VoiceActionResult openApp(const std::string& name, const std::optional<std::string>&) override {
    return Result::success("Opening " + name);
  }
  // Text containing an @ is taken as an address and handed back unchanged. Other text must match a
  // key of contacts exactly, including case, or there is no address.
  void resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) override {
    if (spoken.find('@') != std::string::npos) return done(spoken);
    done(contacts.contains(spoken) ? std::optional(contacts[spoken]) : std::nullopt);
  }
  // The folder hint is ignored; a file is found by its exact spoken name alone.
  std::optional<std::filesystem::path> findFile(const std::string& name, std::optional<MailRequest::Folder>) override {
    if (files.contains(name)) return files[name];
    return std::nullopt;
  }
  // Records the request even when drafted is unset. In that case the callback gets no text, which
  // makes the runner fall back on its own simple body.
  void draftBody(const std::string& to, const std::string& about, std::function<void(std::optional<std::string>)> done) override {
    draftAsks.emplace_back(to, about);
    done(drafted);
  }
  void showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                    const std::optional<std::filesystem::path>& file) override {
    cards.push_back({to, subject, body, file});
  }
  bool webSearchEnabled() const override { return webOn; }
  bool hasWebKey() const override { return webKey; }
  void webAnswer(const std::string&, const std::vector<VoiceWebTurn>& history, bool french,
                 std::function<void(std::optional<std::string>)> done) override {
    // Stores a copy of the history as it stood when the question was put, since the runner changes
    // its own list once the answer arrives.
    historiesSeen.push_back(history);
    frenchSeen.push_back(french);
    auto next = webAnswers.empty() ? std::nullopt : webAnswers.front();
    // The reply is removed before the callback runs, so a further question asked from inside the
    // callback would get the next reply and not the same one.
    if (!webAnswers.empty()) webAnswers.pop_front();
    done(next);
  }
};

// Keys whose sentence has no place for a value. The shipped-table test below walks the same two
// lists, so a key added here must also exist in the English and French tables of the program.
const char* const KEYS[] = {
    "voice.music-playing", "voice.music-launch", "voice.ask-which-playlist", "voice.no-music-app",
    "voice.music-paused", "voice.music-next", "voice.music-prev", "voice.music-vol-up", "voice.music-vol-down",
    "voice.pill-already-active", "voice.ask-which-remove", "voice.pill-not-active", "voice.unknown",
    "voice.question-cancelled", "voice.ask-which-pill-remove", "voice.ask-which-pill-add"};
// Keys whose sentence takes exactly one text value. Sentences with two values or with a number are
// written separately in writeTable.
const char* const FILLED_KEYS[] = {"voice.music-search-opened", "voice.music-artist-err", "voice.pill-added",
                                   "voice.pill-removed", "voice.pill-main", "voice.pill-only"};

// Text tables of the test's own, one per language folder: "[key]" and
// "[key %@]" ("[fr key]" in the French one); voice.pill-replaced takes two.
class VoiceRunnerTest : public ::testing::Test {
 protected:
  tw_test::TempHome resources;
  tw_test::ScopedEnv env;
  // Declared before runner because members are built in declaration order and the runner is
  // constructed from it. SetUp fills in the players afterwards, so the tests rely on the runner
  // seeing later changes to this object.
  VoiceControls controls;
  std::shared_ptr<ScriptedMusic> music = std::make_shared<ScriptedMusic>();
  std::shared_ptr<ScriptedPills> pills = std::make_shared<ScriptedPills>();
  std::shared_ptr<ScriptedInfo> info = std::make_shared<ScriptedInfo>();
  VoiceActionRunner runner{controls};
  // Language codes passed to onLanguageSwitch, in order, so a test can tell a real switch from a
  // mere offer.
  std::vector<std::string> switchedTo;

  void SetUp() override {
    // Fixes the system language, so that messages without a command locale come from the English
    // table whatever the machine's own settings are.
    env.set("LANGUAGE", "en_US");
    writeTable("en", "");
    writeTable("fr", "fr ");
    // Comes after both tables are on disk. The choice of folder is made through a static call and
    // outlives this fixture, which is why TearDown has to undo it.
    VoiceStrings::use(resources.path());
    controls.music = music;
    controls.pills = pills;
    controls.onLanguageSwitch = [this](const std::string& code) { switchedTo.push_back(code); };
    runner.info = info;
  }
  // Points the lookup back at the shipped tables before the temporary folder is destroyed with the
  // fixture's members. Otherwise later tests would look for sentences in a folder that is gone.
  void TearDown() override { VoiceStrings::use(shippedResources()); }

  // Writes one table in the "key" = "value"; form. The tag goes inside the brackets, so the same
  // key reads "[voice.unknown]" in English and "[fr voice.unknown]" in French, and a message shows
  // its language as well as its key.
  void writeTable(const std::string& folder, const std::string& tag) {
    std::filesystem::create_directories(resources.path() / (folder + ".lproj"));
    std::ofstream out(resources.path() / (folder + ".lproj") / "Localizable.strings");
    for (const char* k : KEYS) out << '"' << k << "\" = \"[" << tag << k << "]\";\n";
    for (const char* k : FILLED_KEYS) out << '"' << k << "\" = \"[" << tag << k << " %@]\";\n";
    out << "\"voice.pill-replaced\" = \"[" << tag << "%@ → %@]\";\n";
    // The file receives %d%% literally. Formatting with 40 then gives "[volume 40%]", as the
    // volume case expects.
    out << "\"voice.music-vol-set\" = \"[" << tag << "volume %d%%]\";\n";
  }

  // Returns what the callback delivered, or nothing if it has not been called yet. The callback
  // writes to a local variable, so this helper suits only commands that finish before run returns;
  // a test with a held launch must call the runner directly.
  std::optional<Result> run(const VoiceIntent& intent, const std::string& raw = "") {
    std::optional<Result> out;
    runner.run(intent, PillCatalog::all(), raw, [&out](Result r) { out = std::move(r); });
    return out;
  }
  // The same capture for a reply to the pending question, with the same condition that the
  // callback runs before the call returns.
  std::optional<Result> answer(const std::string& text) {
    std::optional<Result> out;
    runner.handleAnswer(text, PillCatalog::all(), [&out](Result r) { out = std::move(r); });
    return out;
  }
  // Expected messages are built from the catalog's own names, so renaming a pill there does not
  // break these tests.
  static std::string name(std::string_view id) { return VoiceActionRunner::pillName(id, PillCatalog::all()); }
};

TEST_F(VoiceRunnerTest, MusicCommandsByPlayerState) {
  struct Case {
    const char* what;
    VoiceIntent intent;
    bool music, spotify;
    Calls calls;
    Result result;
    bool volumeFlag;
  };
  // The message depends on how the player was chosen: starting one because nothing runs says
  // "voice.music-launch", while launching a named player says "voice.music-playing". An empty call
  // list proves that a refused command touched no player.
  const Case cases[] = {
      {"play, nothing runs", VoiceIntent::musicPlay(), false, false, {"launch music"}, Result::success("[voice.music-launch]"), false},
      {"play, Spotify runs", VoiceIntent::musicPlay(), false, true, {"play"}, Result::success("[voice.music-playing]"), false},
      {"play on Music while only Spotify runs", VoiceIntent::musicPlay(MusicTarget::appleMusic), false, true,
       {"launch music"}, Result::success("[voice.music-playing]"), false},
      {"play on Spotify, not running", VoiceIntent::musicPlay(MusicTarget::spotify), true, false, {"launch spotify"},
       Result::success("[voice.music-playing]"), false},
      {"play on Spotify, running", VoiceIntent::musicPlay(MusicTarget::spotify), false, true, {"play"},
       Result::success("[voice.music-playing]"), false},
      {"pause, nothing runs", VoiceIntent::of(Kind::musicPause), false, false, {}, Result::failure("[voice.no-music-app]"), false},
      {"pause", VoiceIntent::of(Kind::musicPause), true, false, {"pause"}, Result::success("[voice.music-paused]"), false},
      {"next", VoiceIntent::of(Kind::musicNext), true, false, {"next"}, Result::success("[voice.music-next]"), false},
      {"previous", VoiceIntent::of(Kind::musicPrevious), false, true, {"previous"}, Result::success("[voice.music-prev]"), false},
      {"louder", VoiceIntent::of(Kind::musicVolumeUp), true, false, {"up"}, Result::success("[voice.music-vol-up]"), true},
      {"softer", VoiceIntent::of(Kind::musicVolumeDown), true, false, {"down"}, Result::success("[voice.music-vol-down]"), true},
      {"softer, nothing runs", VoiceIntent::of(Kind::musicVolumeDown), false, false, {}, Result::failure("[voice.no-music-app]"), false},
      {"volume 40, nothing runs", VoiceIntent::musicSetVolume(40), false, false, {}, Result::failure("[voice.no-music-app]"), false},
      {"volume 40", VoiceIntent::musicSetVolume(40), true, false, {"volume 40"}, Result::success("[volume 40%]"), true},
  };
  // The player is replaced by assignment, in place, so the pointer already stored in controls
  // keeps referring to the object the case sets up.
  for (const Case& c : cases) {
    *music = ScriptedMusic{};
    music->music = c.music;
    music->spotify = c.spotify;
    // Cleared for each case, because a flag left over from the "louder" case would hide whether a
    // refused volume command wrongly sets it.
    runner.volumeCommandExecuted = false;
    EXPECT_EQ(run(c.intent), c.result) << c.what;
    EXPECT_EQ(music->calls, c.calls) << c.what;
    EXPECT_EQ(runner.volumeCommandExecuted, c.volumeFlag) << c.what;
  }
}

TEST_F(VoiceRunnerTest, SearchesAndPlaylistsWaitForTheLaunch) {
  music->holdLaunch = true;
  std::optional<Result> got;
  // Calls the runner directly because the result arrives only after the held launch is released,
  // when the run helper would already have returned.
  runner.run(VoiceIntent::musicPlaySearch("Daft Punk"), PillCatalog::all(), "", [&](Result r) { got = r; });
  EXPECT_FALSE(got);  // still launching
  ASSERT_EQ(music->held.size(), 1u);
  // Releasing the launch marks the player as running and lets the search go ahead. As searchFinds
  // is false, the runner then opens the search in the player, which gives the three calls checked
  // next.
  music->held.front()();
  EXPECT_EQ(music->calls, (Calls{"launch music", "search Daft Punk", "open search Daft Punk"}));
  EXPECT_EQ(got, Result::success("[voice.music-search-opened Daft Punk]"));  // nothing found is still a success

  *music = ScriptedMusic{};
  music->music = true;
  music->searchFinds = true;
  EXPECT_EQ(run(VoiceIntent::musicPlaySearch("Daft Punk")), Result::success("[voice.music-playing]"));

  // A name made of spaces counts as missing, so the runner asks for it instead of searching.
  EXPECT_EQ(run(VoiceIntent::musicPlayPlaylist("   ")), Result::question("[voice.ask-which-playlist]"));
  EXPECT_EQ(runner.pendingQuestion->kind, QKind::whichPlaylist);
  // The double space is intended: one belongs to the table's sentence and one to the name, which
  // is not trimmed.
  EXPECT_EQ(run(VoiceIntent::musicPlayPlaylist(" Jazz ")), Result::failure("[voice.music-artist-err  Jazz ]"));
  EXPECT_EQ(music->calls.back(), "playlist  Jazz ");  // the name as given
  music->playlistFinds = true;
  EXPECT_EQ(run(VoiceIntent::musicPlayPlaylist("Jazz")), Result::success("[voice.music-playing]"));
}

TEST_F(VoiceRunnerTest, PillsWithinFourPlaces) {
  const std::string gh = "integration_github", stripe = "integration_stripe", vercel = "integration_vercel",
                    notion = "integration_notion", n8n = "integration_n8n", resend = "integration_resend";

  pills->on = {gh};
  EXPECT_EQ(run(VoiceIntent::pill(Kind::pillAdd, gh)), Result::success("[voice.pill-already-active]"));
  EXPECT_TRUE(pills->toggles.empty());  // not toggled off

  // Three places are taken, so the next pill fills the fourth and the one after it brings up the
  // question of what to remove.
  pills->on = {gh, stripe, vercel};
  EXPECT_EQ(run(VoiceIntent::pill(Kind::pillAdd, notion)), Result::success("[voice.pill-added " + name(notion) + "]"));
  EXPECT_EQ(run(VoiceIntent::pill(Kind::pillAdd, n8n)), Result::question("[voice.ask-which-remove]"));
  // The pill that found no room is kept in value, so that the answer needs to name only the pill
  // to take out. Fields not listed here are expected at their defaults.
  EXPECT_EQ(runner.pendingQuestion, (PendingVoiceQuestion{.kind = QKind::removeWhich, .value = n8n,
                                                          .text = "[voice.ask-which-remove]"}));
  // Still four: asking the question neither adds the fifth pill nor removes another.
  EXPECT_EQ(pills->on.size(), 4u);

  pills->on.clear();
  pills->toggles.clear();
  // Five pills are asked for with four free places. The first four in the order spoken are added;
  // the fifth is dropped without a question and is not named in the message.
  EXPECT_EQ(run(VoiceIntent::pills(Kind::pillAddMultiple, {gh, stripe, vercel, notion, n8n})),
            Result::success("[voice.pill-added " + name(gh) + ", " + name(stripe) + ", " + name(vercel) + ", " +
                            name(notion) + "]"));
  EXPECT_EQ(pills->toggles, (Calls{gh, stripe, vercel, notion}));
  // A list that leads to no addition is a failure, unlike the single add above, which answers that
  // the pill is already active.
  EXPECT_EQ(run(VoiceIntent::pills(Kind::pillAddMultiple, {gh})), Result::failure("[voice.unknown]"));

  EXPECT_EQ(run(VoiceIntent::pill(Kind::pillRemove, n8n)), Result::failure("[voice.pill-not-active]"));
  // The inactive pill in the list is skipped, and the message names the removed ones in the order
  // they were spoken, not in set order.
  EXPECT_EQ(run(VoiceIntent::pills(Kind::pillRemoveMultiple, {n8n, vercel, gh})),
            Result::success("[voice.pill-removed " + name(vercel) + ", " + name(gh) + "]"));
  EXPECT_EQ(run(VoiceIntent::pills(Kind::pillRemoveMultiple, {n8n})), Result::failure("[voice.unknown]"));

  pills->on = {gh, stripe, vercel, notion};
  EXPECT_EQ(run(VoiceIntent::pillReplace(stripe, n8n)), Result::success("[" + name(stripe) + " → " + name(n8n) + "]"));
  EXPECT_EQ(pills->on, (std::set<std::string>{gh, vercel, notion, n8n}));
  // The pill to take out is not active, yet the other is still added and the message names both.
  // Four pills become five.
  EXPECT_EQ(run(VoiceIntent::pillReplace(resend, stripe)), Result::success("[" + name(resend) + " → " + name(stripe) + "]"));
  EXPECT_EQ(pills->on.size(), 5u);  // a swap is not held to the places

  // Forgets the earlier toggles, so that the list checked below holds those of the pillOnly
  // command alone.
  pills->toggles.clear();
  EXPECT_EQ(run(VoiceIntent::pills(Kind::pillOnly, {resend, gh})),
            Result::success("[voice.pill-only " + name(resend) + ", " + name(gh) + "]"));
  EXPECT_EQ(pills->on, (std::set<std::string>{gh, resend}));
  // The GitHub pill was on and is wanted, so it is missing from the list: a pill already in the
  // right state is not toggled.
  EXPECT_EQ(pills->toggles, (Calls{n8n, notion, stripe, vercel, resend}));  // off in set order, then on in list order

  EXPECT_EQ(run(VoiceIntent::pill(Kind::pillSetMain, "claude")), Result::success("[voice.pill-main " + name("claude") + "]"));
  EXPECT_EQ(pills->mainPill, "claude");
  // An id the catalog does not know is shown as it is, so a message still has something in that
  // place.
  EXPECT_EQ(VoiceActionRunner::pillName("no_such_pill", PillCatalog::all()), "no_such_pill");
}

TEST_F(VoiceRunnerTest, QuestionsAppsAndNothingUnderstood) {
  // There is no fr-FR folder among the fixture's tables, so the French messages below come from
  // the plain "fr" one.
  runner.commandLocale = "fr-FR";
  info->answers[VoiceTopic::stripe] = "Tu as gagné 12 euros.";
  EXPECT_EQ(run(VoiceIntent::query(VoiceTopic::stripe)), Result::success("Tu as gagné 12 euros."));
  EXPECT_EQ(info->localesSeen.back(), "fr-FR");
  // No answer was scripted for this topic; the empty reply is reported as a failure instead of
  // being spoken as an empty success.
  EXPECT_EQ(run(VoiceIntent::query(VoiceTopic::github)), Result::failure("[fr voice.unknown]"));
  EXPECT_EQ(run(VoiceIntent::openApp("Files")), Result::success("Opening Files"));
  EXPECT_EQ(run(VoiceIntent::of(Kind::unknown)), Result::failure("[fr voice.unknown]"));
  runner.commandLocale.reset();
  // With a transcript at hand, the failure repeats what was heard. The fixture's tables have no
  // "voice.unknown-transcript" entry.
  EXPECT_EQ(run(VoiceIntent::of(Kind::unknown), "blah"), Result::failure("blah"));
}

TEST_F(VoiceRunnerTest, LocaleTablesTriedInOrderThenTheSystemLanguage) {
  // The order of the search: the locale as given, then with a hyphen in place of the underscore,
  // then the language alone.
  EXPECT_EQ(VoiceStrings::candidates("fr_FR"), (std::vector<std::string>{"fr_FR", "fr-FR", "fr"}));
  // Repeats are kept, so the list has three entries even when they are all the same.
  EXPECT_EQ(VoiceStrings::candidates("fr"), (std::vector<std::string>{"fr", "fr", "fr"}));
  std::filesystem::create_directories(resources.path() / "fr-FR.lproj");
  // The second entry has its own key as its value. The lookup treats that like a missing sentence
  // and goes on to the next table.
  std::ofstream(resources.path() / "fr-FR.lproj" / "Localizable.strings") << "\"voice.unknown\" = \"régional\";\n"
                                                                            "\"voice.music-next\" = \"voice.music-next\";\n";
  // Chosen again after the new folder has been written, so that the lookups below take the
  // regional table into account.
  VoiceStrings::use(resources.path());
  EXPECT_EQ(VoiceActionRunner::localizedString("voice.unknown", "fr_FR"), "régional");      // fr_FR missing, then fr-FR
  EXPECT_EQ(VoiceActionRunner::localizedString("voice.music-next", "fr_FR"), "[fr voice.music-next]");  // the key itself: next
  // No German table exists, so the lookup falls back on the language set in LANGUAGE, here
  // English.
  EXPECT_EQ(VoiceActionRunner::localizedString("voice.music-next", "de-DE"), "[voice.music-next]");     // system language
  // When no table has the key, the key itself comes back, so the caller still gets a visible text.
  EXPECT_EQ(VoiceActionRunner::localizedString("voice.nothing-here", "fr-FR"), "voice.nothing-here");
  // Changed without another call to use, so the lookup has to read the variable afresh. The first
  // entry of the list counts, and "fr_CA.UTF-8" ends up at the plain "fr" table.
  env.set("LANGUAGE", "fr_CA.UTF-8:en");
  EXPECT_EQ(VoiceActionRunner::localizedString("voice.music-next", std::nullopt), "[fr voice.music-next]");
}

TEST(VoiceStringsTable, EntriesCommentsEscapesAndBadLines) {
  const auto table = VoiceStrings::parse(
      "/* a header\n   over two lines */\n"
      "\"a\" = \"one\"; // trailing\n"
      "  \"b\"=\"two \\\"quoted\\\"\\nline\";\n"
      "\"c\" = \"no semicolon\"\n"
      "garbage\n"
      "\"d\" = \"caf\\u00E9\"; /* inline */\n"
      "\n");
  EXPECT_EQ(table.entries, (std::map<std::string, std::string, std::less<>>{
                               {"a", "one"}, {"b", "two \"quoted\"\nline"}, {"d", "café"}}));
  EXPECT_EQ(table.badLines, (std::vector<int>{5, 6}));
  // Values fill the places from left to right. A sentence with no place for its value is replaced
  // by the fallback text, so that the value is not silently lost.
  EXPECT_EQ(VoiceStrings::filled("%@ → %@", {"A", "B"}, "x"), "A → B");
  EXPECT_EQ(VoiceStrings::filled("no place", {"A"}, "fallback"), "fallback");
}

// The tables shipped beside the program: every key in both languages, with
// the same places for values.
TEST(VoiceStringsTable, ShippedTablesHoldEveryKeyInBothLanguages) {
  // Builds its own table object, so this test does not depend on which folder the shared lookup
  // points at.
  VoiceStrings::Tables tables(shippedResources());
  // Gathers the letter after each percent sign and steps over a doubled one, so "volume %d%%"
  // gives "d" and "%@ → %@" gives "@@". It reads a single character per place, so a width or a
  // position number would not be understood.
  const auto places = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '%' && s[i + 1] != '%') out += s[i + 1];
      else if (s[i] == '%') ++i;
    return out;
  };
  std::vector<std::string> keys(std::begin(KEYS), std::end(KEYS));
  keys.insert(keys.end(), std::begin(FILLED_KEYS), std::end(FILLED_KEYS));
  // Keys that are in neither list above, because the fixture writes them in another form or does
  // not write them.
  keys.insert(keys.end(), {"voice.pill-replaced", "voice.music-vol-set", "voice.unknown-transcript"});
  for (const std::string& key : keys) {
    const auto en = tables.lookup("en", key), fr = tables.lookup("fr", key);
    // Asserted, because the lines below dereference both results.
    ASSERT_TRUE(en && fr) << key;
    // Identical sentences would suggest an entry copied from one language to the other without
    // being translated.
    EXPECT_NE(*en, *fr) << key;
    // The same kinds of places in the same order: a sentence with a different set would put a
    // value in the wrong spot or lose it.
    EXPECT_EQ(places(*en), places(*fr)) << key;
  }
  EXPECT_EQ(places(*tables.lookup("en", "voice.pill-replaced")), "@@");
  EXPECT_EQ(places(*tables.lookup("en", "voice.music-vol-set")), "d");
}

// A runner that was never given live controllers.
TEST(VoiceRunnerInert, AnswersWithTheNothingThereSentences) {
  // Left at its defaults, and the runner below gets no info provider, so every command here meets
  // missing services.
  VoiceControls inert;
  VoiceActionRunner runner(inert);
  const auto result = [&](const VoiceIntent& i) {
    std::optional<Result> out;
    runner.run(i, PillCatalog::all(), "", [&](Result r) { out = r; });
    return out;
  };
  // Looked up at run time instead of being spelled out, because this test does not fix the system
  // language and reads whichever tables are in use.
  const std::string noPlayer = VoiceActionRunner::localizedString("voice.no-music-app", std::nullopt);
  for (Kind k : {Kind::musicPause, Kind::musicNext, Kind::musicPrevious, Kind::musicVolumeUp, Kind::musicVolumeDown})
    EXPECT_EQ(result(VoiceIntent::of(k)), Result::failure(noPlayer));
  EXPECT_EQ(result(VoiceIntent::musicSetVolume(30)), Result::failure(noPlayer));
  // Only the outcome is compared. With nothing behind the pills an add still reports success,
  // while the removal after it finds nothing active and fails.
  EXPECT_EQ(result(VoiceIntent::pill(Kind::pillAdd, "integration_github"))->outcome, Result::Outcome::success);
  EXPECT_EQ(result(VoiceIntent::pill(Kind::pillRemove, "integration_github")),
            Result::failure(VoiceActionRunner::localizedString("voice.pill-not-active", std::nullopt)));
  EXPECT_EQ(result(VoiceIntent::query(VoiceTopic::music)),
            Result::failure(VoiceActionRunner::localizedString("voice.unknown", std::nullopt)));
  // Without an info provider the runner gives the same sentence as for a missing web key.
  EXPECT_EQ(result(VoiceIntent::webSearch("x")),
            Result::failure("To search the web, add your Anthropic API key in Settings, then turn on web search in Voice."));
  // Guards the comparison itself: if equality ignored the outcome, the expectations in the other
  // tests could pass with the wrong kind of result.
  EXPECT_NE(Result::question(""), Result::success(""));
  EXPECT_NE(Result::question(""), Result::failure(""));
}

TEST_F(VoiceRunnerTest, LanguageOfferAndYesNoWords) {
  // Each pair holds the expected isYes, then isNo. A refusal wins over an agreement in the same
  // reply, so "ok non" is a no; text with neither kind of word is neither.
  const std::pair<const char*, std::pair<bool, bool>> words[] = {
      {"oui", {true, false}},        {"non merci", {false, true}}, {"no thanks", {false, true}},
      {"nonsense", {false, false}},  {"oui mais non", {false, true}}, {"ok non", {false, true}},
      {"bien sûr", {true, false}},   {"Don't", {false, true}},     {"", {false, false}},
  };
  for (const auto& [text, yesNo] : words) {
    EXPECT_EQ(VoiceActionRunner::isYes(text), yesNo.first) << text;
    EXPECT_EQ(VoiceActionRunner::isNo(text), yesNo.second) << text;
  }

  // The offer is spoken in the language in use so far, and the reply to a yes in the new one.
  EXPECT_EQ(runner.offerLanguageSwitch("fr"), "By the way, you're speaking French. Want me to answer in French?");
  EXPECT_EQ(answer("oui"), Result::success("D'accord, je te réponds en français maintenant."));
  EXPECT_EQ(switchedTo, (std::vector<std::string>{"fr"}));
  // The yes changes the runner's own locale to the full "fr-FR", while the callback above receives
  // the short code.
  EXPECT_EQ(runner.commandLocale, "fr-FR");
  EXPECT_FALSE(runner.pendingQuestion);

  EXPECT_EQ(runner.offerLanguageSwitch("en"), "Au fait, tu me parles en anglais. Tu veux que je te réponde en anglais ?");
  // A reply that is neither yes nor no brings the same question once more and sets askedAgain. A
  // second such reply ends the matter with a failure and clears the question.
  EXPECT_EQ(answer("euh"), Result::question("Au fait, tu me parles en anglais. Tu veux que je te réponde en anglais ?"));
  EXPECT_TRUE(runner.pendingQuestion->askedAgain);
  EXPECT_EQ(answer("euh"), Result::failure("[fr voice.unknown]"));
  EXPECT_FALSE(runner.pendingQuestion);

  runner.offerLanguageSwitch("en");
  EXPECT_EQ(answer("ok non"), Result::success("OK, je continue en français."));
  EXPECT_EQ(runner.commandLocale, "fr-FR");
  runner.commandLocale.reset();
  EXPECT_EQ(runner.offerLanguageSwitch("en"), "Want me to answer in English?");
  // A reply of spaces cancels the question, where an unclear word would have repeated it.
  EXPECT_EQ(answer("  "), Result::success("[voice.question-cancelled]"));
  EXPECT_EQ(answer("yes"), Result::failure("[voice.unknown]"));  // nothing pending
  // Three later offers were refused, cancelled or left unanswered, and none of them reported a
  // switch.
  EXPECT_EQ(switchedTo.size(), 1u);
}

TEST_F(VoiceRunnerTest, PillAndPlaylistAnswers) {
  // A verb with no pill name becomes a question, and add remembers which verb it was, so the
  // answer can be a bare name.
  EXPECT_EQ(runner.askIfIncomplete("enlève la"), Result::question("[voice.ask-which-pill-remove]"));
  EXPECT_FALSE(runner.pendingQuestion->add);
  EXPECT_EQ(runner.askIfIncomplete("ajoute"), Result::question("[voice.ask-which-pill-add]"));
  EXPECT_TRUE(runner.pendingQuestion->add);
  // With both verbs in one sentence, removing takes precedence.
  EXPECT_EQ(runner.askIfIncomplete("ajoute et enlève"), Result::question("[voice.ask-which-pill-remove]"));
  // Kept for comparison: a sentence that is not an incomplete command must leave the pending
  // question as it was.
  const auto before = runner.pendingQuestion;
  EXPECT_EQ(runner.askIfIncomplete("joue de la musique"), std::nullopt);
  EXPECT_EQ(runner.pendingQuestion, before);

  // Asked again because the pending question is a removal at this point, and the answer below has
  // to be taken as an addition.
  runner.askIfIncomplete("ajoute");
  EXPECT_EQ(answer("github"), Result::success("[voice.pill-added " + name("integration_github") + "]"));

  pills->on = {"integration_github", "integration_stripe", "integration_vercel", "integration_notion"};
  run(VoiceIntent::pill(Kind::pillAdd, "integration_n8n"));
  // The runner picks the pill out of the filler words and joins it with the one saved in the
  // question, which makes the answer a swap and keeps the count at four.
  EXPECT_EQ(answer("euh celle de stripe"),
            Result::success("[" + name("integration_stripe") + " → " + name("integration_n8n") + "]"));
  EXPECT_EQ(pills->on, (std::set<std::string>{"integration_github", "integration_vercel", "integration_notion",
                                              "integration_n8n"}));

  music->music = true;
  run(VoiceIntent::musicPlayPlaylist(""));
  // The leading words "la playlist" are dropped before the name is searched. The English form
  // below shows that this ignores upper and lower case.
  answer("la playlist Jazz du soir");
  EXPECT_EQ(music->calls.back(), "playlist Jazz du soir");
  run(VoiceIntent::musicPlayPlaylist(""));
  answer("The Playlist Focus");
  EXPECT_EQ(music->calls.back(), "playlist Focus");
}

TEST_F(VoiceRunnerTest, AnswerEntityLooksAtShorterPhrasesOnlyWhenLongerOnesFail) {
  const std::set<std::string> none;
  EXPECT_EQ(VoiceActionRunner::answerEntity("euh celle de github", none, PillCatalog::all()), "integration_github");
  EXPECT_EQ(VoiceActionRunner::answerEntity("enlève notion", none, PillCatalog::all()), "integration_notion");
  // Small words alone must not match a pill, or filler in an answer would choose one at random.
  EXPECT_EQ(VoiceActionRunner::answerEntity("de", none, PillCatalog::all()), std::nullopt);
  EXPECT_EQ(VoiceActionRunner::answerEntity("euh celle la", none, PillCatalog::all()), std::nullopt);
}

TEST_F(VoiceRunnerTest, MailConversationToTheCard) {
  runner.commandLocale = "fr-FR";
  info->contacts["Paul Martin"] = "paul@example.org";
  // Recipient, subject and text are given, so the attachment is the one thing left to ask about.
  EXPECT_EQ(run(VoiceIntent::mailing({.recipient = "Paul Martin", .subject = "Lundi", .body = "On décale."})),
            Result::question("Une pièce jointe ? Glisse-la sur le notch, ou dis non."));
  EXPECT_EQ(runner.mailAddress, "paul@example.org");
  EXPECT_EQ(answer("non"), Result::success("Voilà ton mail. Relis-le et clique sur Envoyer."));
  EXPECT_EQ(info->cards, (std::vector<Card>{{"paul@example.org", "Lundi", "On décale.", std::nullopt}}));
  // The conversation ends once the card is shown, so the next mail does not inherit its fields.
  EXPECT_FALSE(runner.mail);

  info->files["rapport.pdf"] = "/home/u/Documents/rapport.pdf";
  // A file named in the request settles the attachment, so no question follows. There is an
  // instruction but no text, so the runner asks for a draft.
  EXPECT_EQ(run(VoiceIntent::mailing({.recipient = "Paul Martin", .file = "rapport.pdf", .subject = "Rapport",
                                      .instruction = "je serai en retard"})),
            Result::success("Voilà ton mail avec rapport.pdf. Relis-le et clique sur Envoyer."));
  // The writer gets the name as spoken, not the resolved address.
  EXPECT_EQ(info->draftAsks.back(), (std::pair<std::string, std::string>{"Paul Martin", "je serai en retard"}));
  // The fallback sets the instruction between a greeting and a closing line, with a capital at the
  // start and a full stop at the end.
  EXPECT_EQ(info->cards.back().body, "Bonjour,\n\nJe serai en retard.\n\nBonne journée !");  // no writer: the simple body
}

TEST_F(VoiceRunnerTest, MailQuestionsOneAtATime) {
  runner.commandLocale = "en-US";
  info->contacts["Anna"] = "anna@example.org";
  info->drafted = "Hi Anna,\n\nThe numbers are in.\n\nBest,";
  EXPECT_EQ(run(VoiceIntent::mailing({})), Result::question("Who should I send it to? Say a name or an email address."));
  // An unknown name does not stay in the mail: the recipient is emptied, so the next answer fills
  // it afresh.
  EXPECT_EQ(answer("Bob"), Result::question("I can't find Bob in your contacts. What's the email address?"));
  EXPECT_EQ(runner.mail->recipient, "");
  EXPECT_EQ(answer("for Anna for Anna"), Result::question("What's the subject?"));  // doubled answer collapsed
  // The lead-in and the final full stop are removed: the card at the end shows the subject as
  // "Budget".
  EXPECT_EQ(answer("the subject is Budget."), Result::question("What should the email say? I'll write it for you."));
  EXPECT_EQ(answer("tell her that the numbers are in"), Result::question("Any attachment? Drop it on the notch, or say no."));
  // The draft is requested as soon as the text is described, before the attachment question, and
  // without the words "tell her that".
  EXPECT_EQ(info->draftAsks.back().second, "the numbers are in");
  // The first miss repeats the request, naming the file as spoken, and sets askedAgain. After the
  // second miss the card is shown without an attachment, so an unknown file cannot block the mail.
  EXPECT_EQ(answer("the file called budget dot xlsx"), Result::question("I can't find “budget dot xlsx”. Drop it on the notch, or say no."));
  EXPECT_TRUE(runner.pendingQuestion->askedAgain);
  EXPECT_EQ(answer("the file called budget dot xlsx"), Result::success("Here's your email. Check it and click Send."));
  EXPECT_EQ(info->cards.back(), (Card{"anna@example.org", "Budget", "Hi Anna,\n\nThe numbers are in.\n\nBest,", std::nullopt}));
}

TEST_F(VoiceRunnerTest, MailCancelsDropsAndEmptyAnswers) {
  info->contacts["Paul"] = "paul@example.org";
  const auto start = [&] { return run(VoiceIntent::mailing({.recipient = "Paul"})); };
  EXPECT_EQ(start(), Result::question("What's the subject?"));
  EXPECT_EQ(answer(""), Result::success("Okay, I cancelled the email."));
  EXPECT_FALSE(runner.mail);

  start();
  // Cancelling needs the whole reply to be a cancel phrase. This longer one is taken as the
  // subject, while "Annule !" below cancels despite its capital and punctuation.
  EXPECT_EQ(answer("annule le mail s'il te plaît")->outcome, Result::Outcome::question);  // not a cancel phrase as a whole
  EXPECT_EQ(runner.mail->subject, "annule le mail s'il te plaît");
  EXPECT_EQ(answer("Annule !"), Result::success("Okay, I cancelled the email."));

  start();
  EXPECT_EQ(runner.pendingQuestion->field, Field::subject);
  EXPECT_EQ(runner.pendingQuestion->kind, QKind::mailStep);
  std::optional<Result> dropped;
  // A file may arrive while another question is open. It is kept for the card, and the open
  // question is put again so the conversation continues where it was.
  runner.attachDroppedFile("/tmp/photo.png", [&](Result r) { dropped = r; });
  EXPECT_EQ(dropped, Result::question("What's the subject?"));
  EXPECT_EQ(answer("Vacances"), Result::question("What should the email say? I'll write it for you."));
  // The words after "word for word:" become the text unchanged. The dropped file has already
  // settled the attachment, so the card follows at once.
  EXPECT_EQ(answer("word for word: see you soon"), Result::success("Here's your email with photo.png. Check it and click Send."));
  EXPECT_EQ(info->cards.back(), (Card{"paul@example.org", "Vacances", "see you soon", "/tmp/photo.png"}));

  run(VoiceIntent::mailing({.recipient = "Paul", .subject = "x", .body = "y"}));
  EXPECT_EQ(answer(""), Result::success("Here's your email. Check it and click Send."));  // no attachment

  EXPECT_EQ(run(VoiceIntent::mailing({.recipient = "Zoe"})),
            Result::question("I can't find Zoe in your contacts. What's the email address?"));
  runner.attachDroppedFile("/tmp/a.txt", [&](Result r) { dropped = r; });
  // After a drop the runner asks for the recipient in its general form, without repeating that the
  // name was not found.
  EXPECT_EQ(dropped, Result::question("Who should I send it to? Say a name or an email address."));

  std::optional<Result> none;
  // Without a mail under way a dropped file has nowhere to go, and the runner answers with a
  // failure.
  runner.mail.reset();
  runner.attachDroppedFile("/tmp/a.txt", [&](Result r) { none = r; });
  EXPECT_EQ(none, Result::failure("[voice.unknown]"));
}

TEST_F(VoiceRunnerTest, WebTurnsKeepTheLastSix) {
  info->webOn = false;
  info->webKey = true;
  EXPECT_EQ(run(VoiceIntent::webSearch("x")), Result::failure("Web search is off. Turn it on in Settings, Voice."));
  info->webKey = false;
  info->webOn = true;
  EXPECT_EQ(run(VoiceIntent::webSearch("x")),
            Result::failure("To search the web, add your Anthropic API key in Settings, then turn on web search in Voice."));
  info->webKey = true;

  // A query of spaces is asked for again, and the reply is then searched with the spaces around it
  // trimmed.
  EXPECT_EQ(run(VoiceIntent::webSearch("  ")), Result::question("What should I look up?"));
  info->webAnswers = {"Paris."};
  EXPECT_EQ(answer(" capital of France "), Result::success("Paris."));
  EXPECT_EQ(runner.webHistory, (std::vector<VoiceWebTurn>{{"capital of France", "Paris."}}));

  info->webAnswers = {std::nullopt};
  EXPECT_EQ(run(VoiceIntent::webSearch("and Spain?")), Result::failure("I can't reach the web right now, try again in a moment."));
  // A failed search adds no turn, so later questions are not given a question without an answer as
  // context.
  EXPECT_EQ(runner.webHistory.size(), 1u);

  // One turn is already stored, so these six make seven and the oldest falls out, leaving q2 to
  // q7.
  for (int i = 2; i <= 7; ++i) {
    info->webAnswers = {"answer " + std::to_string(i)};
    run(VoiceIntent::webSearch("q" + std::to_string(i)));
  }
  ASSERT_EQ(runner.webHistory.size(), 6u);
  EXPECT_EQ(runner.webHistory.front(), (VoiceWebTurn{"q2", "answer 2"}));
  EXPECT_EQ(runner.webHistory.back(), (VoiceWebTurn{"q7", "answer 7"}));
  // When q7 was asked, the list held the first question and q2 to q6. The oldest turn was thus
  // still sent and dropped only once the answer had been added.
  ASSERT_EQ(info->historiesSeen.back().size(), 6u);  // the turns before the question
  EXPECT_EQ(info->historiesSeen.back().front(), (VoiceWebTurn{"capital of France", "Paris."}));

  runner.commandLocale = "fr-FR";
  info->webAnswers = {""};
  EXPECT_EQ(run(VoiceIntent::webSearch("météo")),
            Result::failure("Je n'arrive pas à chercher sur internet là, réessaie dans un instant."));
  // The web search is told to answer in French because of the command locale, even though the
  // system language is still English.
  EXPECT_TRUE(info->frenchSeen.back());
}

}  // namespace
}  // namespace pemma
