// The notch link on the desktop side with real parts: a stand-in child
// process started through `Pemma`, the inbox on disk (FIFOs, folders, odd
// names), the feed files, and a text from the notch typed into a real tmux
// pane through the Workspace's frame.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "workspace_fixture.hpp"
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/office/office.hpp>
#include <tarnwick_core/settings/settings.hpp>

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

// A stand-in for pemma: it keeps the link key it was handed on standard
// input in "<dir>/key" and waits to be killed.
fs::path stand_in(const fs::path& dir) {
  fs::path app = dir / "pemma";
  put(app, "#!/bin/sh\ncat > '" + (dir / "key").string() + ".part' && mv '" + (dir / "key").string() + ".part' '" +
               (dir / "key").string() + "'\nexec sleep 600\n");
  fs::permissions(app, fs::perms::owner_all);
  return app;
}

// A request file as the notch writes it: signed with the link's key under its own name.
void put_request(const fs::path& inbox, const std::string& name, std::string_view json, const link::LinkKey& key) {
  put(inbox / name, link::signed_bytes(key, name, json));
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
  struct stat st {};
  std::map<std::string, mode_t> before;
  for (const char* f : {"", "pemma-inbox"}) {
    ASSERT_EQ(::stat((state / f).c_str(), &st), 0);
    before[f] = st.st_mode & 0777;
  }
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::Es);
  // The launcher starts the child; the start itself returned at once.
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = link.child()).has_value(); }));
  EXPECT_EQ(::getpgid(*pid), *pid);
  EXPECT_FALSE(fs::exists(state / "pemma-inbox" / "old.json"));  // nothing of an earlier run is acted on
  // The folders the start makes are private; those the user had keep their mode.
  for (const char* f : {"", "pemma-feed", "pemma-inbox", "pemma-office"}) {
    ASSERT_EQ(::stat((state / f).c_str(), &st), 0);
    const auto had = before.find(f);
    EXPECT_EQ(st.st_mode & 0777, had == before.end() ? 0700u : had->second) << f;
  }
  // The shell script has exec'd sleep by the time its cmdline says so.
  fs::path proc = fs::path("/proc") / std::to_string(*pid);
  ASSERT_TRUE(eventually([&] { return slurp(proc / "cmdline").starts_with("sleep"); }));
  std::string env = slurp(proc / "environ");
  for (std::string want : {"TARNWICK_PID=" + std::to_string(::getpid()), "TARNWICK_PEMMA_FEED=" + (state / "pemma-feed").string(),
                           "TARNWICK_PEMMA_INBOX=" + (state / "pemma-inbox").string(),
                           "TARNWICK_PEMMA_OFFICE=" + (state / "pemma-office").string()})
    EXPECT_NE(env.find(want + '\0'), std::string::npos) << want;
  // The link key came on standard input, and is in no environment.
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "key"); }));
  const auto key = link.key();
  ASSERT_TRUE(key);
  const std::string handed = slurp(tmp.path() / "key");
  EXPECT_EQ(handed, std::string(reinterpret_cast<const char*>(key->data()), key->size()));
  EXPECT_EQ(env.find(handed), std::string::npos);
  std::string hex;
  for (unsigned char b : *key) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(env.find(hex), std::string::npos);
  auto cmd = pemma::child_command("/x/pemma", pemma::link_folders(state), 7, tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"/x/pemma", "-AppleLanguages", "(es)"}));

  link.stop();
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
  EXPECT_FALSE(link.child());
}

// Pemma's home, config, data, state and runtime folders in `tmp`.
void pemmaHomeIn(const tw_test::TempHome& tmp) {
  for (auto [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                           {"XDG_STATE_HOME", "xstate"}, {"XDG_RUNTIME_DIR", ""}})
    ::setenv(name, (tmp.path() / sub).c_str(), 1);
}

