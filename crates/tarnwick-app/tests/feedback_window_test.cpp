// The feedback window against a local HTTPS server that records what it is
// sent: the answers the user reads for each status, the excerpt sent byte
// for byte as shown, and the window's states in headless frames.

#include <tarnwick_app/feedback/feedback_dialog.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/lang/lang.hpp>
#include "https_recorder.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"

using namespace tarnwick::feedback_dialog;
using namespace std::chrono_literals;
using tarnwick::feedback_send::Endpoint;
namespace fs = std::filesystem;

namespace {

// Runs headless frames of the window until `done` holds (at most 30 s).
template <class F>
bool frames_until(tw_test::HeadlessImGui& gui, FeedbackWindow& w, F done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    // The window is drawn before `done` is asked, so even a state that already holds costs one
    // frame, and results that show() picks up are seen in the same round.
    gui.frame(1.0f / 60, [&] { w.show(); });
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

Endpoint endpoint_of(const tw_test::HttpsRecorder& server) {
  Endpoint e;
  e.host = server.host();
  // The server's own certificate serves as the CA, so curl can verify a local server that no
  // system CA vouches for.
  e.ca_file = server.cert().string();
  return e;
}

}  // namespace

TEST(FeedbackSend, StatusesBecomeOutcomes) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  using K = Outcome::Kind;
  struct Case {
    int status;
    Outcome want;
    std::string line;
  };
  // Only Rejected keeps the status number, since its text depends on it: 413 asks for a shorter
  // text, 400 for an update. A 500 keeps its number in the detail alone, and the user reads the
  // general line.
  const Case cases[] = {
      {201, {K::Sent, 0, {}}, ""},
      {429, {K::RateLimited, 0, {}}, "Too many sends right now. Wait a minute and press Send again."},
      {413, {K::Rejected, 413, {}}, "The server did not accept this feedback. Shorten the text or the log and try again."},
      {400, {K::Rejected, 400, {}}, "The server did not accept this feedback. Update Tarnwick and try again."},
      {500, {K::Failed, 0, "HTTP 500"}, "Could not send the feedback. Check the connection and press Send again."},
  };
  int n = 0;
  for (const Case& c : cases) {
    server.reply(c.status, "{}");
    Outcome got = tarnwick::feedback_send::send(R"({"v":1})", endpoint_of(server));
    EXPECT_EQ(got, c.want) << c.status;
    if (got.kind != K::Sent) {
      EXPECT_EQ(status_text(got), c.line);
    }
    // The recorder numbers requests across all cases, so each send must make exactly one: the
    // third case, 413, reads request 2.
    auto request = server.request(n++);
    ASSERT_TRUE(request.has_value());
    auto json = nlohmann::json::parse(*request);
    EXPECT_EQ(json["method"], "POST");
    EXPECT_EQ(json["path"], "/v1/feedback");
    EXPECT_EQ(json["headers"]["content-type"], "application/json");
    // The body is recorded as a string, so this compares the bytes sent and not merely equal JSON.
    EXPECT_EQ(json["body"], R"({"v":1})");
  }
  // Nothing listens: curl's own words as the detail.
  Endpoint dead;
  dead.host = "127.0.0.1:1";
  Outcome got = tarnwick::feedback_send::send("{}", dead);
  EXPECT_EQ(got.kind, K::Failed);
  // Only the start is compared; what follows the bracket is curl's and may differ between its
  // versions.
  EXPECT_TRUE(got.detail.starts_with("curl https://127.0.0.1:1/v1/feedback failed (")) << got.detail;
}

TEST(FeedbackSend, AServerThatNeverAnswersRunsOutOfTime) {
  // A socket that accepts connections and says nothing.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, which getsockname then reads back for the
  // endpoint.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept is never called: the kernel completes connections from the backlog by itself, so curl
  // connects and then waits for a TLS answer that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Endpoint silent;
  silent.host = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
  // The limit is what ends this send, and one second keeps the test short.
  silent.limit = std::chrono::seconds(1);
  Outcome got = tarnwick::feedback_send::send("{}", silent);
  ::close(fd);
  EXPECT_EQ(got.kind, Outcome::Kind::Failed);
  EXPECT_NE(got.detail.find("failed ("), std::string::npos) << got.detail;
}

