// The island chat in the real `pemma` under a private X server, with no
// desktop program beside it: a question typed into the prompt goes to the
// connected local model server, whose answer streams in; quitting in the
// middle of an answer closes the transfer. Screenshot:
// build/screenshots/pemma-chat-real.png.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <atomic>
#include <optional>

#include "ChatServer.hpp"
#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;

void typeText(Display* d, const std::string& text) {
  for (char c : text) {
    const KeySym sym = c == ' ' ? XK_space : KeySym(c);
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(30ms);
  }
}

void press(Display* d, KeySym sym) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
  XSync(d, False);
}

TEST(PemmaChat, APromptStreamsFromTheLocalServerAndQuittingClosesTheTransfer) {
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ChatServer server;
  std::atomic<bool> closed{false};
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    for (const char* p : {"Hello ", "from the ", "local server."}) r.event("", completionChunk(p));
    // The answer goes on until the program quits.
    if (r.waitForClose(60s)) {
      closed = true;
      server.noteClosed();
    }
  });
  server.route("GET", "/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"llama3.2","object":"model"}]})");
  });
  pemma.writeDefaults(R"({"chatProvider": "ollama", "ollamaServerURL": ")" + server.origin() + R"("})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 20s));
  pemma.click(800, 12);
  // The open island at its own width (it springs there from the small one).
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 20s));
  const Box open = pemma.shapeExtents(ShapeBounding);
  // The prompt tab, second in the header; its field takes the keyboard.
  pemma.click(open.x + 14 + 35 + 15, open.y + 10 + 11);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h >= 200; }, 20s));
  std::this_thread::sleep_for(500ms);
  typeText(pemma.x.x(), "hi there");
  press(pemma.x.x(), XK_Return);
  ASSERT_TRUE(server.waitFor([&] {
    for (const auto& r : server.requests())
      if (r.path == "/v1/chat/completions") return true;
    return false;
  }, 20s)) << pemma.log();
  std::string body;
  for (const auto& r : server.requests())
    if (r.path == "/v1/chat/completions") body = r.body;
  const auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["messages"].back()["content"], "hi there");
  EXPECT_EQ(sent["stream"], true);
  // The island grows with the answer's message.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 240; }, 20s));
  std::this_thread::sleep_for(1500ms);  // the frames after the answer, for the picture only
  const Box answered = pemma.shapeExtents(ShapeBounding);
  ASSERT_TRUE(pemma.screenshot("pemma-chat-real.png", answered.x, answered.y, answered.w, answered.h));
  // Quitting mid-answer: the transfer closes, the program ends cleanly.
  ::kill(pemma.pid, SIGTERM);
  EXPECT_EQ(pemma.waitExit(20s), 0) << pemma.log();
  EXPECT_TRUE(server.waitFor([&] { return closed.load(); }, 20s));
}