// The real `pemma` of this build, started as the notch: its command line and
// environment, the feed taken into its defaults, its launch report of the
// relay received (and deleted) from the inbox, a new alert logged.
TEST(PemmaApp, TheRealPemmaTakesTheFeedAndReports) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  tw_test::TempHome tmp;
  pemmaHomeIn(tmp);
  const fs::path golden = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-core/tests/data/notch_link";
  pemma::FeedUpdate update{*link::read_settings(slurp(golden / "settings.json")),
                           *link::read_sessions(slurp(golden / "sessions.json"))};
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(app, state, tarnwick_core::lang::Lang::Es);
  link.feed(update);
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = link.child()).has_value(); }));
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
           Case{"a 40 x 10 tile floor: full height", 640, 160, 320, 80, {69, 0, 503, 160}},
           Case{"a 20 x 20 tile floor", 320, 320, 160, 160, {0, 109, 320, 102}},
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

// Opaque runs are passed over whole: a translucent pixel inside a run, at a
// run's edges or in the tail past the last whole run is still made straight,
// and the crop made straight row by row equals the crop then the pass.
TEST(PemmaOffice, StraightAlphaFindsTheTranslucentPixelsOfAnOpaquePicture) {
  for (std::size_t at : {std::size_t(0), std::size_t(15), std::size_t(16), std::size_t(17), std::size_t(31),
                         std::size_t(32), std::size_t(36)}) {
    std::vector<std::uint8_t> px;
    for (std::size_t i = 0; i < 37; ++i) px.insert(px.end(), {10, 20, 30, 255});
    px[at * 4 + 0] = 64, px[at * 4 + 1] = 32, px[at * 4 + 3] = 128;
    pemma::to_straight_alpha(px);
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + std::ptrdiff_t(at * 4), px.begin() + std::ptrdiff_t(at * 4 + 4)),
              (std::vector<std::uint8_t>{128, 64, 60, 128}))
        << "pixel " << at;
    EXPECT_EQ(px[(at == 0 ? 1 : 0) * 4], 10) << "opaque pixels stay";
  }
  platform::window::png_io::Image image{20, 3, {}};
  for (std::size_t i = 0; i < 60; ++i) image.rgba.insert(image.rgba.end(), {std::uint8_t(i), 8, 4, std::uint8_t(i % 7 ? 255 : 64)});
  const pemma::Crop crop{1, 1, 18, 2};
  auto expected = pemma::crop_picture(image, crop);
  pemma::to_straight_alpha(expected.rgba);
  const auto straight = pemma::crop_straight(image.rgba.data(), image.width, crop);
  EXPECT_EQ(straight.width, 18u);
  EXPECT_EQ(straight.height, 2u);
  EXPECT_EQ(straight.rgba, expected.rgba);
}

// A marker kept fresh by any program makes at most one picture a second,
// however fast the frames come.
TEST(PemmaOffice, PicturesForAFreshMarkerComeAtMostOnceASecond) {
  for (const double frame : {1.0 / 240, 1.0 / 60, 0.25, 0.7}) {
    double last = -1e300;
    int pictures = 0;
    for (double now = 0; now < 10.0; now += frame)
      if (pemma::office_picture_due(now, last)) {
        last = now;
        ++pictures;
      }
    EXPECT_LE(pictures, 10) << "frames every " << frame << " s";
    EXPECT_GE(pictures, 7) << "frames every " << frame << " s";
  }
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
  // After the clock stepped back the marker lies ahead: fresh only within
  // the same 1.5 s.
  fs::last_write_time(marker, now + 1400ms);
  EXPECT_TRUE(pemma::office_wanted(marker, now));
  fs::last_write_time(marker, now + 1h);
  EXPECT_FALSE(pemma::office_wanted(marker, now)) << "a marker from the future";
  // The writer puts the newest picture in the office folder.
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  ASSERT_TRUE(eventually([&] { return link.child().has_value(); }));  // the launcher has emptied the folder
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
  const link::LinkKey key = platform::sha256::random_key();
  put_request(inbox, "0002-send.json", R"({"kind":"send","session":"s","text":"hi","id":"I"})", key);
  put_request(inbox, "0001-open.json", R"({"session":"s"})", key);
  put_request(inbox, "0003-bad.json", "not json", key);
  put(inbox / "0004-big.json", std::string(link::REQUEST_SIZE_LIMIT + 1, ' '));
  ASSERT_EQ(::mkfifo((inbox / "0005-fifo.json").c_str(), 0600), 0);
  fs::create_symlink(inbox / "0001-open.json", inbox / "0006-link.json");
  fs::create_directory(inbox / "0007-dir.json");
  for (const char* untouched : {"a.JSON", ".json", "x.json.tmp"}) put(inbox / untouched, R"({"session":"s"})");

  pemma::InboxMemory memory;
  auto requests = pemma::inbox_pass(inbox, key, memory);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], link::PemmaRequest(link::Open{"s", ""}));
  EXPECT_EQ(requests[1], link::PemmaRequest(link::Send{"s", "hi", "I"}));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(inbox)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0007-dir.json", "a.JSON", ".json", "x.json.tmp"}));
  EXPECT_EQ(memory.undeletable, (std::set<fs::path>{inbox / "0007-dir.json"}));
  EXPECT_TRUE(pemma::inbox_pass(inbox, key, memory).empty());
}

