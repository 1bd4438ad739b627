/*
 * Checks the JSON records and requests exchanged with Pemma, and the disk and signing helpers that
 * carry them. The golden builders feed both the writer and the reader tests, so a change of format
 * has to be made in the builders, the golden files and both directions of the code. Requests are
 * tested from raw bytes to a parsed value or a refusal, then up to the choice of the session they
 * mean. The disk tests work in a TempDir of their own, and the proof tests tie a file's bytes to
 * its name and to a key.
 */
#include <tarnwick_core/notch_link/notch_link.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core::notch_link;
using tarnwick_core::settings::AlertsTo;
using tarnwick_core::settings::DictationKey;

const fs::path GOLDEN = fs::path(TW_TEST_DATA) / "notch_link";

// Binary mode keeps the bytes as they are, which the golden comparisons need. A file that can't be
// opened gives an empty string and no error, so a missing golden file shows up as a mismatch
// against empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns a fresh folder for one test and deletes it with its contents when the test ends, also when
// an ASSERT returns early.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a string
    // that can be changed.
    std::string t = (fs::temp_directory_path() / "notch-link-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Only a few values are set on top of the NotchSettings defaults, so settings.json pins the
// remaining defaults too. Changing one of them means changing the golden file.
FeedSettings golden_settings() {
  tarnwick_core::settings::NotchSettings n;
  n.placement = "topRight";
  n.alerts = true;
  n.alerts_to = AlertsTo::Both;
  return feed_settings(n, tarnwick_core::lang::Lang::Es);
}

FeedSessions golden_sessions() {
  // The look {2, 5, 1} and the numbers at the end of the face path belong together; the second
  // session has the default look and so ends in 0-0-0.
  FeedSession fix{"s-1", "Fix login", "Claude", Mark::NeedsYou, "Needs you", "faces/s-1-2-5-1.png",
                  1765970000123ull, {2, 5, 1}};
  FeedSession docs{"s-2", "Docs", "Codex", Mark::Working, "Working", "faces/s-2-0-0-0.png", std::nullopt, {}};
  // The quotes in the first project name make the writer escape them, and the second project shows
  // how an empty session list is written.
  return {VERSION, {{"p-api", "api \"v2\"", "#E0A030", {fix, docs}}, {"p-empty", "empty", "#3080C0", {}}}};
}

// An accepted send has no refusal and a refused one names its reason, so both forms of the
// optional are written.
FeedSends golden_sends() {
  return {VERSION,
          {{"A1", true, std::nullopt}, {"A2", false, SendRefusal::TooLong}, {"A3", false, SendRefusal::Unsafe}}};
}

// The writers match the golden files byte for byte, and the readers give the
// records back: Pemma's tests read the same files.
TEST(NotchLinkFiles, WritersMatchTheGoldenFiles) {
  EXPECT_EQ(write_settings(golden_settings()), slurp(GOLDEN / "settings.json"));
  EXPECT_EQ(write_sessions(golden_sessions()), slurp(GOLDEN / "sessions.json"));
  EXPECT_EQ(write_sends(golden_sends()), slurp(GOLDEN / "sends.json"));
  // The request ids are larger than 32 bits can hold, so a narrower type in the writer or reader
  // would show here.
  EXPECT_EQ(write_hooks({VERSION, 1765970000456ull, HooksAction::Uninstall}), slurp(GOLDEN / "hooks.json"));
  EXPECT_EQ(write_show_settings({VERSION, 1765970000789ull, "agents"}), slurp(GOLDEN / "show_settings.json"));
}

TEST(NotchLinkFiles, ReadersTakeTheGoldenFiles) {
  EXPECT_EQ(read_settings(slurp(GOLDEN / "settings.json")), golden_settings());
  auto sessions = read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(sessions) << sessions.error();
  // The look is not written, so it reads back as the default.
  auto expected = golden_sessions();
  expected.projects[0].sessions[0].look = {};
  EXPECT_EQ(*sessions, expected);
  EXPECT_EQ(read_sends(slurp(GOLDEN / "sends.json")), golden_sends());
  EXPECT_EQ(read_hooks(slurp(GOLDEN / "hooks.json")), (HooksRequest{VERSION, 1765970000456ull, HooksAction::Uninstall}));
  EXPECT_EQ(read_show_settings(slurp(GOLDEN / "show_settings.json")), (ShowSettings{VERSION, 1765970000789ull, "agents"}));
}

TEST(NotchLinkFiles, VolumeIsThePercentageCappedAtOne) {
  // 150 percent is capped to 1 and does not become 1.5. The text is checked with its comma, so 0.6
  // must be written in that short form, and whole values must keep their decimal point.
  struct Case {
    std::uint8_t percent;
    std::string_view written;
  };
  for (auto c : {Case{60, "\"volume\": 0.6,"}, Case{150, "\"volume\": 1.0,"}, Case{0, "\"volume\": 0.0,"}}) {
    tarnwick_core::settings::NotchSettings n;
    n.volume_percent = c.percent;
    EXPECT_NE(write_settings(feed_settings(n, tarnwick_core::lang::Lang::En)).find(c.written), std::string::npos)
        << int(c.percent);
  }
  FeedSettings nan;
  // JSON has no way to write NaN, so the writer gives null and the file stays valid JSON.
  nan.volume = std::nanf("");
  EXPECT_NE(write_settings(nan).find("\"volume\": null,"), std::string::npos);
}

TEST(NotchLinkFiles, ReadersRejectTheWholeFile) {
  std::string good = slurp(GOLDEN / "settings.json");
  // Works on a copy, so each case differs from the good file in one place. The searched text must
  // occur in the golden file, because replace throws when find has found nothing.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string name, text;
  };
  // One fault is enough to lose the whole file: nothing is filled in by default, and no part that
  // could be read is returned.
  for (const auto& c : {
           Case{"missing field", replaced("  \"sound\": true,\n", "")},
           Case{"mistyped field", replaced("\"sound\": true", "\"sound\": \"yes\"")},
           Case{"other version", replaced("\"version\": 1", "\"version\": 2")},
           Case{"unknown enum name", replaced("\"both\"", "\"pager\"")},
           Case{"trailing value", good + "{}"},
           Case{"not json", "version 1"},
       }) {
    EXPECT_FALSE(read_settings(c.text)) << c.name;
  }
  // The project has no `sessions` key. An empty list must be written out, as the golden file does
  // for its empty project.
  EXPECT_FALSE(read_sessions(R"({"version":1,"projects":[{"id":"p","name":"n","color":"#000000"}]})"));
  // Request ids are unsigned, so -1 is refused and does not wrap to a huge number.
  EXPECT_FALSE(read_hooks(R"({"version":1,"id":-1,"action":"install"})"));
  for (const char* text : {R"({"version":1,"id":3})", R"({"version":1,"id":3,"section":7})",
                           R"({"version":2,"id":3,"section":"agents"})"})
    EXPECT_FALSE(read_show_settings(text)) << text;
}

TEST(NotchLinkFiles, FacePathOnlyForPlainIds) {
  // The three look numbers are joined to the id with hyphens, so a new look gives a new file name.
  EXPECT_EQ(face_path("Ab-9_x", {1, 2, 3}), "faces/Ab-9_x-1-2-3.png");
  // The id becomes part of a file path, so it is held to ASCII letters, digits, hyphen and
  // underscore. A separator or a dot could lead out of the faces folder, and an empty id would
  // name no session.
  for (std::string_view bad : {"", "../x", "a/b", "a.b", "a b", "é"}) EXPECT_EQ(face_path(bad, {}), std::nullopt) << bad;
}

// ---- requests ---------------------------------------------------------------

TEST(NotchLinkRequests, GoldenRequestsReadAndWriteBack) {
  struct Case {
    std::string file;
    PemmaRequest request;
  };
  // Each request is parsed and written back from the same bytes. The text of the send keeps its
  // leading blanks, its line break and its final blank, so neither direction may trim it.
  std::vector<Case> cases = {
      {"request_open.json", Open{"s-1", "", true}},
      {"request_send.json", Send{"s-1", "  run the tests\nplease ", "5D0E6C1A-4B7E-4C55-9A0B-2F1C3D4E5F60"}},
      {"request_hooks_status.json", HooksStatus{false, "could not write ~/.claude/settings.json"}},
      {"request_open_settings.json", OpenSettings{"notch"}},
      {"request_open_project.json", OpenProject{"p-api"}},
      {"request_new_session.json", NewSession{"p-api"}},
  };
  for (const auto& c : cases) {
    std::string bytes = slurp(GOLDEN / c.file);
    EXPECT_EQ(parse_request(bytes), c.request) << c.file;
    EXPECT_EQ(write_request(c.request), bytes) << c.file;
  }
}

TEST(NotchLinkRequests, ParseFollowsTheRules) {
  std::string max_text(SEND_TEXT_LIMIT, 'a');
  // One byte more than the limit, so that the pair shows the limit itself is still allowed.
  std::string long_text = max_text + "a";
  std::string spaces(9000, ' ');
  // The text goes in without JSON escaping, so callers must pass characters that need none. The
  // flag decides whether the object ends with an id or closes right after the text.
  auto send = [](const std::string& text, bool id) {
    std::string s = R"({"kind":"send","session":"s","text":")" + text + "\"";
    return s + (id ? R"(,"id":"I"})" : "}");
  };
  struct Case {
    std::string name, bytes;
    // There are three outcomes: a parsed request, a RefusedSend that carries the id and a reason,
    // and nullopt when there is nothing to act on.
    std::optional<PemmaRequest> want;
  };
  // A send that is too long or blank is refused by name only if it has an id to answer to; without
  // one, the long send gives nullopt. Blankness is tested before length, so 9000 spaces are Empty
  // and not TooLong, and a wide Unicode space counts as blank. An id of the wrong type is treated
  // as absent, and so is a cwd, but a kind or project of the wrong type rejects the request.
  std::vector<Case> cases = {
      {"no kind is open", R"({"session":"s"})", Open{"s", ""}},
      {"open without session", R"({"kind":"open","cwd":"/x"})", std::nullopt},
      {"cwd not a string is empty", R"({"session":"s","cwd":3})", Open{"s", ""}},
      {"kind not a string", R"({"kind":1,"session":"s"})", std::nullopt},
      {"unknown kind", R"({"kind":"Open","session":"s"})", std::nullopt},
      {"exactly 8192 bytes", send(max_text, true), Send{"s", max_text, "I"}},
      {"8193 bytes with id", send(long_text, true), RefusedSend{"I", SendRefusal::TooLong}},
      {"8193 bytes without id", send(long_text, false), std::nullopt},
      {"9000 spaces is empty", send(spaces, true), RefusedSend{"I", SendRefusal::Empty}},
      {"unicode space is empty", send("\u3000 ", true), RefusedSend{"I", SendRefusal::Empty}},
      {"spaces kept", send("  hi  ", false), Send{"s", "  hi  ", std::nullopt}},
      {"id not a string", R"({"kind":"send","session":"s","text":"x","id":5})", Send{"s", "x", std::nullopt}},
      {"send without text", R"({"kind":"send","session":"s"})", std::nullopt},
      {"hooks error null", R"({"kind":"hooks_status","installed":true,"error":null})", HooksStatus{true, {}}},
      {"hooks error absent", R"({"kind":"hooks_status","installed":true})", HooksStatus{true, {}}},
      {"hooks error a number", R"({"kind":"hooks_status","installed":true,"error":3})", std::nullopt},
      {"hooks installed a string", R"({"kind":"hooks_status","installed":"yes"})", std::nullopt},
      {"section any text", R"({"kind":"open_settings","section":"other"})", OpenSettings{"other"}},
      {"project not a string", R"({"kind":"new_session","project":1})", std::nullopt},
      {"extra keys ignored", R"({"kind":"open_project","project":"p","x":[1]})", OpenProject{"p"}},
      {"white space after", "{\"session\":\"s\"} \t\r\n", Open{"s", ""}},
      {"second object after", R"({"session":"s"}{})", std::nullopt},
      {"not an object", R"(["session"])", std::nullopt},
      {"invalid json", R"({"session":)", std::nullopt},
      {"deep nesting", R"({"session":"s","x":)" + std::string(100000, '['), std::nullopt},
  };
  // The last row opens 100000 arrays without closing them. The parser must come back with a
  // refusal and not use up the stack by recursing into each one.
  for (const auto& c : cases) EXPECT_EQ(parse_request(c.bytes), c.want) << c.name;
}

TEST(NotchLinkRequests, CutErrorAt300Characters) {
  std::string exact;
  // Each é takes two bytes in UTF-8, so these 300 characters are 600 bytes long. The uncut result
  // proves that the limit counts characters and not bytes.
  for (int i = 0; i < 300; ++i) exact += "é";
  EXPECT_EQ(cut_error(exact), exact);
  // The 301st character is dropped and an ellipsis put in its place, so a cut text is 301
  // characters long with the mark.
  EXPECT_EQ(cut_error(exact + "x"), exact + "…");
  EXPECT_EQ(cut_error(""), "");
}

TEST(NotchLinkRequests, FileNameOrdersByTimeThenCounter) {
  // The time is padded to 16 digits and the counter to six. Only the last six digits of the
  // counter are used, so 1000042 becomes 000042.
  EXPECT_EQ(request_file_name(1765970000123ull, 1000042, "open-project", "5D0E6C1A-4B7E-4C55-9A0B-2F1C3D4E5F60"),
            "0001765970000123-000042-open-project-5D0E6C1A-4B7E-4C55-9A0B-2F1C3D4E5F60.json");
  // Names are compared as text, where "10" would sort before "9". The padding makes them 000009
  // and 000010, which keeps the order of the counter.
  EXPECT_LT(request_file_name(5, 9, "send", "U"), request_file_name(5, 10, "send", "U"));
  // The kind in a file name can be shorter than the kind in the JSON: hooks_status requests are
  // named "hooks", and open_settings requests "settings".
  EXPECT_EQ(request_name_kind(HooksStatus{}), "hooks");
  EXPECT_EQ(request_name_kind(OpenSettings{}), "settings");
}

TEST(NotchLinkRequests, UnsafeTextGate) {
  struct Case {
    std::string text;
    bool unsafe;
  };
  // A slash or an exclamation mark counts when it is the first character after any leading blanks,
  // so "  /compact" is caught and "a /path is fine" is not. Of the control characters, tab and
  // line feed pass, while escape, carriage return and delete do not.
  for (const auto& c : {Case{"run the tests", false}, Case{"tab\tand\nline", false}, Case{"  /compact", true},
                        Case{"!rm -rf /", true}, Case{"a /path is fine", false}, Case{"esc \x1b[201~ out", true},
                        Case{"cr\r", true}, Case{"del\x7f", true}})
    EXPECT_EQ(unsafe_text(c.text), c.unsafe) << c.text;
}

TEST(NotchLinkRequests, MatchingSession) {
  auto make = [](std::string id, std::string cwd, std::optional<std::string> agent_id, bool hidden) {
    tarnwick_core::model::Session s;
    s.id = std::move(id);
    s.cwd = std::move(cwd);
    s.agent_session_id = std::move(agent_id);
    s.hidden = hidden;
    return s;
  };
  // Sessions a and b share a folder, and c has one of its own. The agent id of b is empty and that
  // of c is missing, which are two separate cases for the matcher.
  std::vector<tarnwick_core::model::Session> two = {make("a", "/w/x", "conv-1", false), make("b", "/w/x", "", false),
                                                     make("c", "/w/y", std::nullopt, false)};
  struct Case {
    std::string name, session, cwd;
    std::optional<std::string> want;
  };
  // The steps go from strict to loose: an exact id, then an agent id found inside the given text,
  // then the folder without its trailing separators. The first row shows the id winning over a
  // folder that points to c. An empty agent id is contained in any text, so without a check b
  // would match each request that gets that far.
  for (const auto& c : {
           Case{"exact id", "b", "/w/y", "b"},
           Case{"agent id contained", "task conv-1 x", "", "a"},
           Case{"empty agent id never matches", "", "/w/y//", "c"},
           Case{"shared folder gives none", "", "/w/x", std::nullopt},
           Case{"trailing separator", "zz", "/w/y/", "c"},
           Case{"nothing", "zz", "", std::nullopt},
           Case{"id compared exactly", "A", "", std::nullopt},
       }) {
    auto found = matching_session(two, c.session, c.cwd);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.want) << c.name;
  }
  // The folder was ambiguous with two visible sessions in it. A hidden one is not counted, so a is
  // now the single match.
  two[1].hidden = true;
  EXPECT_EQ(matching_session(two, "", "/w/x")->id, "a");
}

