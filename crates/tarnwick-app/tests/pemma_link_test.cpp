// The notch link on the desktop side with real parts: a stand-in child
// process started through `Pemma`, the inbox on disk (FIFOs, folders, odd
// names), the feed files, and a text from the notch typed into a real tmux
// pane through the Workspace's frame.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "workspace_fixture.hpp"
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_core/host/tmux.hpp>

// Last: Xlib's macros (Bool, None) would clash with the headers above.
#include "private_x.hpp"
#undef Bool
#undef None
#undef Status

namespace tarnwick::app::frame_test {
namespace {

namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A stand-in for pemma: it only waits to be killed.
fs::path stand_in(const fs::path& dir) {
  fs::path app = dir / "pemma";
  put(app, "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(app, fs::perms::owner_all);
  return app;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(PemmaApp, FoundByVariableThenBesideTarnwick) {
  tw_test::TempHome tmp;
  fs::path beside = tmp.path() / "bin";
  fs::create_directories(beside);
  fs::path chosen = stand_in(tmp.path());
  fs::create_symlink(chosen, tmp.path() / "link");
  EXPECT_EQ(pemma::find_app(nullptr, beside), std::nullopt);
  EXPECT_EQ(pemma::find_app(chosen.c_str(), beside), chosen);
  EXPECT_EQ(pemma::find_app((tmp.path() / "link").c_str(), beside), tmp.path() / "link");
  stand_in(beside);
  EXPECT_EQ(pemma::find_app(tmp.path().c_str(), beside), beside / "pemma");  // a folder is not the program
  EXPECT_EQ(pemma::find_app("", beside), beside / "pemma");
}

TEST(PemmaApp, ChildGetsTheLinkAndItsOwnGroupAndIsKilledOnStop) {
  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state";
  fs::create_directories(state / "pemma-inbox");
  put(state / "pemma-inbox" / "old.json", R"({"session":"x"})");
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::Es);
  auto pid = link.child();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::getpgid(*pid), *pid);
  EXPECT_FALSE(fs::exists(state / "pemma-inbox" / "old.json"));  // nothing of an earlier run is acted on
  struct stat st {};
  for (const char* f : {"", "pemma-feed", "pemma-inbox", "pemma-office"}) {
    ASSERT_EQ(::stat((state / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  // The shell script has exec'd sleep by the time its cmdline says so.
  fs::path proc = fs::path("/proc") / std::to_string(*pid);
  ASSERT_TRUE(eventually([&] { return slurp(proc / "cmdline").starts_with("sleep"); }));
  std::string env = slurp(proc / "environ");
  for (std::string want : {"TARNWICK_PID=" + std::to_string(::getpid()), "TARNWICK_PEMMA_FEED=" + (state / "pemma-feed").string(),
                           "TARNWICK_PEMMA_INBOX=" + (state / "pemma-inbox").string(),
                           "TARNWICK_PEMMA_OFFICE=" + (state / "pemma-office").string()})
    EXPECT_NE(env.find(want + '\0'), std::string::npos) << want;
  auto cmd = pemma::child_command("/x/pemma", pemma::link_folders(state), 7, tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"/x/pemma", "-AppleLanguages", "(es)"}));

  link.stop();
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
  EXPECT_FALSE(link.child());
}

// The real `pemma` of this build, started as the notch: its command line and
// environment, the feed taken into its defaults, its launch report of the
// relay received (and deleted) from the inbox, a new alert logged.
TEST(PemmaApp, TheRealPemmaTakesTheFeedAndReports) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_SKIP() << "no private X server";
  tw_test::TempHome tmp;
  for (auto [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                           {"XDG_STATE_HOME", "xstate"}, {"XDG_RUNTIME_DIR", ""}})
    ::setenv(name, (tmp.path() / sub).c_str(), 1);
  const fs::path golden = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-core/tests/data/notch_link";
  pemma::FeedUpdate update{*link::read_settings(slurp(golden / "settings.json")),
                           *link::read_sessions(slurp(golden / "sessions.json"))};
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(app, state, tarnwick_core::lang::Lang::Es);
  link.feed(update);
  auto pid = link.child();
  ASSERT_TRUE(pid);
  fs::path proc = fs::path("/proc") / std::to_string(*pid);
  using namespace std::string_view_literals;
  // Read once the child has exec'd (before, it is a copy of this process).
  const std::string want = app.string() + std::string("\0-AppleLanguages\0(es)\0"sv);
  EXPECT_TRUE(eventually([&] { return slurp(proc / "cmdline") == want; })) << slurp(proc / "cmdline");
  std::string env = slurp(proc / "environ");
  for (std::string want : {"TARNWICK_PID=" + std::to_string(::getpid()), "TARNWICK_PEMMA_FEED=" + (state / "pemma-feed").string(),
                           "TARNWICK_PEMMA_INBOX=" + (state / "pemma-inbox").string()})
    EXPECT_NE(env.find(want + '\0'), std::string::npos) << want;
  // The feed's settings land in Pemma's defaults file.
  const fs::path defaults = tmp.path() / "config" / "Pemma" / "defaults.json";
  EXPECT_TRUE(eventually([&] { return slurp(defaults).find("\"topRight\"") != std::string::npos; })) << slurp(defaults);
  // Its launch report arrives through the inbox, which the poller empties.
  std::optional<link::PemmaRequest> report;
  ASSERT_TRUE(eventually([&] { return (report = link.take_request()).has_value(); }));
  EXPECT_EQ(*report, link::PemmaRequest(link::HooksStatus{false, std::nullopt}));
  EXPECT_TRUE(fs::is_empty(state / "pemma-inbox"));
  // An alert raised after its start reaches its log.
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
  update.sessions.projects[0].sessions[0].alert_ms = now + 1000;
  link.feed(update);
  const fs::path log = tmp.path() / "xstate" / "Lumkin" / "lk.log";
  EXPECT_TRUE(eventually([&] { return slurp(log).find("[Tarnwick feed] needs you: s-1") != std::string::npos; }))
      << slurp(log);
  link.stop();
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
}

TEST(PemmaOffice, TheCropIsTwentyTwoBySevenInsideThePicture) {
  struct Case {
    const char* what;
    int w, h;
    double cx, cy;
    pemma::Crop want;
  };
  for (const auto& c : {
           Case{"a 40 x 14 tile floor: full width", 640, 224, 320, 112, {0, 10, 640, 204}},
           Case{"exactly 22:7 is not cropped", 660, 210, 330, 105, {0, 0, 660, 210}},
           Case{"wide, desks at the left edge", 1000, 100, 20, 50, {0, 0, 314, 100}},
           Case{"wide, desks at the right edge", 1000, 100, 990, 50, {686, 0, 314, 100}},
           Case{"one pixel", 1, 1, 0, 0, {0, 0, 1, 1}},
       })
    EXPECT_EQ(pemma::office_crop(c.w, c.h, c.cx, c.cy), c.want) << c.what;
  platform::window::png_io::Image image{3, 2, {}};
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(i);
  auto cropped = pemma::crop_picture(image, {1, 1, 2, 1});
  EXPECT_EQ(cropped.rgba, (std::vector<std::uint8_t>{16, 17, 18, 19, 20, 21, 22, 23}));
}

TEST(PemmaOffice, StraightAlpha) {
  std::vector<std::uint8_t> px = {10, 20, 30, 0, 10, 20, 30, 255, 64, 32, 0, 128, 200, 100, 1, 100, 1, 0, 0, 1};
  pemma::to_straight_alpha(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{10, 20, 30, 0, 10, 20, 30, 255, 128, 64, 0, 128, 255, 255, 3, 100, 255, 0,
                                           0, 1}));
}

TEST(PemmaOffice, TheMarkerAndThePicture) {
  tw_test::TempHome tmp;
  const auto now = fs::file_time_type::clock::now();
  fs::path marker = tmp.path() / "wanted";
  EXPECT_FALSE(pemma::office_wanted(marker, now)) << "no marker";
  put(marker, "");
  fs::last_write_time(marker, now - 1400ms);
  EXPECT_TRUE(pemma::office_wanted(marker, now));
  fs::last_write_time(marker, now - 1600ms);
  EXPECT_FALSE(pemma::office_wanted(marker, now));
  // The writer puts the newest picture in the office folder.
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  put(state / "pemma-office" / "wanted", "");
  // Touched as Pemma's preview touches it, however slow the poller's pass.
  EXPECT_TRUE(eventually([&] {
    fs::last_write_time(state / "pemma-office" / "wanted", fs::file_time_type::clock::now());
    return link.office_wanted();
  }));
  platform::window::png_io::Image picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  link.office(picture);
  fs::path png = state / "pemma-office" / "office.png";
  EXPECT_TRUE(eventually([&] { return fs::exists(png); }));
  auto bytes = slurp(png);
  auto decoded = platform::window::png_io::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, picture);
  link.stop();
}

TEST(PemmaInbox, OnePassInNameOrderDeletingEverythingListed) {
  tw_test::TempHome tmp;
  fs::path inbox = tmp.path() / "inbox";
  fs::create_directories(inbox);
  put(inbox / "0002-send.json", R"({"kind":"send","session":"s","text":"hi","id":"I"})");
  put(inbox / "0001-open.json", R"({"session":"s"})");
  put(inbox / "0003-bad.json", "not json");
  put(inbox / "0004-big.json", std::string(link::REQUEST_SIZE_LIMIT + 1, ' '));
  ASSERT_EQ(::mkfifo((inbox / "0005-fifo.json").c_str(), 0600), 0);
  fs::create_symlink(inbox / "0001-open.json", inbox / "0006-link.json");
  fs::create_directory(inbox / "0007-dir.json");
  for (const char* untouched : {"a.JSON", ".json", "x.json.tmp"}) put(inbox / untouched, R"({"session":"s"})");

  std::set<fs::path> undeletable;
  auto requests = pemma::inbox_pass(inbox, undeletable);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], link::PemmaRequest(link::Open{"s", ""}));
  EXPECT_EQ(requests[1], link::PemmaRequest(link::Send{"s", "hi", "I"}));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(inbox)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0007-dir.json", "a.JSON", ".json", "x.json.tmp"}));
  EXPECT_EQ(undeletable, (std::set<fs::path>{inbox / "0007-dir.json"}));
  EXPECT_TRUE(pemma::inbox_pass(inbox, undeletable).empty());
}

