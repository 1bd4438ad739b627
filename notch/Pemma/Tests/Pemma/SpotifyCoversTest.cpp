// Spotify's covers: the oEmbed answer's reading, the picture kinds taken,
// the whole lookup against a local HTTPS server that stands in for
// Spotify's web host and image servers (a test authority, the real host
// names through PEMMA_SPOTIFY_CONNECT_TO), the controller's single lookup
// per item and its cache, and a stand-in client on a private bus whose
// items get their covers.

#include <Pemma/Music/SpotifyArtwork.hpp>
#include <Pemma/Music/SpotifyController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "BusPeer.hpp"
#include "StandInPlayer.hpp"
#include "RoutesServer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two accepted picture addresses that differ only in their last 24 characters. What follows the
// host is also the path under which the local server offers the picture.
const std::string ART1 = "https://i.scdn.co/image/ab67616d0000b273" + std::string(24, '1');
const std::string ART2 = "https://i.scdn.co/image/ab67616d0000b273" + std::string(24, '2');

// Draws a gradient with ImageMagick, which picks the format from the file's extension. False means
// that the program did not start, failed or ran over its time, and callers assert on it so that
// this is not mistaken for a decoding fault.
bool makePicture(const fs::path& file, const char* size) {
  platform::process::Command c;
  c.argv = {"/usr/bin/convert", "-size", size, "gradient:#1DB954-#0E0F11", file.string()};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// Read in binary, so the picture's bytes come through unchanged. A file that cannot be opened
// gives an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Spotify's web host and image servers, with a 640 × 480 JPEG, a PNG, a
/// GIF and a text in the server's folder.
class CoverServer : public pemma_test::RoutesServer {
 public:
  // The base class is built first, so its folder exists when the pictures are drawn into it. All
  // four host names are served by this one server under one test authority.
  CoverServer()
      : RoutesServer({"open.spotify.com", "i.scdn.co", "mosaic.scdn.co", "image.spotifycdn.com"}, "Spotify Test CA") {
    const fs::path& d = folder();
    pictures_ = makePicture(d / "cover.jpg", "640x480") && makePicture(d / "cover.png", "64x64") &&
                makePicture(d / "cover.gif", "64x64");
    std::ofstream(d / "text.txt") << "not a picture";
  }
  // Counts the pictures as well, so a missing convert stops a test at its first assertion and does
  // not show up later as lookups without covers.
  bool running() const { return pictures_ && RoutesServer::running(); }
  // Pairs the server's address with the file of its test authority. Both are needed: without the
  // authority the server's certificate is refused.
  ServiceNetwork network() const { return {"::" + connectTo(), caFile().string()}; }
  /// The oEmbed answer for `page` (none: a 404).
  void oEmbed(const std::string& page, const std::optional<std::string>& body) {
    // The route is the lookup's own address without its host, so the escaping of the page is the
    // same on both sides.
    const std::string key = spotifyOEmbedURL(page).substr(std::string("https://open.spotify.com").size());
    // Without a body the route is removed, and the server answers 404. The check for "routes"
    // keeps the removal from adding an empty entry to a configuration that has none.
    if (body) config["routes"][key] = {{"status", 200}, {"body", *body}, {"type", "application/json"}};
    else if (config.contains("routes")) config["routes"].erase(key);
    // Changes to config reach the server only through write(), so a test that calls this last
    // needs no write() of its own.
    write();
  }

 private:
  bool pictures_ = false;
};

// Built as JSON and not by joining strings, so quotes and line breaks in the values are escaped
// and the answer stays valid whatever thumbnail a test passes in.
std::string oEmbedBody(const std::string& thumbnail) {
  return json{{"type", "rich"},
              {"html", "<iframe src=\"https://open.spotify.com/embed/track/x\"></iframe>"},
              {"title", "Never Gonna"},
              {"thumbnail_url", thumbnail},
              {"thumbnail_width", 300},
              {"thumbnail_height", 300},
              {"provider_name", "Spotify"}}
      .dump();
}

// ---------------------------------------------------------------------------
// The pure parts.

TEST(SpotifyCovers, TheOEmbedAddressCarriesThePageAsItsOneQueryValue) {
  // Colons and slashes in the page are escaped as %3A and %2F, so the page stays a single value
  // within the query.
  EXPECT_EQ(spotifyOEmbedURL("https://open.spotify.com/track/abc123"),
            "https://open.spotify.com/oembed?url=https%3A%2F%2Fopen.spotify.com%2Ftrack%2Fabc123");
}

TEST(SpotifyCovers, OnlyAnAcceptedThumbnailOfAGoodAnswerCounts) {
  // The second row checks that blanks around the address are trimmed. The 404 and 500 rows carry a
  // good body, so the status alone refuses them. Then come answers without a usable string: no
  // field, a number, an array and no JSON at all. The last three have a readable address with a
  // wrong host or scheme.
  const struct {
    long status;
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {200, oEmbedBody(ART1), ART1},
      {200, oEmbedBody("  " + ART1 + "\n"), ART1},
      {404, oEmbedBody(ART1), std::nullopt},
      {500, oEmbedBody(ART1), std::nullopt},
      {200, R"({"type":"rich","title":"x"})", std::nullopt},
      {200, R"({"thumbnail_url":42})", std::nullopt},
      {200, R"(["thumbnail_url"])", std::nullopt},
      {200, "<html>not json</html>", std::nullopt},
      {200, oEmbedBody("https://example.com/cover.jpg"), std::nullopt},
      {200, oEmbedBody("http://i.scdn.co/image/x"), std::nullopt},
      {200, oEmbedBody("file:///etc/passwd"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(oEmbedThumbnail(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(SpotifyCovers, AJpegOrPngIsScaledDownAndNothingElseIsTaken) {
  tw_test::TempHome dir;
  ASSERT_TRUE(makePicture(dir.path() / "big.jpg", "640x480"));
  ASSERT_TRUE(makePicture(dir.path() / "small.png", "64x32"));
  ASSERT_TRUE(makePicture(dir.path() / "other.gif", "64x64"));
  // The longer side is brought down to 300 and the shape is kept: 480 × 300 / 640 = 225.
  const SpotifyCover jpeg = decodeSpotifyCover(readAll(dir.path() / "big.jpg"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 300);
  EXPECT_EQ(jpeg->height, 225);
  // 64 × 32 is already within 300, so it keeps its size and is not enlarged.
  const SpotifyCover png = decodeSpotifyCover(readAll(dir.path() / "small.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 64);
  EXPECT_EQ(png->height, 32);
  EXPECT_FALSE(decodeSpotifyCover(readAll(dir.path() / "other.gif"))) << "a GIF is not a cover";
  EXPECT_FALSE(decodeSpotifyCover("<html>Not found</html>"));
  EXPECT_FALSE(decodeSpotifyCover(""));
  std::string truncated = readAll(dir.path() / "big.jpg");
  // Forty bytes still begin like a JPEG, so this gets past a look at the file's kind and has to
  // fail in the decoding.
  truncated.resize(40);
  EXPECT_FALSE(decodeSpotifyCover(truncated)) << "a broken picture stores nothing";
}

// ---------------------------------------------------------------------------
// The lookup over HTTPS.

TEST(SpotifyCovers, TheLookupTakesOnlyWhatSpotifysServersAnswerWell) {
  CoverServer server;
  ASSERT_TRUE(server.running());
  const std::string page = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC";
  const std::string imagePath1 = ART1.substr(std::string("https://i.scdn.co").size());
  // Each route spoils one thing. "gone" sends a good picture with status 410, so only the status
  // can refuse it, and "huge" sends 6 << 20 = 6291456 bytes. The configuration is not written
  // here, because oEmbed() does that at the start of each case.
  server.config = {{"routes",
                    {{imagePath1, {{"file", "cover.jpg"}}},
                     {"/image/png", {{"file", "cover.png"}}},
                     {"/image/gif", {{"file", "cover.gif"}}},
                     {"/image/text", {{"file", "text.txt"}, {"type", "text/html"}}},
                     {"/image/huge", {{"size", 6 << 20}}},
                     {"/image/gone", {{"file", "cover.jpg"}, {"status", 410}}}}}};
  // The getter is handed a pointer to this flag, so the flag is declared first and outlives it. No
  // test here sets it.
  std::atomic<bool> cancel{false};
  const CoverGet get = spotifyCoverGet(server.network(), &cancel);
  struct Case {
    const char* what;
    std::optional<std::string> artworkURL;
    std::optional<std::string> page;
    std::optional<std::string> oEmbed;  ///< the body for the page, none: a 404
    int width;                          ///< 0: no cover
    // The exact requests in order, which also shows what must not be asked: a refused address
    // never appears, and a good client address makes no oEmbed request.
    std::vector<std::string> requests;
  };
  const std::string oEmbedPath = "/oembed?url=https%3A%2F%2Fopen.spotify.com%2Ftrack%2F4uLU6hMCjMI75M1A2tKUQC";
  // A width of 300 is the 640 × 480 JPEG scaled down, and 64 is the PNG as it is. In the row over
  // 64 KiB the good answer is followed by 70 << 10 = 71680 spaces, which JSON allows, so only the
  // size can be the reason for no cover.
  const Case cases[] = {
      {"the client's address", ART1, page, std::nullopt, 300, {"i.scdn.co " + imagePath1}},
      {"a PNG", "https://i.scdn.co/image/png", std::nullopt, std::nullopt, 64, {"i.scdn.co /image/png"}},
      {"http refused, oEmbed used", "http://i.scdn.co" + imagePath1, page, oEmbedBody(ART1), 300,
       {"open.spotify.com " + oEmbedPath, "i.scdn.co " + imagePath1}},
      {"another host refused, oEmbed used", "https://example.com/a.jpg", page, oEmbedBody(ART1), 300,
       {"open.spotify.com " + oEmbedPath, "i.scdn.co " + imagePath1}},
      {"oEmbed 404", std::nullopt, page, std::nullopt, 0, {"open.spotify.com " + oEmbedPath}},
      {"oEmbed without a thumbnail", std::nullopt, page, R"({"type":"rich","title":"x"})", 0,
       {"open.spotify.com " + oEmbedPath}},
      {"oEmbed's thumbnail elsewhere", std::nullopt, page, oEmbedBody("https://example.com/a.jpg"), 0,
       {"open.spotify.com " + oEmbedPath}},
      {"oEmbed over 64 KiB", std::nullopt, page, oEmbedBody(ART1) + std::string(70 << 10, ' '), 0,
       {"open.spotify.com " + oEmbedPath}},
      {"no address and no page", std::nullopt, std::nullopt, std::nullopt, 0, {}},
      {"a GIF", "https://i.scdn.co/image/gif", std::nullopt, std::nullopt, 0, {"i.scdn.co /image/gif"}},
      {"not a picture", "https://i.scdn.co/image/text", std::nullopt, std::nullopt, 0, {"i.scdn.co /image/text"}},
      {"6 MiB", "https://i.scdn.co/image/huge", std::nullopt, std::nullopt, 0, {"i.scdn.co /image/huge"}},
      {"status 410", "https://i.scdn.co/image/gone", std::nullopt, std::nullopt, 0, {"i.scdn.co /image/gone"}},
      {"a 404", "https://mosaic.scdn.co/image/none", std::nullopt, std::nullopt, 0, {"mosaic.scdn.co /image/none"}},
  };
  for (const Case& c : cases) {
    // Sets or removes the page's answer for this row, so nothing is left from the row before.
    server.oEmbed(page, c.oEmbed);
    // Empties the request log just before the lookup, so the comparison below sees this row's
    // requests alone.
    server.forget();
    const SpotifyCover cover = fetchSpotifyCover({c.artworkURL, c.page}, get);
    EXPECT_EQ(cover ? cover->width : 0, c.width) << c.what;
    EXPECT_EQ(server.requests(), c.requests) << c.what;
  }
}

TEST(SpotifyCovers, AnUnknownAuthorityAndASilentServerGiveNoCover) {
  CoverServer server;
  ASSERT_TRUE(server.running());
  // One route never answers and one is good, so each lookup below can fail for a single reason:
  // the authority for the good one, the silence for the other.
  server.config = {{"routes", {{"/image/slow", {{"silent", true}}}, {"/image/ok", {{"file", "cover.jpg"}}}}}};
  server.write();
  std::atomic<bool> cancel{false};
  // The system's authorities do not know the test's.
  EXPECT_FALSE(fetchSpotifyCover({"https://i.scdn.co/image/ok", std::nullopt},
                                 spotifyCoverGet({"::" + server.connectTo(), ""}, &cancel)));
  // A steady clock, so a change of the system's time cannot spoil the measurement.
  const auto started = std::chrono::steady_clock::now();
  // Uses the right authority this time, so the connection is accepted and only the silence can end
  // the lookup.
  EXPECT_FALSE(fetchSpotifyCover({"https://i.scdn.co/image/slow", std::nullopt}, spotifyCoverGet(server.network(), &cancel)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the transfer has its own limit";
}

// ---------------------------------------------------------------------------
// The controller's lookups, with a lookup the test lets through.

/// Lookups the test lets through one by one, each by what it looks up
/// (two workers may wait at once).
struct CoverGate {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> asked;  ///< the client's address or the page of each lookup
  std::vector<std::string> open;   ///< lookups allowed to finish, by what they look up
  bool all = false;
  bool fail = false;
  CoverFetcher::Fetch fetch() {
    return [this](const CoverSource& s) -> SpotifyCover {
      // The client's address comes first, then the page. This string is what release() has to be
      // given.
      const std::string what = s.artworkURL.value_or(s.webURL.value_or("-"));
      std::unique_lock lock(m);
      // Noted before the wait, so count() tells how many lookups have begun, not how many have
      // ended.
      asked.push_back(what);
      cv.notify_all();
      // The lock is given up while waiting, so a second worker can enter. After 60 seconds the
      // lookup goes on without a release, so a forgotten one cannot hang the run for good.
      cv.wait_for(lock, std::chrono::seconds(60),
                  [&] { return all || std::find(open.begin(), open.end(), what) != open.end(); });
      // Uses up one entry, so each release lets one lookup through. A release that comes before
      // its lookup stays in the list until then.
      if (auto it = std::find(open.begin(), open.end(), what); it != open.end()) open.erase(it);
      if (fail) return nullptr;
      // A new one-pixel picture for each lookup, so comparing pointers tells whether two covers
      // come from the same one.
      auto image = std::make_shared<platform::desktop::image_decode::RgbaImage>();
      image->width = image->height = 1;
      image->rgba = {1, 2, 3, 255};
      return image;
    };
  }
  // Wakes all the waiting workers, because each waits for its own string and waking a single one
  // might pick the wrong one.
  void release(const std::string& what) {
    std::lock_guard lock(m);
    open.push_back(what);
    cv.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(m);
    all = true;
    cv.notify_all();
  }
  // Takes the lock because the tests poll this from the main thread while workers may be adding to
  // the list.
  std::size_t count() {
    std::lock_guard lock(m);
    return asked.size();
  }
};

// The pill is on and its task is there before the controller is built, so the first news counts.
// The controller is held by pointer so that the destructor can choose when it goes.
struct SpotifyCoverRig : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue{steadySeconds};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  CoverGate gate;
  std::unique_ptr<SpotifyController> spotify;

  SpotifyCoverRig() {
    state.tasks.push_back(AgentTask{.id = std::string(SPOTIFY_PILL_ID), .name = "Spotify", .color = "#1DB954"});
    state.setActiveIntegrations({std::string(SPOTIFY_PILL_ID)});
    spotify = std::make_unique<SpotifyController>(state, defaults, bus, queue, false, gate.fetch());
  }
  // Opens the gate before the controller is destroyed, so no worker is left waiting in it until
  // the time limit.
  ~SpotifyCoverRig() override {
    gate.releaseAll();
    spotify.reset();
  }
  bool wait(const std::function<bool()>& done) { return pemma_test::serve(queue, done); }
  void news(const char* id, const char* title) {
    spotify->handleNotification("Playing", id, title, "Band", "Album", 200000.0, 1.0);
  }
};

TEST_F(SpotifyCoverRig, OneLookupPerItemAndItsCoverShownWhenItArrives) {
  news("spotify:track:abc", "One");
  // Waits until the worker has entered the gate, so the news below really arrive while a lookup is
  // running.
  ASSERT_TRUE(wait([&] { return gate.count() == 1; }));
  news("spotify:track:abc", "One");  // more news while it runs: no second lookup
  // Asking directly must not start a second lookup either, as long as the mark names this item.
  spotify->loadArtwork(*spotify->track);
  EXPECT_EQ(spotify->artworkLoadingId(), "spotify:track:abc");
  gate.release("https://open.spotify.com/track/abc");
  ASSERT_TRUE(wait([&] { return spotify->artwork != nullptr; }));
  EXPECT_FALSE(spotify->artworkLoadingId());
  EXPECT_EQ(gate.asked, std::vector<std::string>{"https://open.spotify.com/track/abc"}) << "no address: the page";
  // Once cached, later news only show it.
  news("spotify:track:abc", "One");
  // Gives anything the news put on the queue its turn before the lookups are counted.
  queue.runReady();
  EXPECT_EQ(gate.count(), 1u);
}

TEST_F(SpotifyCoverRig, ACoverForAnItemNoLongerPlayingIsKeptNotShownAndBackAtOnce) {
  news("spotify:track:first", "First");
  ASSERT_TRUE(wait([&] { return gate.count() == 1; }));
  news("spotify:track:second", "Second");  // the mark moves to the new item
  ASSERT_TRUE(wait([&] { return gate.count() == 2; }));
  EXPECT_EQ(spotify->artworkLoadingId(), "spotify:track:second");
  gate.release("https://open.spotify.com/track/first");  // the first lookup ends
  // The cover arrives through the queue, which wait() serves. Looking in the cache shows that it
  // has come, since it must not appear in artwork.
  ASSERT_TRUE(wait([&] { return spotify->artworkCache().find("spotify:track:first") != nullptr; }));
  EXPECT_EQ(spotify->artwork, nullptr) << "the first item's cover is not the second's";
  EXPECT_EQ(spotify->artworkLoadingId(), "spotify:track:second") << "the older lookup leaves the mark alone";
  news("spotify:track:first", "First");
  // There is no wait in between, so the cover has to be set while the news is being handled.
  EXPECT_NE(spotify->artwork, nullptr) << "shown at once from the cache";
  // The shown cover is the cached picture itself, compared by pointer.
  EXPECT_EQ(spotify->artwork, *spotify->artworkCache().find("spotify:track:first"));
  // The second item's lookup is still held. Once let through, its cover goes into the cache
  // although the first item is playing again.
  gate.release("https://open.spotify.com/track/second");
  ASSERT_TRUE(wait([&] { return !spotify->artworkLoadingId(); }));
  EXPECT_NE(spotify->artworkCache().find("spotify:track:second"), nullptr);
}

TEST_F(SpotifyCoverRig, AFailedLookupStoresNothingAndTheNextNewsTryAgain) {
  {
    // The flag is read by a worker under the same mutex, so it is changed only with the lock held.
    std::lock_guard lock(gate.m);
    gate.fail = true;
  }
  news("spotify:track:abc", "One");
  // May run before the worker has entered the gate; the entry then waits for it in the list.
  gate.release("https://open.spotify.com/track/abc");
  // Both conditions are needed: the count shows that the lookup began, and the cleared mark that
  // its result has been handled.
  ASSERT_TRUE(wait([&] { return gate.count() == 1 && !spotify->artworkLoadingId(); }));
  EXPECT_EQ(spotify->artwork, nullptr);
  // A failure must not be stored as an empty cover, or the next news would find an entry and not
  // try again.
  EXPECT_TRUE(spotify->artworkCache().order().empty());
  {
    std::lock_guard lock(gate.m);
    gate.fail = false;
  }
  news("spotify:track:abc", "One");
  gate.release("https://open.spotify.com/track/abc");
  ASSERT_TRUE(wait([&] { return spotify->artwork != nullptr; }));
  // Two lookups in all: the failed one, and the one started by the next news of the same item.
  EXPECT_EQ(gate.count(), 2u);
  // Stopped: no cover shown, the cache kept.
  spotify->handleNotification("Stopped", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt);
  EXPECT_EQ(spotify->artwork, nullptr);
  EXPECT_NE(spotify->artworkCache().find("spotify:track:abc"), nullptr);
}

TEST_F(SpotifyCoverRig, AQueryLooksUpWithTheClientsAddressOnlyWhileNoCoverShows) {
  defaults.setBool(SPOTIFY_GRANTED_KEY, true);
  // The same eleven values as a client's answer, with the id and the cover address left to the
  // caller.
  auto answer = [](const char* id, const std::string& art) {
    return std::vector<ScriptValue>{{.text = "playing"}, {.text = id},  {.text = "T"},      {.text = "A"},
                                    {.text = "B"},       {.number = 1}, {.number = 0},      {.flag = false},
                                    {.flag = false},     {.number = 5}, {.text = art}};
  };
  spotify->applyQuery(MprisCallStatus::success, answer("spotify:track:abc", ART1));
  // Releasing by the address and not by the page lets the lookup through only if the query's
  // address was used.
  gate.release(ART1);
  ASSERT_TRUE(wait([&] { return spotify->artwork != nullptr; }));
  // The same answer with its cover already showing must not ask again, so the list below still
  // holds one entry.
  spotify->applyQuery(MprisCallStatus::success, answer("spotify:track:abc", ART1));
  queue.runReady();
  EXPECT_EQ(gate.asked, std::vector<std::string>{ART1});
}

// ---------------------------------------------------------------------------
// A stand-in client on a private bus, the covers from the local server.

TEST(SpotifyCoversOnBusChild, Client) {
  // Skipped in a plain run; the parent test starts it with the role "covers" inside a private bus.
  if (tw_test::bus_child_role() != "covers") GTEST_SKIP() << "runs inside dbus-run-session";
  tw_test::TempHome home;
  pemma_test::StandInClient client(home.path() / "client.log", "normal");
  MainQueue queue{steadySeconds};
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return client.saw("owned"); }));
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  state.tasks.push_back(AgentTask{.id = std::string(SPOTIFY_PILL_ID), .name = "Spotify", .color = "#1DB954"});
  state.setActiveIntegrations({std::string(SPOTIFY_PILL_ID)});
  // No fetch function is passed, so this controller uses its real lookup, which the parent's
  // environment variables lead to the local server.
  SpotifyController spotify(state, defaults, bus, queue);
  auto wait = [&](const std::function<bool()>& done) { return pemma_test::serve(queue, done); };
  // A missing cover prints as 0x0, so each line shows both the item and the size of its cover.
  auto line = [&](const char* step, bool ok) {
    std::printf("RESULT %s %s title=%s cover=%dx%d\n", step, ok ? "ok" : "timeout",
                spotify.track ? spotify.track->title.c_str() : "-", spotify.artwork ? spotify.artwork->width : 0,
                spotify.artwork ? spotify.artwork->height : 0);
  };
  // Not yet granted: the client's news name the item; its page gives the cover.
  line("first", wait([&] { return spotify.artwork != nullptr; }));
  spotify.playPause();  // granted from now on: queries carry the client's address
  spotify.nextTrack();
  // Waits for the title and the cover together, since the title is known before the lookup ends.
  line("second", wait([&] { return spotify.track && spotify.track->title == "Second Song" && spotify.artwork; }));
  spotify.nextTrack();
  // An advert is expected to have no cover, so the step ends when the title is there and no lookup
  // is marked as running.
  line("advert", wait([&] { return spotify.track && spotify.track->title == "Buy Things" && !spotify.artworkLoadingId(); }));
  spotify.nextTrack();
  // Waits for the title alone. The line still has to show 300x225, so the cover must come back
  // together with the item, out of the cache.
  line("back", wait([&] { return spotify.track && spotify.track->title == "Never Gonna"; }));
  std::fflush(stdout);
}

TEST(SpotifyCoversOnBus, TheClientsItemsGetTheirCoversFromSpotifysServers) {
  CoverServer server;
  ASSERT_TRUE(server.running());
  const std::string path1 = ART1.substr(17), path2 = ART2.substr(17);
  // Only the first item's page gets an oEmbed answer. The second item is looked up after the
  // grant, with the address the client gives, and needs none.
  server.config = {{"routes", {{path1, {{"file", "cover.jpg"}}}, {path2, {{"file", "cover.png"}}}}}};
  server.oEmbed("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC", oEmbedBody(ART1));
  tw_test::TempHome home;
  ::setenv("PEMMA_SPOTIFY_CONNECT_TO", server.connectTo().c_str(), 1);
  ::setenv("PEMMA_SPOTIFY_CA_FILE", server.caFile().c_str(), 1);
  // The child inherits the variables set above. They are removed right after it, so later tests in
  // this process are not led to a server that is gone.
  const auto results = tw_test::run_in_private_bus("SpotifyCoversOnBusChild.Client", "covers", home.path());
  ::unsetenv("PEMMA_SPOTIFY_CONNECT_TO");
  ::unsetenv("PEMMA_SPOTIFY_CA_FILE");
  // The sizes tell the pictures apart: the 640 × 480 JPEG becomes 300x225, and the 64 × 64 PNG
  // stays as it is.
  EXPECT_EQ(results, (std::vector<std::string>{
                         "first ok title=Never Gonna cover=300x225",
                         "second ok title=Second Song cover=64x64",
                         "advert ok title=Buy Things cover=0x0",
                         "back ok title=Never Gonna cover=300x225",
                     }));
  // The page's oEmbed once, each picture once: the first item came back from the cache.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"open.spotify.com /oembed?url=https%3A%2F%2Fopen.spotify.com%2Ftrack%2F4uLU6hMCjMI75M1A2tKUQC",
                                      "i.scdn.co " + path1, "i.scdn.co " + path2}));
}

}  // namespace
}  // namespace pemma