// The names taken are kept for an hour only, so a long run's memory stays
// bounded; a copy of a forgotten request is still refused, as its name
// sorts below the newest one forgotten.
TEST(PemmaInbox, TakenNamesAreKeptForAnHour) {
  tw_test::TempHome tmp;
  fs::path inbox = tmp.path() / "inbox";
  fs::create_directories(inbox);
  const link::LinkKey key = platform::sha256::random_key();
  const auto start = std::chrono::steady_clock::now();
  const auto name = [](std::uint64_t ms, const char* id) { return link::request_file_name(ms, 0, "open", id); };
  pemma::InboxMemory memory;
  const auto pass = [&](std::chrono::minutes at) {
    std::vector<std::string> opened;
    for (const auto& r : pemma::inbox_pass(inbox, key, memory, pemma::REQUEST_QUEUE_LIMIT, start + at))
      opened.push_back(std::get<link::Open>(r).session);
    return opened;
  };
  for (int i = 0; i < 40; ++i) put_request(inbox, name(1000 + i, "A"), R"({"session":"a"})", key);
  EXPECT_EQ(pass(0min).size(), 40u);
  EXPECT_EQ(memory.taken.size(), 40u);
  put_request(inbox, name(1000, "A"), R"({"session":"a"})", key);
  EXPECT_TRUE(pass(30min).empty()) << "a copy within the hour";
  put_request(inbox, name(5000, "B"), R"({"session":"b"})", key);
  EXPECT_EQ(pass(61min), std::vector<std::string>{"b"});
  EXPECT_EQ(memory.taken.size(), 1u) << "only the last hour's names are kept";
  for (std::uint64_t ms : {1000u, 1039u}) put_request(inbox, name(ms, "A"), R"({"session":"a"})", key);
  put_request(inbox, name(6000, "C"), R"({"session":"c"})", key);
  EXPECT_EQ(pass(62min), std::vector<std::string>{"c"}) << "copies of forgotten requests are still refused";
  EXPECT_TRUE(fs::is_empty(inbox));
}