TEST(PemmaFeed, WritesOnlyTheFileThatChanged) {
  tw_test::TempHome tmp;
  fs::path feed = tmp.path() / "feed";
  std::string last_settings, last_sessions;
  pemma::FeedUpdate update;
  update.sessions.projects.push_back({"p", "api", "#60A5FA", {}});
  pemma::write_feed_files(feed, update, last_settings, last_sessions);
  EXPECT_EQ(slurp(feed / "settings.json"), link::write_settings(update.settings));
  EXPECT_EQ(slurp(feed / "sessions.json"), link::write_sessions(update.sessions));
  struct stat before {};
  ASSERT_EQ(::stat((feed / "settings.json").c_str(), &before), 0);
  update.sessions.projects[0].name = "api2";
  pemma::write_feed_files(feed, update, last_settings, last_sessions);
  struct stat after {};
  ASSERT_EQ(::stat((feed / "settings.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_NE(slurp(feed / "sessions.json").find("api2"), std::string::npos);
}

TEST(PemmaHooks, IdsGrowWithinOneMillisecondAndAFailureConsumesNone) {
  tw_test::TempHome tmp;
  fs::path feed = tmp.path() / "feed";
  auto first = pemma::request_hooks(feed, link::HooksAction::Install, 0);
  ASSERT_TRUE(first) << first.error();
  auto second = pemma::request_hooks(feed, link::HooksAction::Uninstall, *first);
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  EXPECT_EQ(link::read_hooks(slurp(feed / "hooks.json")), (link::HooksRequest{1, *second, link::HooksAction::Uninstall}));
  // Ahead of the clock, the next id is still one more.
  std::uint64_t far = *second + 1'000'000'000;
  EXPECT_EQ(pemma::request_hooks(feed, link::HooksAction::Install, far), far + 1);
  put(tmp.path() / "file", "");
  auto failed = pemma::request_hooks(tmp.path() / "file" / "feed", link::HooksAction::Install, 5);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write " + (tmp.path() / "file/feed/hooks.json").string() + ": "));
}

TEST(PemmaSends, TheFileKeepsTheNewestTwentyOldestFirst) {
  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  for (int i = 1; i <= 21; ++i) link.report({std::to_string(i), true, std::nullopt});
  fs::path sends = state / "pemma-feed" / "sends.json";
  ASSERT_TRUE(eventually([&] {
    auto read = link::read_sends(slurp(sends));
    return read && read->results.size() == 20 && read->results.back().id == "21";
  }));
  EXPECT_EQ(link::read_sends(slurp(sends))->results.front().id, "2");
  link.stop();
}

TEST(PemmaFeed, ProjectsAndSessionsInSidebarOrder) {
  using tarnwick_core::model::Project;
  auto session = [](std::string id, std::string project, std::string updated, bool pinned = false) {
    Session s;
    s.id = std::move(id);
    s.project_id = std::move(project);
    s.updated_at = std::move(updated);
    s.pinned = pinned;
    return s;
  };
  tarnwick_core::store::Store store;
  Project first, hidden, second;
  first.id = "p1";
  hidden.id = "ph";
  hidden.hidden = true;
  second.id = "p2";
  store.state.projects = {first, hidden, second};
  // In p1: saved order B, A; N is new (above the saved ones), P pinned on
  // top, T a terminal on A's worktree (under A), X hidden.
  Session a = session("A", "p1", "2025-01-01"), t = session("T", "p1", "2025-01-05");
  a.worktree = tarnwick_core::model::Worktree{"/w/a", "a"};
  t.agent = Agent::Shell;
  t.worktree = tarnwick_core::model::Worktree{"/w/a", "a"};
  Session x = session("X", "p1", "2025-01-09");
  x.hidden = true;
  store.state.sessions = {a, session("B", "p1", "2025-01-01"), t, session("N", "p1", "2025-01-03"), x,
                          session("P", "p1", "2025-01-01", true), session("C", "p2", "2025-01-01"),
                          session("H", "ph", "2025-01-01")};
  store.state.projects[0].session_order = {"B", "A", "T"};
  auto feed = pemma::build_feed(store, {}, {}, {{"N", 1765970000123}}, tarnwick_core::lang::Lang::En);
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& p : feed.sessions.projects) {
    got.push_back({p.id, {}});
    for (const auto& s : p.sessions) got.back().second.push_back(s.id);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                     {"p1", {"P", "N", "B", "A", "T"}}, {"p2", {"C"}}}));
  EXPECT_EQ(feed.sessions.projects[0].sessions[1].alert_ms, 1765970000123u);
  EXPECT_EQ(feed.sessions.projects[0].sessions[0].alert_ms, std::nullopt);
}

