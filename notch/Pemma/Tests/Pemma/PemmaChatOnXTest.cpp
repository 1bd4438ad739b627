// The island chat in the real `pemma` under a private X server, with no
// desktop program beside it: a question typed into the prompt goes to the
// connected local model server, whose answer streams in; quitting in the
// middle of an answer closes the transfer. Screenshot:
// build/screenshots/pemma-chat-real.png.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>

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
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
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

}  // namespace