// A flood of the inbox: at most REQUEST_QUEUE_LIMIT requests wait for the
// frame and the rest are dropped, so a request written after 10,000 others
// is carried out after at most that many, in the order they came.
TEST(PemmaInbox, AFloodIsBoundedAndALaterRequestComesThrough) {
  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state", inbox = state / "pemma-inbox";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  ASSERT_TRUE(eventually([&] { return link.child().has_value(); }));
  const link::LinkKey key = *link.key();
  for (int i = 0; i < 10'000; ++i)
    put_request(inbox, link::request_file_name(1, std::uint64_t(i), "open", "A-" + std::to_string(i)),
                R"({"session":"flood-)" + std::to_string(i) + R"("})", key);
  ASSERT_TRUE(eventually([&] { return fs::is_empty(inbox); }, 120s));
  // One frame's request: room for one more. The reader may still be queuing
  // the last file it took out of the folder.
  decltype(link.take_request()) first;
  ASSERT_TRUE(eventually([&] { return (first = link.take_request()).has_value(); }));
  EXPECT_EQ(*first, link::PemmaRequest(link::Open{"flood-0", ""})) << "in the order they came";
  put_request(inbox, link::request_file_name(2, 0, "open", "B"), R"({"session":"the user's click"})", key);
  ASSERT_TRUE(eventually([&] { return fs::is_empty(inbox); }));
  std::size_t before = 0;
  bool came = false;
  ASSERT_TRUE(eventually([&] {
    while (auto request = link.take_request()) {
      if (*request == link::PemmaRequest(link::Open{"the user's click", ""})) return came = true;
      ++before;
    }
    return false;
  }, 60s)) << "taken before giving up: " << before;
  EXPECT_TRUE(came);
  EXPECT_LT(before, pemma::REQUEST_QUEUE_LIMIT);
  EXPECT_LE(before, 100u) << "the click waited behind the flood";
  link.stop();
}

TEST(PemmaFeed, WritesOnlyTheFileThatChanged) {
  tw_test::TempHome tmp;
  fs::path feed = tmp.path() / "feed";
  std::string last_settings, last_sessions;
  pemma::FeedUpdate update;
  update.sessions.projects.push_back({"p", "api", "#60A5FA", {}});
  const link::LinkKey key = platform::sha256::random_key();
  pemma::write_feed_files(feed, key, update, last_settings, last_sessions);
  EXPECT_EQ(link::verified(key, "settings.json", slurp(feed / "settings.json")), link::write_settings(update.settings));
  EXPECT_EQ(link::verified(key, "sessions.json", slurp(feed / "sessions.json")), link::write_sessions(update.sessions));
  struct stat before {};
  ASSERT_EQ(::stat((feed / "settings.json").c_str(), &before), 0);
  update.sessions.projects[0].name = "api2";
  pemma::write_feed_files(feed, key, update, last_settings, last_sessions);
  struct stat after {};
  ASSERT_EQ(::stat((feed / "settings.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_NE(slurp(feed / "sessions.json").find("api2"), std::string::npos);
}

// The mapped top-level window of `display` titled `title`.
bool mappedWindowTitled(Display* display, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  bool found = false;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return false;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    found = XFetchName(display, children[i], &name) && name && title == name &&
            XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable;
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// "Open Pemma settings…" of the Notch page: the real Pemma, started by the
// link, raises its own settings window on the Agents section.
TEST(PemmaApp, ASettingsRequestRaisesPemmasOwnWindowOnItsSection) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  tw_test::TempHome tmp;
  pemmaHomeIn(tmp);
  const fs::path golden = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-core/tests/data/notch_link";
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(app, state, tarnwick_core::lang::Lang::En);
  link.feed({*link::read_settings(slurp(golden / "settings.json")), *link::read_sessions(slurp(golden / "sessions.json"))});
  // Pemma has read its feed once it reported the hooks.
  ASSERT_TRUE(eventually([&] { return link.take_request().has_value(); }, 60s));
  EXPECT_FALSE(mappedWindowTitled(x.x(), "Pemma Settings"));
  ASSERT_TRUE(link.key());
  auto asked = pemma::request_show_settings(state / "pemma-feed", *link.key(), "agents", 0);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_TRUE(eventually([&] { return mappedWindowTitled(x.x(), "Pemma Settings"); }, 60s));
  const fs::path defaults = tmp.path() / "config" / "Pemma" / "defaults.json";
  EXPECT_TRUE(eventually([&] { return slurp(defaults).find("\"settingsSection\": \"agents\"") != std::string::npos; }))
      << slurp(defaults);
  // Signed and written as the feed's other requests are.
  const std::string written = slurp(state / "pemma-feed" / "show_settings.json");
  auto file = link::verified(*link.key(), "show_settings.json", written);
  ASSERT_TRUE(file);
  EXPECT_EQ(link::read_show_settings(*file), (link::ShowSettings{1, *asked, "agents"}));
  link.stop();
}

TEST(PemmaHooks, IdsGrowWithinOneMillisecondAndAFailureConsumesNone) {
  tw_test::TempHome tmp;
  fs::path feed = tmp.path() / "feed";
  const link::LinkKey key = platform::sha256::random_key();
  auto first = pemma::request_hooks(feed, key, link::HooksAction::Install, 0);
  ASSERT_TRUE(first) << first.error();
  auto second = pemma::request_hooks(feed, key, link::HooksAction::Uninstall, *first);
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  const std::string file = slurp(feed / "hooks.json");
  auto signed_json = link::verified(key, "hooks.json", file);
  ASSERT_TRUE(signed_json);
  EXPECT_EQ(link::read_hooks(*signed_json), (link::HooksRequest{1, *second, link::HooksAction::Uninstall}));
  // Ahead of the clock, the next id is still one more.
  std::uint64_t far = *second + 1'000'000'000;
  EXPECT_EQ(pemma::request_hooks(feed, key, link::HooksAction::Install, far), far + 1);
  put(tmp.path() / "file", "");
  auto failed = pemma::request_hooks(tmp.path() / "file" / "feed", key, link::HooksAction::Install, 5);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write " + (tmp.path() / "file/feed/hooks.json").string() + ": "));
}

// A stop right after the start, before the launcher has stored its child:
// the launcher kills the child it started itself, so none is left running.
TEST(PemmaStop, RightAfterTheStartLeavesNoChild) {
  tw_test::TempHome tmp;
  fs::path app = tmp.path() / "pemma", pids = tmp.path() / "pids";
  put(app, "#!/bin/sh\ncat > /dev/null\necho $$ >> '" + pids.string() + "'\nexec sleep 600\n");
  ASSERT_EQ(pemma::Pemma().child(), std::nullopt);
  fs::permissions(app, fs::perms::owner_all);
  pemma::Pemma link;
  for (int round = 0; round < 5; ++round) {
    link.start(app, tmp.path() / "state", tarnwick_core::lang::Lang::En);
    link.stop();  // returns at once: the launcher and a reaper finish the work
    EXPECT_FALSE(link.child());
  }
  // No child of this process is left, running or unreaped.
  auto children = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string stat = slurp(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      long ppid = 0;
      if (rest >> state >> ppid && ppid == ::getpid()) ++n;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return children() == 0; }, 60s)) << children() << " left; " << slurp(pids);
}

// The frame never waits for the link's threads: a stop while the writer is
// stuck writing the office picture (its temporary file is a FIFO nobody
// reads) returns, and the writer ends on its own once it can write again.
TEST(PemmaStop, NeverWaitsForTheWriter) {
  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state", office = state / "pemma-office";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = link.child()).has_value(); }));
  ASSERT_EQ(::mkfifo((office / "office.png.tmp").c_str(), 0600), 0);
  link.office(platform::window::png_io::Image{1, 1, {1, 2, 3, 255}});
  // The writer is now blocked opening the FIFO (or about to be).
  std::atomic<bool> stopped{false};
  std::thread frame([&] {
    link.stop();
    stopped = true;
  });
  const bool returned = eventually([&] { return stopped.load(); });
  // Let the writer go whatever happened, so the test can end.
  int reader = ::open((office / "office.png.tmp").c_str(), O_RDONLY | O_NONBLOCK);
  std::string drained;
  EXPECT_TRUE(eventually([&] {
    char buf[4096];
    ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) drained.append(buf, std::size_t(n));
    return fs::exists(office / "office.png");
  }));
  ::close(reader);
  frame.join();
  EXPECT_TRUE(returned) << "stop waited for the writer";
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; })) << "the child was killed and reaped";
}