TEST(FeedbackWindow, SendsTheExcerptItShowed) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  tw_test::HeadlessImGui gui;
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  FeedbackWindow w;
  w.endpoint = endpoint_of(server);
  // Quotes, line breaks and a non-ASCII letter all have to survive the JSON escaping and come back
  // unchanged.
  const std::string excerpt = "line one ~/x\n\"quoted\" ñ\n";
  w.log_reader = [excerpt]() -> std::expected<std::string, std::string> { return excerpt; };
  w.open_window();
  // The outer spaces are there to be trimmed: the server receives "It broke".
  w.draft.message = "  It broke  ";
  w.draft.include_log = true;
  EXPECT_FALSE(w.can_send()) << "not before the log was read";
  ASSERT_TRUE(frames_until(gui, w, [&] { return std::holds_alternative<LogRead>(w.log); }));
  EXPECT_EQ(std::get<LogRead>(w.log).excerpt, excerpt);
  EXPECT_TRUE(w.can_send());
  // The answer is set before Send is pressed, as the request may reach the server at once.
  server.reply(200, "{}");
  w.act(Action::Send);
  // act() moves to Sending by itself, with no frame in between, so a second press is already
  // refused here.
  ASSERT_TRUE(std::holds_alternative<Sending>(w.send));
  EXPECT_FALSE(w.can_send());
  w.act(Action::Close);
  EXPECT_TRUE(w.open) << "closing is refused while sending";
  ASSERT_TRUE(frames_until(gui, w, [&] { return std::holds_alternative<SendSent>(w.send); }));
  // Parsed twice: the outer JSON is the recorder's account of the request, the inner one the body
  // the window posted.
  auto body = nlohmann::json::parse(nlohmann::json::parse(*server.request(0))["body"].get<std::string>());
  EXPECT_EQ(body["log"], excerpt);
  EXPECT_EQ(body["message"], "It broke");
  EXPECT_EQ(body["category"], "bug");
  // A literal, so it has to change together with the version the window sends.
  EXPECT_EQ(body["app_version"], "0.1.46");
  EXPECT_EQ(body["arch"], "x86_64");
  // An address left empty is omitted from the body, not sent as an empty string.
  EXPECT_FALSE(body.contains("email"));
  // The thank-you page; closing it and opening again shows an empty form.
  EXPECT_EQ(w.draft, FeedbackDraft{});
  w.act(Action::Close);
  EXPECT_FALSE(w.open);
  w.open_window();
  EXPECT_EQ(w.draft, FeedbackDraft{});
}

TEST(FeedbackWindow, FailuresKeepTheDraft) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  tw_test::HeadlessImGui gui;
  FeedbackWindow w;
  w.endpoint = endpoint_of(server);
  w.open_window();
  w.draft.message = "idea";
  w.draft.category = tarnwick_core::feedback::Category::Idea;
  server.reply(429, "{}");
  w.act(Action::Send);
  // An answer other than success ends in SendFinished, which carries the outcome; SendSent is kept
  // for the thank-you page.
  ASSERT_TRUE(frames_until(gui, w, [&] { return std::holds_alternative<SendFinished>(w.send); }));
  EXPECT_EQ(std::get<SendFinished>(w.send).outcome.kind, Outcome::Kind::RateLimited);
  EXPECT_EQ(w.draft.message, "idea");
  EXPECT_TRUE(w.can_send()) << "Send can be pressed again at once";
  // Closed after a failure: the draft stays, the status goes.
  w.act(Action::Close);
  w.open_window();
  EXPECT_EQ(w.draft.message, "idea");
  EXPECT_TRUE(std::holds_alternative<SendIdle>(w.send));
  // A log that cannot be read keeps Send off until the box is cleared.
  w.log_reader = []() -> std::expected<std::string, std::string> { return std::unexpected(std::string("gone")); };
  // Ticking the box is enough: the frames that follow run the reader and arrive at LogFailed.
  w.draft.include_log = true;
  ASSERT_TRUE(frames_until(gui, w, [&] { return std::holds_alternative<LogFailed>(w.log); }));
  EXPECT_FALSE(w.can_send());
  w.draft.include_log = false;
  // Clearing the box takes effect in the next frame, where show() drops the failed read; a single
  // frame is enough.
  gui.frame(1.0f / 60, [&] { w.show(); });
  EXPECT_TRUE(std::holds_alternative<LogNotRead>(w.log));
  EXPECT_TRUE(w.can_send());
  // An invalid address keeps Send off.
  w.draft.email = "nobody";
  // The message is still filled and the log box cleared, so the address alone decides here.
  EXPECT_FALSE(w.can_send());
}

TEST(FeedbackWindow, ReadLogCutsTheExcerpt) {
  tw_test::TempHome home;
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  const fs::path log = home.path() / ".local" / "state" / "tarnwick" / "tarnwick.log";
  fs::create_directories(log.parent_path());
  std::string text;
  // Each line has at least 23 characters besides its number and the home path, so 5000 of them
  // pass 115000 bytes and the 65536 limit must cut.
  for (int i = 0; i < 5000; ++i) text += fmt::format("INFO line {} in {}/project\n", i, home.path().string());
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // read_log runs.
  std::ofstream(log) << text;
  auto got = read_log();
  // HOME is put back before the first assertion, since a failing ASSERT leaves the test at once.
  setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_LE(got->size(), 65536u);
  EXPECT_TRUE(got->starts_with("INFO line ")) << "from a line start";
  // The newest lines are the ones kept, and the home folder is shortened to ~ in them.
  EXPECT_TRUE(got->ends_with("INFO line 4999 in ~/project\n"));
  EXPECT_EQ(got->find(home.path().string()), std::string::npos);
}