TEST(PemmaSend, RefusedOnTheFrameInOrder) {
  Session s;
  s.tmux_name = "tarnwick-aaaaaaaa";
  struct Case {
    std::string name;
    Agent agent;
    std::string tmux, text;
    std::optional<Status> status;
    std::optional<link::SendRefusal> want;
  };
  for (const auto& c : {
           Case{"shell even when running", Agent::Shell, "tarnwick-a", "hi", Status::Active, link::SendRefusal::Shell},
           Case{"command", Agent::ClaudeCode, "tarnwick-a", " /compact", Status::Active, link::SendRefusal::Unsafe},
           Case{"escape", Agent::ClaudeCode, "tarnwick-a", "a\x1b[201~b", std::nullopt, link::SendRefusal::Unsafe},
           Case{"not our pane", Agent::ClaudeCode, "other", "hi", Status::Active, link::SendRefusal::NoTerminal},
           Case{"resumable", Agent::ClaudeCode, "tarnwick-a", "hi", Status::Resumable, link::SendRefusal::Stopped},
           Case{"never reported goes", Agent::ClaudeCode, "tarnwick-a", "hi", std::nullopt, std::nullopt},
           Case{"running goes", Agent::Codex, "tarnwick-a", "hi", Status::Active, std::nullopt},
       }) {
    s.agent = c.agent;
    s.tmux_name = c.tmux;
    EXPECT_EQ(pemma::send_refusal(s, c.text, c.status), c.want) << c.name;
  }
}