TEST(NotchLinkRequests, AlertsTheNotchShowsAreLeftToIt) {
  std::vector<std::string> alerting = {"b", "a", "c"};
  std::set<std::string> shown = {"a", "c"};
  // Alerts in the shown set are left out and the others keep the order they came in. With the flag
  // set, or with nothing shown, the list comes back whole.
  EXPECT_EQ(macos_alert_ids(alerting, shown, false), (std::vector<std::string>{"b"}));
  EXPECT_EQ(macos_alert_ids(alerting, shown, true), alerting);
  EXPECT_EQ(macos_alert_ids(alerting, {}, false), alerting);
}

// ---- files -------------------------------------------------------------------

TEST(NotchLinkDisk, WriteAtomicReplacesWholeAndRefusesALinkedTemp) {
  TempDir dir;
  // Neither level exists yet, so one call has to make both, and the parent must get the private
  // mode as well as the last folder.
  ASSERT_TRUE(make_private_folder(dir.path / "feed" / "marks"));
  struct stat st {};
  for (const char* made : {"feed", "feed/marks"}) {
    ASSERT_EQ(::stat((dir.path / made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // A folder that was there keeps its mode: the state folder the user chose.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0751), 0);
  ASSERT_EQ(::chmod((dir.path / "feed").c_str(), 0750), 0);
  ASSERT_TRUE(make_private_folder(dir.path));
  ASSERT_TRUE(make_private_folder(dir.path / "feed" / "faces"));
  for (auto [folder, mode] : {std::pair{"", 0751u}, std::pair{"feed", 0750u}, std::pair{"feed/faces", 0700u}}) {
    ASSERT_EQ(::stat((dir.path / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << folder;
  }
  ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir.path / "feed").c_str(), 0700), 0);

  // The name may contain a subfolder of the base. The second write goes to an existing file and
  // must leave only the new contents.
  ASSERT_TRUE(write_atomic(dir.path / "feed", "marks/working.png", "one"));
  ASSERT_TRUE(write_atomic(dir.path / "feed", "marks/working.png", "two"));
  EXPECT_EQ(slurp(dir.path / "feed/marks/working.png"), "two");
  // The temporary file is the target name with .tmp added, in the same folder, and the rename onto
  // the target must use it up.
  EXPECT_FALSE(fs::exists(dir.path / "feed/marks/working.png.tmp"));

  // A link planted at the temporary name is not followed.
  std::ofstream(dir.path / "victim") << "keep";
  fs::create_symlink(dir.path / "victim", dir.path / "feed/settings.json.tmp");
  // The write must fail outright. Following the link would have put the new text into the victim
  // file, which is read next.
  EXPECT_FALSE(write_atomic(dir.path / "feed", "settings.json", "x"));
  EXPECT_EQ(slurp(dir.path / "victim"), "keep");
}

TEST(NotchLinkDisk, ReadRegularTakesOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  // One file is exactly as large as the limit and the next is a single byte larger, which fixes
  // the limit as inclusive.
  std::ofstream(dir.path / "exact.json") << std::string(REQUEST_SIZE_LIMIT, ' ');
  std::ofstream(dir.path / "over.json") << std::string(REQUEST_SIZE_LIMIT + 1, ' ');
  // Opening a pipe for reading normally waits for a writer, and none comes here. The reader must
  // turn it down without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((dir.path / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir.path / "dir.json");
  // The link points to a file that is accepted under its own name, so its refusal can only come
  // from its being a link.
  fs::create_symlink(dir.path / "exact.json", dir.path / "link.json");

  EXPECT_EQ(read_regular(dir.path / "exact.json", REQUEST_SIZE_LIMIT).value().size(), REQUEST_SIZE_LIMIT);
  for (const char* bad : {"over.json", "fifo.json", "dir.json", "link.json", "missing.json"})
    EXPECT_FALSE(read_regular(dir.path / bad, REQUEST_SIZE_LIMIT)) << bad;
}

// ---- the link's proof -------------------------------------------------------

TEST(NotchLinkProof, OnlyTheRightTagLineForTheNameUnderTheKeyPasses) {
  LinkKey key = platform::sha256::random_key(), other = platform::sha256::random_key();
  const std::string json = write_settings(FeedSettings{});
  const std::string file = signed_bytes(key, "settings.json", json);
  // Signing only appends: the body stays in front unchanged, and the tag line adds a fixed number
  // of bytes.
  ASSERT_EQ(file.size(), json.size() + TAG_LINE);
  EXPECT_TRUE(file.starts_with(json)) << "the JSON itself is as the writer gives it";
  EXPECT_EQ(verified(key, "settings.json", file), json);
  EXPECT_EQ(unsigned_part(file), json);
  // Text without a tag line comes back whole. This function only strips the line and does not
  // check it, so a caller who needs proof must use verified().
  EXPECT_EQ(unsigned_part(json), json);

  std::string flipped = file;
  // Flips the lowest bit of one byte in the JSON body, leaving the length and the tag line as they
  // were.
  flipped[10] ^= 1;
  std::string bad_tag = file;
  // Swaps the last tag character for another digit, chosen so that it always differs from the one
  // that was there.
  bad_tag.back() = bad_tag.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string name, bytes;
    const LinkKey* key;
  };
  // The key, the name and the body are each changed alone, since the tag has to depend on all
  // three. The tag line must also be the very end of the file, so even one line feed after it
  // fails.
  for (const auto& c : {
           Case{"no tag line", "settings.json", json, &key},
           Case{"another key", "settings.json", file, &other},
           Case{"another name", "sessions.json", file, &key},
           Case{"a changed byte", "settings.json", flipped, &key},
           Case{"a wrong tag", "settings.json", bad_tag, &key},
           Case{"a tag line with a line feed after it", "settings.json", file + "\n", &key},
           Case{"only a tag line", "settings.json", file.substr(json.size()), &key},
           Case{"empty", "settings.json", "", &key},
       })
    EXPECT_FALSE(verified(*c.key, c.name, c.bytes)) << c.what;
  // The result holds an empty string, which is not the same as holding nothing. A signed empty
  // body passes, while the empty file in the table fails for lack of a tag line.
  EXPECT_TRUE(verified(key, "x.json", signed_bytes(key, "x.json", ""))) << "an empty body";
}

TEST(NotchLinkProof, WriteSignedTagsTheFileByItsOwnName) {
  TempDir dir;
  LinkKey key = platform::sha256::random_key();
  ASSERT_TRUE(write_signed(key, dir.path, "sends.json", "{}"));
  // The bytes are checked under the bare file name without its folder, so a reader must pass that
  // same name to verified().
  EXPECT_EQ(verified(key, "sends.json", slurp(dir.path / "sends.json")), "{}");
}

TEST(NotchLinkProof, RemovingAReadFileNeverTakesTheNewerOneThatReplacedIt) {
  TempDir dir;
  fs::path file = dir.path / "settings.json";
  std::ofstream(file) << "planted";
  // The result carries more than the bytes: it is handed back to remove_read_file, which uses it
  // to tell whether the path still leads to the file that was read.
  auto read = read_regular_file(file, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "planted");
  EXPECT_TRUE(remove_read_file(file, *read));
  EXPECT_FALSE(fs::exists(file));

  // A writer renamed a good file over the planted one after it was read.
  std::ofstream(file) << "planted";
  read = read_regular_file(file, 100);
  ASSERT_TRUE(read);
  std::ofstream(dir.path / "settings.json.tmp") << "good";
  // The rename puts a different file at the same path, while the earlier result still describes
  // the old one.
  fs::rename(dir.path / "settings.json.tmp", file);
  // The call reports success although the new file stays: the file that was read is gone from this
  // path already, which is what the caller asked for.
  EXPECT_TRUE(remove_read_file(file, *read));
  EXPECT_EQ(slurp(file), "good");
  // Only settings.json may be left, so a helper that moves the file away to inspect it must put it
  // back and clean up its own name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "nothing left aside";
}

TEST(NotchLinkProof, ShellsInAPane) {
  struct Case {
    const char* command;
    const char* login;
    bool shell;
  };
  // A folder in front of the name and a leading hyphen, as login shells have, are removed before
  // the comparison. A name that is on no common list still counts if it matches the user's login
  // shell, as "myshell" does, and a blank command counts as a shell. The whole name must match, so
  // "bashful" does not pass for bash.
  for (const auto& c : {
           Case{"bash", "/bin/bash", true}, Case{"-bash", "", true}, Case{"zsh", "/bin/bash", true},
           Case{"sh", "", true}, Case{"fish", "", true}, Case{"/usr/bin/dash", "", true},
           Case{"myshell", "/opt/bin/myshell", true}, Case{"", "", true}, Case{"  ", "", true},
           Case{"claude", "/bin/bash", false}, Case{"node", "/bin/zsh", false}, Case{"codex", "", false},
           Case{"cat", "", false}, Case{"bashful", "/bin/bash", false},
       })
    EXPECT_EQ(shell_in_pane(c.command, c.login), c.shell) << c.command << " with " << c.login;
}

}  // namespace