TEST(PemmaSends, TheFileKeepsTheNewestTwentyOldestFirst) {
  tw_test::TempHome tmp;
  fs::path state = tmp.path() / "state";
  pemma::Pemma link;
  link.start(stand_in(tmp.path()), state, tarnwick_core::lang::Lang::En);
  for (int i = 1; i <= 21; ++i) link.report({std::to_string(i), true, std::nullopt});
  fs::path sends = state / "pemma-feed" / "sends.json";
  ASSERT_TRUE(eventually([&] {
    auto read = link::read_sends(link::unsigned_part(slurp(sends)));
    return read && read->results.size() == 20 && read->results.back().id == "21";
  }));
  const std::string file = slurp(sends);
  auto json = link::verified(*link.key(), "sends.json", file);
  ASSERT_TRUE(json) << "signed with the link's key";
  EXPECT_EQ(link::read_sends(*json)->results.front().id, "2");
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
  const std::map<std::string, std::uint64_t> alerts = {{"N", 1765970000123}};
  auto feed = pemma::build_feed(store, {{}, {}, {}, alerts, {}}, tarnwick_core::lang::Lang::En);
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

// Each row carries the name the window shows and the window's own label of
// its state: the run state first, then the agent's state, and for an idle
// agent whether its branch waits for a review.
TEST(PemmaFeed, RowsCarryTheShownNameAndTheWindowsLabels) {
  using tarnwick_core::agent_state::AgentState;
  using tarnwick_core::model::Project;
  struct Case {
    std::optional<Status> status;
    std::optional<AgentState> state;
    std::optional<bool> changes;
    link::Mark mark;
    std::string label;
  };
  const std::vector<Case> cases = {
      {std::nullopt, AgentState::Busy, {}, link::Mark::Unknown, "Checking…"},
      {Status::Stopped, AgentState::Busy, {}, link::Mark::Stopped, "Stopped"},
      {Status::Resumable, {}, {}, link::Mark::Resumable, "Resumable"},
      {Status::Active, {}, {}, link::Mark::Active, "Active"},
      {Status::Active, AgentState::Busy, {}, link::Mark::Working, "Working"},
      {Status::Active, AgentState::Idle, true, link::Mark::Finished, "Waits for your review"},
      {Status::Active, AgentState::Idle, false, link::Mark::Finished, "Finished without changes"},
      {Status::Active, AgentState::Idle, {}, link::Mark::Finished, "Finished its turn"},
      {Status::Active, AgentState::Permission, {}, link::Mark::NeedsYou, "Waiting for your permission"},
      {Status::Active, AgentState::Question, {}, link::Mark::NeedsYou, "Asked you a question"},
      {Status::Active, AgentState::Error, {}, link::Mark::Error, "The turn ended with an error"},
  };
  tarnwick_core::store::Store store;
  Project p;
  p.id = "p1";
  store.state.projects = {p};
  std::map<std::string, Status> statuses;
  std::map<std::string, AgentState> states;
  std::map<std::string, bool> changes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Session s;
    s.id = "s" + std::to_string(i);
    s.project_id = "p1";
    s.name = "stored " + s.id;
    s.name_auto = i == 0;
    store.state.sessions.push_back(s);
    store.state.projects[0].session_order.push_back(s.id);
    if (cases[i].status) statuses[s.id] = *cases[i].status;
    if (cases[i].state) states[s.id] = *cases[i].state;
    if (cases[i].changes) changes[s.id] = *cases[i].changes;
  }
  const tarnwick::titles::Titles titles = {{"s0", "Fix the login"}, {"s1", "not taken: its name is its own"}};
  auto feed = pemma::build_feed(store, {statuses, states, changes, {}, titles}, tarnwick_core::lang::Lang::En);
  ASSERT_EQ(feed.sessions.projects.size(), 1u);
  const auto& rows = feed.sessions.projects[0].sessions;
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].mark, cases[i].mark) << i;
    EXPECT_EQ(rows[i].label, cases[i].label) << i;
  }
  EXPECT_EQ(rows[0].name, "Fix the login");
  EXPECT_EQ(rows[1].name, "stored s1");
  auto spanish = pemma::build_feed(store, {statuses, states, changes, {}, titles}, tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(spanish.sessions.projects[0].sessions[8].label, "Espera tu permiso");
}

