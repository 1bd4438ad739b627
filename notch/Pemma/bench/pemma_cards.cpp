// The cards' two speed goals, each beside its anchor.
//
// Office picture: a new "office.png" (Tarnwick's 528×168, and 1600×1000)
// from the feed's tick to the picture uploaded: the file read on the feed's
// worker, decoded and uploaded on the main thread, the old texture freed;
// and the main thread's share of it alone.
// Beside it, libpng's bare simplified read of the same bytes in memory plus
// one glTexSubImage2D into a texture of that size. Goal: at most 1.3x.
//
// Stripe refresh: a click on the fallback card's "Refresh" until a frame
// draws the Stripe card with the balance the local server served, through
// the program's libcurl transport. Beside it, `curl --parallel` asking the
// same two addresses side by side. Goal: at most the anchor plus one frame
// (16.7 ms).
//
// Run under a display: xvfb-run -a bench_pemma_cards

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/ServiceCards.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Pills/OfficePreview.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Cards/CardTexts.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/process.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/png_io.hpp>
#include <platform/worker.hpp>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../Tests/Pemma/ChatServer.hpp"
#include "../Tests/Pemma/ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- office

/// A hidden window whose GL context the uploads go to.
GLFWwindow* glWindow() {
  static GLFWwindow* window = [] () -> GLFWwindow* {
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "office", nullptr, nullptr);
    if (w) glfwMakeContextCurrent(w);
    return w;
  }();
  return window;
}

/// Pixel art of `w` × `h`: flat 4-pixel blocks of a small palette with a
/// lit band, as Tarnwick's office draws, so it compresses as its pictures do.
std::vector<std::uint8_t> officePng(int w, int h) {
  platform::window::png_io::Image image{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  static constexpr std::uint8_t PALETTE[6][3] = {{24, 24, 27}, {63, 63, 70}, {161, 98, 7}, {34, 197, 94}, {59, 130, 246}, {244, 244, 245}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned cell = unsigned((x / 4) * 73856093u ^ (y / 4) * 19349663u);
      const auto& c = PALETTE[(cell >> 7) % 6];
      std::uint8_t* p = &image.rgba[(std::size_t(y) * w + x) * 4];
      const bool lit = y % 24 < 3;
      p[0] = lit ? 250 : c[0];
      p[1] = lit ? 204 : c[1];
      p[2] = lit ? 21 : c[2];
      p[3] = 255;
    }
  return platform::window::png_io::encode(image);
}

/// One new picture through the feed per iteration; with `mainOnly` the time
/// the worker takes to read the file and hand it over is left out, so what
/// is timed is what the main thread does: the tick, decoding, uploading,
/// freeing the old texture.
void officeThroughTheFeed(benchmark::State& st, bool mainOnly) {
  if (!glWindow()) return st.SkipWithError("no display");
  const int w = int(st.range(0)), h = int(st.range(1));
  tw_test::TempHome home;
  const fs::path folder = home.path() / "office";
  fs::create_directories(folder);
  const auto bytes = officePng(w, h);
  { std::ofstream(folder / "office.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())); }
  ::setenv("TARNWICK_PEMMA_OFFICE", folder.c_str(), 1);
  MainQueue queue;
  OfficeFeed feed(queue);
  auto stamp = fs::last_write_time(folder / "office.png");
  for (auto _ : st) {
    st.PauseTiming();
    stamp += 1ms;  // Tarnwick wrote a new picture
    fs::last_write_time(folder / "office.png", stamp);
    st.ResumeTiming();
    feed.tick();
    if (mainOnly) st.PauseTiming();
    while (!queue.hasPosted()) std::this_thread::yield();
    if (mainOnly) st.ResumeTiming();
    while (feed.reading()) {
      if (queue.hasPosted()) queue.runReady();
      else std::this_thread::yield();
    }
    glFinish();
    if (!feed.image()) return st.SkipWithError("no picture");
  }
  feed.stop();
  ::unsetenv("TARNWICK_PEMMA_OFFICE");
  st.SetLabel(std::to_string(bytes.size() / 1024) + " KiB");
}
void OfficePictureThroughTheFeed(benchmark::State& st) { officeThroughTheFeed(st, false); }
BENCHMARK(OfficePictureThroughTheFeed)->Args({528, 168})->Args({1600, 1000})->Unit(benchmark::kMillisecond)->MinTime(2);
void OfficePictureOnTheMainThread(benchmark::State& st) { officeThroughTheFeed(st, true); }
BENCHMARK(OfficePictureOnTheMainThread)->Args({528, 168})->Args({1600, 1000})->Unit(benchmark::kMillisecond)->MinTime(2);

void BareLibpngAndOneTexSubImage(benchmark::State& st) {
  if (!glWindow()) return st.SkipWithError("no display");
  const int w = int(st.range(0)), h = int(st.range(1));
  const auto bytes = officePng(w, h);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  for (auto _ : st) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) return st.SkipWithError("no PNG");
    info.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(info));
    if (!png_image_finish_read(&info, nullptr, rgba.data(), 0, nullptr)) return st.SkipWithError("no PNG");
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glFinish();
  }
  glDeleteTextures(1, &texture);
}
BENCHMARK(BareLibpngAndOneTexSubImage)->Args({528, 168})->Args({1600, 1000})->Unit(benchmark::kMillisecond)->MinTime(2);