// The whole road through the frame: the child started by the notch setting,
// the feed written, a send request from the inbox typed into session A's
// real tmux pane and answered in sends.json, a click selecting session B.
class PemmaFrame : public WorkspaceFrame {};

TEST_F(PemmaFrame, FeedsTheNotchAndCarriesOutItsRequests) {
  // Session A's pane exists before the first status poll sees it.
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "120", "-y", "20", "cat"}));
  auto* notch = new pemma::PemmaNotch(stand_in(tmp_.path()));
  ws_->pemma.link.reset(notch);
  frame();
  ASSERT_TRUE(notch->pemma().child());
  fs::path feed = state_dir() / "pemma-feed", inbox = state_dir() / "pemma-inbox";
  ASSERT_TRUE(eventually([&] { return fs::exists(feed / "sessions.json"); }));
  auto sessions = link::read_sessions(slurp(feed / "sessions.json"));
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->projects.size(), 1u);
  EXPECT_EQ(sessions->projects[0].sessions.size(), 2u);
  EXPECT_EQ(sessions->projects[0].sessions[0].face, *link::face_path(A, pemma::session_look(A)));
  // The desktop notifications leave these sessions to the running notch.
  ASSERT_TRUE(ws_->supervision.alerts.notch_feed);
  EXPECT_EQ(ws_->supervision.alerts.notch_feed(), (std::set<std::string>{A, B}));
  EXPECT_TRUE(fs::exists(feed / "marks" / "needs_you.png"));
  EXPECT_TRUE(eventually([&] { return fs::exists(feed / sessions->projects[0].sessions[0].face); }));

  put(inbox / "0001-send.json", R"({"kind":"send","session":")" + std::string(A) + R"(","text":"hello from the notch","id":"S1"})");
  put(inbox / "0002-send.json", R"({"kind":"send","session":"nobody","text":"x","id":"S2"})");
  put(inbox / "0003-send.json", R"({"kind":"send","session":")" + std::string(A) + R"(","text":"!rm","id":"S3"})");
  ASSERT_TRUE(until([&] {
    auto sends = link::read_sends(slurp(feed / "sends.json"));
    return sends && sends->results.size() == 3;
  }));
  auto sends = *link::read_sends(slurp(feed / "sends.json"));
  std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>> got;
  for (const auto& r : sends.results) got.insert({r.id, r.ok, r.reason});
  EXPECT_EQ(got, (std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>>{
                     {"S1", true, std::nullopt},
                     {"S2", false, link::SendRefusal::NoSession},
                     {"S3", false, link::SendRefusal::Unsafe}}));
  auto pane = tarnwick_core::tmux::capture_pane(name);
  ASSERT_TRUE(pane);
  EXPECT_NE(pane->find("hello from the notch"), std::string::npos) << *pane;

  put(inbox / "0004-open.json", R"({"session":")" + std::string(B) + R"("})");
  ASSERT_TRUE(until([&] { return ws_->selected_id == B; }));
  put(inbox / "0005-hooks.json", R"({"kind":"hooks_status","installed":true})");
  ASSERT_TRUE(until([&] { return notch->hooks_status() == link::HooksStatus{true, std::nullopt}; }));

  // A stopped notch holds no hook status: the Notch page says so until a
  // started one reports again.
  ws_->store.state.settings.notch = false;
  auto pid = notch->pemma().child();
  frame();
  EXPECT_FALSE(notch->pemma().started());
  EXPECT_FALSE(notch->hooks_status());
  EXPECT_TRUE(ws_->supervision.alerts.notch_feed().empty());
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