// A face in the notch is the person the office draws: the look of the
// custom agent the session names, else the hash of its id.
TEST(PemmaFeed, FacesAreTheOfficesPeople) {
  using tarnwick_core::model::Project;
  tarnwick_core::store::Store store;
  Project p;
  p.id = "p1";
  store.state.projects = {p};
  tarnwick_core::settings::CustomAgent mine;
  mine.id = "mine";
  mine.look = {7, 9, 5};  // reduced: 3, 4, 2
  store.state.settings.custom_agents = {mine};
  struct Case {
    const char* id;
    tarnwick_core::model::Agent agent;
    std::optional<std::string> custom;
  } cases[] = {
      {"custom", tarnwick_core::model::Agent::Custom, "mine"},
      {"named-by-another-agent-kind", tarnwick_core::model::Agent::ClaudeCode, "mine"},
      {"agent-deleted", tarnwick_core::model::Agent::Custom, "gone"},
      {"plain", tarnwick_core::model::Agent::Codex, std::nullopt},
  };
  for (const Case& c : cases) {
    Session s;
    s.id = c.id;
    s.project_id = "p1";
    s.name = c.id;
    s.agent = c.agent;
    s.custom_agent = c.custom;
    store.state.sessions.push_back(s);
    store.state.projects[0].session_order.push_back(s.id);
  }
  const std::map<std::string, Status> statuses;
  const std::map<std::string, tarnwick_core::agent_state::AgentState> states;
  const std::map<std::string, bool> changes;
  const tarnwick::titles::Titles titles;
  auto feed = pemma::build_feed(store, {statuses, states, changes, {}, titles}, tarnwick_core::lang::Lang::En);
  ASSERT_EQ(feed.sessions.projects.size(), 1u);
  const auto& rows = feed.sessions.projects[0].sessions;
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto want = tarnwick_core::office::session_look(store.state.sessions[i], store.state.settings.custom_agents);
    EXPECT_EQ(rows[i].look, want) << cases[i].id;
    const auto face = link::face_path(cases[i].id, want);
    ASSERT_TRUE(face) << cases[i].id;
    EXPECT_EQ(rows[i].face, *face) << cases[i].id;
  }
  EXPECT_EQ(rows[1].look, (tarnwick_core::office::Look{3, 4, 2})) << "the custom agent's look, reduced";
  EXPECT_EQ(rows[2].look, tarnwick_core::office::hashed_look("agent-deleted"));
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
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "120", "-y", "20", "exec cat"}));
  auto* notch = new pemma::PemmaNotch(stand_in(tmp_.path()));
  ws_->notch.reset(notch);
  frame();
  ASSERT_TRUE(until([&] { return notch->pemma().child().has_value(); }));
  const link::LinkKey key = *notch->key();
  fs::path feed = state_dir() / "pemma-feed", inbox = state_dir() / "pemma-inbox";
  ASSERT_TRUE(eventually([&] { return fs::exists(feed / "sessions.json"); }));
  auto sessions = link::read_sessions(link::verified(key, "sessions.json", slurp(feed / "sessions.json")).value_or(""));
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->projects.size(), 1u);
  EXPECT_EQ(sessions->projects[0].sessions.size(), 2u);
  EXPECT_EQ(sessions->projects[0].sessions[0].face, *link::face_path(A, tarnwick_core::office::hashed_look(A)));
  // The desktop notifications leave these sessions to the running notch.
  ASSERT_TRUE(ws_->alerts.notch_feed);
  // The child's pid may be published between a frame and the check above:
  // the next frame sees it running and lists its sessions.
  EXPECT_TRUE(until([&] { return ws_->alerts.notch_feed() == std::set<std::string>{A, B}; }))
      << fmt::format("{}", fmt::join(ws_->alerts.notch_feed(), ", "));
  EXPECT_TRUE(fs::exists(feed / "marks" / "needs_you.png"));
  EXPECT_TRUE(eventually([&] { return fs::exists(feed / sessions->projects[0].sessions[0].face); }));

  put_request(inbox, "0001-send.json",
              R"({"kind":"send","session":")" + std::string(A) + R"(","text":"hello from the notch","id":"S1"})", key);
  put_request(inbox, "0002-send.json", R"({"kind":"send","session":"nobody","text":"x","id":"S2"})", key);
  put_request(inbox, "0003-send.json", R"({"kind":"send","session":")" + std::string(A) + R"(","text":"!rm","id":"S3"})",
              key);
  ASSERT_TRUE(until([&] {
    auto sends = link::read_sends(link::unsigned_part(slurp(feed / "sends.json")));
    return sends && sends->results.size() == 3;
  }));
  auto sends = *link::read_sends(link::unsigned_part(slurp(feed / "sends.json")));
  std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>> got;
  for (const auto& r : sends.results) got.insert({r.id, r.ok, r.reason});
  EXPECT_EQ(got, (std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>>{
                     {"S1", true, std::nullopt},
                     {"S2", false, link::SendRefusal::NoSession},
                     {"S3", false, link::SendRefusal::Unsafe}}));
  auto pane = tarnwick_core::tmux::capture_pane(name);
  ASSERT_TRUE(pane);
  EXPECT_NE(pane->find("hello from the notch"), std::string::npos) << *pane;

  put_request(inbox, "0004-open.json", R"({"session":")" + std::string(B) + R"("})", key);
  ASSERT_TRUE(until([&] { return ws_->selected_id == B; }));
  put_request(inbox, "0005-hooks.json", R"({"kind":"hooks_status","installed":true})", key);
  ASSERT_TRUE(until([&] { return notch->hooks_status() == link::HooksStatus{true, std::nullopt}; }));

  // A stopped notch holds no hook status: the Notch page says so until a
  // started one reports again.
  ws_->store.state.settings.notch = false;
  auto pid = notch->pemma().child();
  frame();
  EXPECT_FALSE(notch->pemma().started());
  EXPECT_FALSE(notch->hooks_status());
  EXPECT_TRUE(ws_->alerts.notch_feed().empty());
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
}