// The user's own bubble: a drag over its word selects it, Ctrl+C puts it on
// the X clipboard, where another program (xclip) reads it.
TEST(PemmaChat, AWordOfTheUsersOwnBubbleIsCopiedToTheClipboard) {
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    r.event("", completionChunk("Noted."));
    r.event("", completionChunk("", false, true));
    r.event("", "[DONE]");
    r.endChunked();
  });
  server.route("GET", "/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"llama3.2","object":"model"}]})");
  });
  pemma.writeDefaults(R"({"chatProvider": "ollama", "ollamaServerURL": ")" + server.origin() + R"("})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s));
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 60s));
  const Box open = pemma.shapeExtents(ShapeBounding);
  pemma.click(open.x + 14 + 35 + 15, open.y + 10 + 11);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h >= 200; }, 60s));
  std::this_thread::sleep_for(500ms);
  typeText(pemma.x.x(), "copyable");
  press(pemma.x.x(), XK_Return);
  // The answer is in: the island grew with its message.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 240; }, 60s)) << pemma.log();
  // The user's bubble: the lighter run (white at 13 % on the card) at the
  // chat area's trailing side; its middle row and both edges.
  struct Bubble {
    int left = 0, right = 0, y = 0;
  };
  std::optional<Bubble> bubble;
  auto grab = [&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    return std::make_pair(b, pemma.quietImage(DefaultRootWindow(pemma.x.x()), b.x, b.y, b.w, b.h));
  };
  auto light = [](unsigned long p) {
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, bl = p & 255;
    return r > 40 && r < 62 && std::abs(r - g) < 4 && std::abs(bl - r) < 6;
  };
  ASSERT_TRUE(pemma.waitFor([&] {
    auto [b, image] = grab();
    if (image == nullptr) return false;
    bubble.reset();
    for (int yy = 40; yy + 12 < b.h - 40 && !bubble; ++yy) {
      int run = 0;
      for (int xx = b.w - 20; xx > b.w / 2 && !bubble; --xx) {
        run = light(XGetPixel(image, xx, yy)) ? run + 1 : 0;
        if (run == 30) {
          // Found its top: its edges two rows lower, above the text (inset 6);
          // the text's own line 12 rows lower.
          const int edges = yy + 2;
          int right = xx, left = xx;
          while (right + 1 < b.w && light(XGetPixel(image, right + 1, edges))) ++right;
          while (left - 1 > 0 && light(XGetPixel(image, left - 1, edges))) --left;
          bubble = Bubble{b.x + left, b.x + right, b.y + yy + 12};
        }
      }
    }
    XDestroyImage(image);
    return bubble.has_value();
  }, 60s)) << "the user's bubble shows";
  // Selected, its text is drawn over the selection's blue.
  auto selected = [&] {
    auto [b, image] = grab();
    if (image == nullptr) return false;
    int blue = 0;
    for (int xx = bubble->left - b.x; xx <= bubble->right - b.x; ++xx) {
      const unsigned long p = XGetPixel(image, xx, bubble->y - b.y);
      blue += int(p & 255) > int((p >> 16) & 255) + 50;
    }
    XDestroyImage(image);
    return blue > (bubble->right - bubble->left) / 3;
  };
  // A drag from before the text to past its end. The press is taken where the
  // pointer is when its frame comes, at one end or the other: the pointer goes
  // between the two ends until the whole word shows selected.
  const int before = bubble->left + 3, after = bubble->right - 3;
  pemma.x.move(before, bubble->y);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pointerTaken(before, bubble->y); }, 60s));
  pemma.x.button(true);
  bool atEnd = false;
  ASSERT_TRUE(pemma.waitFor([&] {
    atEnd = !atEnd;
    pemma.x.move(atEnd ? after : before, bubble->y);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until)
      if (selected()) return true;
    return false;
  }, 60s)) << "the drag selects the word";
  pemma.x.button(false);
  // Ctrl+C, Control held while the island sees the C (a frame reads the
  // modifiers as they are then): tapped again until the clipboard has it.
  XTestFakeKeyEvent(pemma.x.x(), XKeysymToKeycode(pemma.x.x(), XK_Control_L), True, CurrentTime);
  XSync(pemma.x.x(), False);
  std::string copied;
  EXPECT_TRUE(pemma.waitFor([&] {
    press(pemma.x.x(), XK_c);
    platform::process::Command command{.argv = {"xclip", "-o", "-selection", "clipboard"},
                                       .env_set = {{"DISPLAY", pemma.x.display()}}};
    command.timeout = 10s;
    auto out = platform::process::run(command);
    copied = out && out->ok() ? out->out : "";
    return copied == "copyable";
  }, 60s)) << "the clipboard holds \"" << copied << "\"";
  XTestFakeKeyEvent(pemma.x.x(), XKeysymToKeycode(pemma.x.x(), XK_Control_L), False, CurrentTime);
  XSync(pemma.x.x(), False);
  const Box shown = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-chat-selected.png", shown.x, shown.y, shown.w, shown.h);
}

}  // namespace