// The worker hop alone, waited for as the feed's benchmark waits: a new
// named thread per job beside one thread that stays and is woken for each
// job (what the feed does for each picture). Under load the first waits
// for a new thread's first turn, the second for a sleeper's wake-up.
void HopToANewThread(benchmark::State& st) {
  for (auto _ : st) {
    std::atomic<bool> ran{false};
    auto worker = platform::worker::Worker::start("pemma-hop", [&ran] { ran = true; });
    if (!worker) return st.SkipWithError("no thread");
    while (!ran) std::this_thread::yield();
    worker->join();
  }
}
BENCHMARK(HopToANewThread)->Unit(benchmark::kMicrosecond)->MinTime(2);

void HopToAWokenThread(benchmark::State& st) {
  std::mutex lock;
  std::condition_variable wake;
  int asked = 0, done = 0;
  bool stopping = false;
  std::atomic<int> answered{0};
  std::thread worker([&] {
    std::unique_lock held(lock);
    while (!stopping) {
      wake.wait(held, [&] { return stopping || asked > done; });
      if (asked > done) answered = ++done;
    }
  });
  int n = 0;
  for (auto _ : st) {
    {
      std::lock_guard g(lock);
      ++asked;
    }
    wake.notify_one();
    ++n;
    while (answered < n) std::this_thread::yield();
  }
  {
    std::lock_guard g(lock);
    stopping = true;
  }
  wake.notify_one();
  worker.join();
}
BENCHMARK(HopToAWokenThread)->Unit(benchmark::kMicrosecond)->MinTime(2);

// ---------------------------------------------------------------- Stripe

/// A Stripe stand-in whose balance grows by one cent each answer.
struct StripeServer {
  pemma_test::ChatServer server;
  std::atomic<std::int64_t> balance{100000};
  StripeServer() {
    server.route("GET", "/v1/balance", [this](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, fmt::format(R"({{"object":"balance","livemode":false,"available":[{{"amount":{},"currency":"usd","source_types":{{"card":1}}}}],"pending":[{{"amount":0,"currency":"usd"}}]}})",
                                  balance.fetch_add(1) + 1));
    });
    server.route("GET", "/v1/charges", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":false,"data":[
        {"id":"ch_1","object":"charge","amount":1999,"currency":"usd","created":1766880000,"description":"Pro plan",
         "billing_details":{"name":"Ana Ruiz"},"paid":true,"status":"succeeded"}]})");
    });
  }
};

StripeServer& stripeServer() {
  static StripeServer* shared = new StripeServer;
  return *shared;
}

void ClickRefreshToStripeCardDrawn(benchmark::State& st) {
  StripeServer& stripe = stripeServer();
  ::setenv("PEMMA_STRIPE_URL", stripe.server.origin().c_str(), 1);
  pemma_test::ScreenFrames frames;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  Bus bus;
  FeedContext context;
  context.queue = &queue;
  context.state = &state;
  context.transport = feedHttpTransport("bench-stripe");
  context.secret = [](const std::string&) { return std::optional<std::string>("sk_test_bench"); };
  StripePoller poller(context);
  CardRegistry cards;
  addServiceCards(cards);
  cards.refreshStripe = [&](const std::string& key) {
    poller.fetchBalance(key);
    poller.fetchCharges(key);
  };
  IntegrationCard card;
  card.services.secret = context.secret;
  AgentTask pill;
  pill.id = "integration_stripe";
  pill.name = "Stripe";
  pill.isIntegration = true;
  state.tasks = {pill};
  state.focusId = pill.id;
  auto body = [&] {
    return drawIntegrationCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 98}, card, cards, pill, state, bus, nullptr);
  };
  auto unload = [&] {
    state.stripeLoaded = false;
    state.stripeBalance = state.stripeDisplayBalance = 0;
    state.stripePayments.clear();
  };
  // Coming into view refreshes once (then not for a minute): let it land.
  frames.frame(body);
  for (const auto limit = Clock::now() + 30s; !state.stripeLoaded; std::this_thread::yield())
    if (queue.runReady() == 0 && Clock::now() > limit) return st.SkipWithError("coming into view refreshed nothing");
  waitForFeedRequests(10s);
  queue.runReady();
  unload();
  frames.frame(body);
  const auto refresh = tw_test::drawn_words("Refresh");
  if (!refresh) return st.SkipWithError("no Refresh button");
  for (auto _ : st) {
    const std::string served = moneyText(stripe.balance.load() + 1);
    const auto start = Clock::now();
    frames.click(refresh->centre().x, refresh->centre().y, body);
    bool shown = false;
    const auto limit = start + 30s;
    while (!shown) {
      if (!queue.hasPosted()) {
        if (Clock::now() > limit) return st.SkipWithError(("the Stripe card never showed " + served + ":\n" + tw_test::drawn_text()).c_str());
        std::this_thread::yield();
        continue;
      }
      queue.runReady();
      frames.frame(body);
      shown = card.shown == CardRoute::stripe && tw_test::drew(served);
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    waitForFeedRequests(10s);
    queue.runReady();
    unload();
    frames.frame(body);
  }
  ::unsetenv("PEMMA_STRIPE_URL");
}
BENCHMARK(ClickRefreshToStripeCardDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

void CurlBothStripeRequests(benchmark::State& st) {
  StripeServer& stripe = stripeServer();
  const std::string origin = stripe.server.origin();
  const std::vector<std::string> argv = {"curl", "--parallel", "--parallel-immediate", "-s",
                                         "-H", "Authorization: Basic c2tfdGVzdF9iZW5jaDo=",
                                         "-o", "/dev/null", origin + "/v1/balance",
                                         "-o", "/dev/null", origin + "/v1/charges?limit=3"};
  for (auto _ : st) {
    const auto start = Clock::now();
    auto r = platform::process::run({.argv = argv, .timeout = 30s});
    if (!r || !r->ok()) return st.SkipWithError("curl failed");
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(CurlBothStripeRequests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

}  // namespace