// Only the notch of this start types into a session, and only into an
// agent. A request written by any other program (no tag line, or one made
// with another key) is deleted unread; a signed one for a pane whose agent
// has ended, its shell in front, is refused, so its text never runs as a
// command; the same text for a pane that runs a program is typed.
TEST_F(PemmaFrame, OnlyTheNotchTypesAndOnlyIntoAnAgent) {
  const std::string agent = tarnwick_core::model::tmux_name_for(A), shell = tarnwick_core::model::tmux_name_for(B);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", agent, "-x", "120", "-y", "20", "exec cat"}));
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", shell, "-x", "120", "-y", "20", "exec sh"}));
  EXPECT_EQ(pemma::agent_in_pane(agent), true);
  EXPECT_EQ(pemma::agent_in_pane(shell), false);
  EXPECT_FALSE(pemma::agent_in_pane("tarnwick-nothing-here"));
  auto* notch = new pemma::PemmaNotch(stand_in(tmp_.path()));
  ws_->notch.reset(notch);
  ASSERT_TRUE(until([&] { return notch->pemma().child().has_value(); }));
  const link::LinkKey key = *notch->key();
  const fs::path feed = state_dir() / "pemma-feed", inbox = state_dir() / "pemma-inbox";
  const fs::path made = tmp_.path() / "made-by-a-notch-text";
  auto send = [](const char* session, const std::string& text, const char* id) {
    return R"({"kind":"send","session":")" + std::string(session) + R"(","text":")" + text + R"(","id":")" + id + R"("})";
  };
  put(inbox / "0001-send.json", send(B, "touch " + made.string(), "U1"));
  put_request(inbox, "0002-send.json", send(A, "forged for the agent", "U2"), platform::sha256::random_key());
  put_request(inbox, "0003-send.json", send(B, "touch " + made.string(), "S1"), key);
  put_request(inbox, "0004-send.json", send(A, "typed for the agent", "S2"), key);
  std::optional<link::FeedSends> sends;
  ASSERT_TRUE(until([&] {
    auto read = link::read_sends(link::verified(key, "sends.json", slurp(feed / "sends.json")).value_or(""));
    if (read) sends = *read;
    return sends && sends->results.size() == 2;
  }));
  std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>> got;
  for (const auto& r : sends->results) got.insert({r.id, r.ok, r.reason});
  EXPECT_EQ(got, (std::set<std::tuple<std::string, bool, std::optional<link::SendRefusal>>>{
                     {"S1", false, link::SendRefusal::Stopped}, {"S2", true, std::nullopt}}));
  EXPECT_TRUE(fs::is_empty(inbox));
  auto pane = tarnwick_core::tmux::capture_pane(agent);
  ASSERT_TRUE(pane);
  EXPECT_NE(pane->find("typed for the agent"), std::string::npos) << *pane;
  EXPECT_EQ(pane->find("forged"), std::string::npos) << *pane;
  auto shell_pane = tarnwick_core::tmux::capture_pane(shell);
  ASSERT_TRUE(shell_pane);
  EXPECT_EQ(shell_pane->find("touch"), std::string::npos) << *shell_pane;
  // Given time, a pasted command would have run by now: the shell is asked to
  // answer after it, and it never ran.
  ASSERT_TRUE(tmux({"send-keys", "-t", "=" + shell + ":", "echo shell-answers", "Enter"}));
  ASSERT_TRUE(eventually([&] {
    auto now = tarnwick_core::tmux::capture_pane(shell);
    return now && now->find("shell-answers\n") != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
