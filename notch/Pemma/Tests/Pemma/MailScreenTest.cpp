// The mail composer: the Apple Mail script byte for byte, the Resend
// request (headers, JSON, base64, the size limit), and the routes and
// status lines of the Send action.

#include <Pemma/Screens/MailScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScreenState.hpp"
#include "https_recorder.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// Checks what the mail composer hands to the outside and what it shows afterwards. The first tests
// call the builders directly: script text, request and host are compared as plain values. The
// MailSend tests then press Send through `sendMail`, with the secret store, script runner, HTTPS
// sender and timer replaced by lambdas that record their arguments; completions are kept and run
// by hand, so a test decides when a send ends. One test swaps the recorder for the real HTTPS
// sender and has to drain the main queue itself. The last tests cover how the form is filled from
// a file or voice draft, and cancelling.
TEST(MailScript, TheScriptByteForByte) {
  // Quotes and backslashes are escaped in the subject, the body and the path alike. The body is
  // cut at `\n` and its parts are joined with `linefeed`, so `C:\dir\r\nend` gives a literal still
  // ending in the bare `\r`, then `linefeed`, then `end`.
  EXPECT_EQ(mailScript("Re: \"plan\" \\ v2", "a@example.com", "Hi \"you\"\nC:\\dir\r\nend", std::string("/tmp/a \"b\".pdf")),
            "tell application \"Mail\"\n"
            "    set m to make new outgoing message with properties {subject:\"Re: \\\"plan\\\" \\\\ v2\", visible:false}\n"
            "    set content of m to \"Hi \\\"you\\\"\" & linefeed & \"C:\\\\dir\r\" & linefeed & \"end\" & return & return\n"
            "    tell m\n"
            "        make new to recipient at end of to recipients with properties {address:\"a@example.com\"}\n"
            "        make new attachment with properties {file name:(POSIX file \"/tmp/a \\\"b\\\".pdf\")} at after the last "
            "paragraph of content\n"
            "    end tell\n"
            "    delay 1\n"
            "    send m\n"
            "end tell");
  // An empty body still yields a valid expression: one empty literal followed by the two returns
  // that end any content here.
  EXPECT_EQ(mailContentExpression(""), "\"\" & return & return");
  // Without a file the attachment statement is empty but its line remains, so the script keeps the
  // same number of lines in both forms.
  const std::string plain = mailScript("S", "t", "", std::nullopt);
  EXPECT_NE(plain.find("\n        \n    end tell"), std::string::npos);  // line 6 is its indent alone
  EXPECT_FALSE(plain.ends_with('\n'));
  // The runner reports failure as a returned text, which `sendMail` can show as it stands.
  EXPECT_EQ(runMailScript(plain), "Mail error: Apple Mail is not available on this system");
}

TEST(Resend, TheRequestsHeadersAndJson) {
  tw_test::TempHome home;
  const auto file = home.path() / "notes.txt";
  // Six bytes, the last one not printable: a multiple of three, so the expected base64 is eight
  // characters without padding (`hel` gives `aGVs`, `lo\x01` gives `bG8B`). Binary mode keeps the
  // bytes as written.
  std::ofstream(file, std::ios::binary) << "hello\x01";
  auto request = resendRequest("api.resend.test", "re_KEY", "me@example.com", "you@example.com", "Notes", "", file.string());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->url, "https://api.resend.test/emails");
  EXPECT_EQ(request->headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer re_KEY"},
                                                                                {"Content-Type", "application/json"}}));
  const auto json = nlohmann::json::parse(request->body);
  EXPECT_EQ(json["from"], "me@example.com");
  // The recipient goes out as an array even when there is one address.
  EXPECT_EQ(json["to"], nlohmann::json::array({"you@example.com"}));
  EXPECT_EQ(json["subject"], "Notes");
  EXPECT_EQ(json["text"], " ");  // an empty body
  ASSERT_EQ(json["attachments"].size(), 1u);
  EXPECT_EQ(json["attachments"][0]["filename"], "notes.txt");
  EXPECT_EQ(json["attachments"][0]["content"], "aGVsbG8B");

  // A missing file is left out; one over the limit is refused unread.
  auto missing = resendRequest("h", "k", "f", "t", "s", "body", (home.path() / "gone").string());
  // The request still succeeds, and the `attachments` key is absent rather than an empty array.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(nlohmann::json::parse(missing->body).contains("attachments"));
  // The last argument is the size limit in bytes: the file holds 6 and the limit is 5. The message
  // names 40 MB whatever limit was passed.
  EXPECT_EQ(resendRequest("h", "k", "f", "t", "s", "b", file.string(), 5).error(),
            "Attachment too large for Resend (40 MB at most).");
  // The host is pasted into the URL, so one carrying a `/` or `?` would change the path or start a
  // query. It is refused instead of being cleaned up.
  EXPECT_FALSE(resendRequest("evil.example/x?", "k", "f", "t", "s", "b", std::nullopt));
  EXPECT_TRUE(resendAccepted(200));
  EXPECT_TRUE(resendAccepted(201));
  // Acceptance is not the whole 2xx range: 202 counts as a failure, and so does 0.
  EXPECT_FALSE(resendAccepted(202));
  EXPECT_FALSE(resendAccepted(0));
}

TEST(Resend, TheHostIsASettingAndAlwaysHttps) {
  pemma_test::ScreenState context;
  EXPECT_EQ(resendHost(context.defaults), "api.resend.com");
  // Two steps are checked per row. `resendHost` trims the setting and puts the default in place of
  // a blank one, but returns a malformed host unchanged; `resendRequest` is what turns that host
  // down. A mistyped setting therefore fails the send and does not quietly go to the default host.
  struct Case {
    std::string setting;
    std::string host;
    std::optional<std::string> url;  ///< none: the request is refused
  } cases[] = {
      {"mail.example.org", "mail.example.org", "https://mail.example.org/emails"},
      {"  127.0.0.1:8443\n", "127.0.0.1:8443", "https://127.0.0.1:8443/emails"},
      {"", "api.resend.com", "https://api.resend.com/emails"},
      {" \t ", "api.resend.com", "https://api.resend.com/emails"},
      {"http://mail.example.org", "http://mail.example.org", std::nullopt},
      {"mail.example.org/other", "mail.example.org/other", std::nullopt},
      {"user@mail.example.org", "user@mail.example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    context.defaults.setString("resendHost", c.setting);
    const std::string host = resendHost(context.defaults);
    EXPECT_EQ(host, c.host) << c.setting;
    auto request = resendRequest(host, "k", "f", "t", "s", "b", std::nullopt);
    // A refused request becomes an empty optional, so accepted and refused rows share one
    // comparison.
    EXPECT_EQ(request ? std::optional(request->url) : std::nullopt, c.url) << c.setting;
  }
  context.defaults.setDouble("resendHost", 3);  // not a text: Resend's own
  EXPECT_EQ(resendHost(context.defaults), "api.resend.com");
}

// Fixture for the Send action. `ScreenState` brings the state, bus, defaults, queue and home
// folder; the lambdas set in SetUp record into the members below. They capture `this`, so
// `services` must not outlive the fixture.
class MailSend : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  MailScreen screen;
  MailServices services;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> scripts;
  std::vector<ResendRequest> requests;
  // Completion of the latest Resend request. Calling it with true or false plays the server's
  // answer; a new request overwrites it.
  std::function<void(bool)> pending;
  // Delayed work, held here and run by hand, so no test waits for the real delay.
  std::vector<std::function<void()>> later;
  int collapses = 0;

  void SetUp() override {
    // The sound engine is one shared object, so sounds played by an earlier test would otherwise
    // show up in `plays()`.
    SoundEngine::shared().clear();
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    // An absent secret and an empty one are told apart: the first gives no value, the second an
    // empty string. The choice of Resend depends on this.
    services.secret = [this](const std::string& account) -> std::optional<std::string> {
      auto it = secrets.find(account);
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    // No value means the script ran; a string would be the error to show.
    services.runScript = [this](const std::string& script) -> std::optional<std::string> {
      scripts.push_back(script);
      return std::nullopt;
    };
    // Does not call `done`, so the screen stays in its sending state until a test runs `pending`.
    services.resend = [this](const ResendRequest& r, std::function<void(bool)> done) {
      requests.push_back(r);
      pending = std::move(done);
    };
    services.after = [this](double seconds, std::function<void()> fn) {
      EXPECT_EQ(seconds, 2);
      later.push_back(std::move(fn));
    };
    // Reads the defaults at the time of the call, so a test may change the host after SetUp.
    services.resendHost = [this] { return resendHost(defaults); };
    // Start on the mail view, so that a move to the note view, or staying put after an error, can
    // be seen.
    state.view = IslandView::mail;
  }
};

TEST_F(MailSend, NoRecipientNoSend) {
  // `screen.to` is still empty here; the check comes before any service is used.
  sendMail(screen, state, bus, services);
  EXPECT_EQ(screen.statusMsg, "Missing recipient.");
  EXPECT_TRUE(scripts.empty());
}

TEST_F(MailSend, AppleMailWithoutAKeyThenTheNoteAndALateCollapse) {
  screen.to = "  ";  // not trimmed or checked
  // With no secrets stored the mail goes to Apple Mail. Two spaces pass as a recipient because
  // just the empty string is turned away, and they reach the script and the note unchanged: `Email
  // sent to ` plus two spaces plus the full stop.
  sendMail(screen, state, bus, services);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("{subject:\"File\""), std::string::npos);
  EXPECT_NE(scripts[0].find("{address:\"  \"}"), std::string::npos);
  EXPECT_EQ(state.view, IslandView::note);
  EXPECT_EQ(state.noteMessage, "Email sent to   .");
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"send"});
  // The note is visible first; the collapse is handed to `services.after` with 2 seconds and
  // happens when that function runs.
  EXPECT_EQ(collapses, 0);
  ASSERT_EQ(later.size(), 1u);
  later[0]();
  EXPECT_EQ(collapses, 1);
}

TEST_F(MailSend, TheProgramsRunnerReportsMailAbsent) {
  // The real runner takes the place of the recorder; its returned error text has to arrive in
  // `statusMsg` unaltered and end the sending state.
  services.runScript = runMailScript;
  screen.to = "a@example.com";
  sendMail(screen, state, bus, services);
  EXPECT_EQ(screen.statusMsg, "Mail error: Apple Mail is not available on this system");
  EXPECT_FALSE(screen.isSending);
  EXPECT_EQ(state.view, IslandView::mail);
  EXPECT_EQ(screen.to, "a@example.com");  // the form is kept
}

TEST_F(MailSend, ResendWithKeyAndSenderOneSendAtATime) {
  secrets = {{"resend-api-key", ""}, {"resend-from", "me@example.com"}};  // an empty key counts
  // This file is never created, so the request goes out without an attachment, while its name
  // still serves as the subject.
  state.droppedFile = DroppedFile{(home.path() / "gone.pdf").string(), "gone.pdf"};
  screen.to = "you@example.com";
  sendMail(screen, state, bus, services);
  sendMail(screen, state, bus, services);  // a second press while sending
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(screen.isSending);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["subject"], "gone.pdf");
  // A failed answer releases the sending flag, which is what lets the next press through.
  pending(false);
  EXPECT_FALSE(screen.isSending);
  EXPECT_EQ(screen.statusMsg, "Resend error — check API key & sender.");
  // A retry clears the old error as it starts, before any answer has come.
  sendMail(screen, state, bus, services);
  EXPECT_EQ(screen.statusMsg, "");
  pending(true);
  EXPECT_EQ(state.view, IslandView::note);
  EXPECT_TRUE(scripts.empty());
}

TEST_F(MailSend, AKeyWithoutSenderSendsNothing) {
  secrets = {{"resend-api-key", "re_x"}};
  screen.to = "you@example.com";
  // A stored key settles on Resend, so a missing sender stops the send with a message; it does not
  // fall back to Apple Mail.
  sendMail(screen, state, bus, services);
  EXPECT_EQ(screen.statusMsg, "Set sender address in Settings.");
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(scripts.empty());
}

TEST_F(MailSend, TheSubjectFallsBackToTheFileName) {
  // Filling leaves the subject field empty when there is no file. The word `File` is supplied by
  // `mailSubject` and is not written into the form.
  fillMailForm(screen, state);
  EXPECT_EQ(screen.subject, "");
  EXPECT_EQ(mailSubject(screen, state), "File");
  state.droppedFile = DroppedFile{"/x/plan.pdf", "plan.pdf"};
  fillMailForm(screen, state);
  EXPECT_EQ(screen.subject, "plan.pdf");
  screen.subject = "Mine";
  // The file name goes into an empty subject field only; one the user typed survives another fill.
  fillMailForm(screen, state);
  EXPECT_EQ(screen.subject, "Mine");
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// The Send action over HTTPS to a local Resend stand-in: the key only in
// the Authorization header, the JSON as built, the attachment's bytes back
// from base64; a refusal shows the status line, with the key nowhere in it.
TEST_F(MailSend, ResendOverHttpsToALocalServer) {
  tw_test::HttpsRecorder resend;
  ASSERT_TRUE(resend.running());
  secrets = {{"resend-api-key", "re_SECRET_42"}, {"resend-from", "me@example.com"}};
  // The explicit length of 12 covers the nine characters up to the newline plus three raw bytes;
  // without it the string would stop at the zero byte. With the filler the file is 3012 bytes,
  // including values that are not valid UTF-8 and must survive the trip through JSON.
  const std::string bytes = std::string("%PDF-1.7\n\x00\x01\xff", 12) + std::string(3000, 'q');
  const auto file = home.path() / "plan.pdf";
  std::ofstream(file, std::ios::binary) << bytes;
  state.droppedFile = DroppedFile{file.string(), "plan.pdf"};
  defaults.setString("resendHost", " " + resend.host() + "\n");  // the setting, spaces and all
  // Replaces the recording lambda with the real sender, which is given the local server's
  // certificate file and the queue that brings the answer back.
  services.resend = resendThroughHttps(queue, resend.cert().string());
  screen.to = "you@example.com";
  screen.bodyText = "See the plan.";
  // The answer has to be set before the send, as the request may arrive at once.
  resend.reply(200, R"({"id":"49a3999c"})");
  sendMail(screen, state, bus, services);
  EXPECT_TRUE(screen.isSending);
  // The answer comes back through the main queue.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Nothing else runs the queue in this test, so without `runReady` the flag would never clear.
  // The deadline turns a lost answer into a failed check instead of a hang.
  while (screen.isSending && std::chrono::steady_clock::now() < until) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(screen.isSending);
  EXPECT_EQ(state.view, IslandView::note);
  EXPECT_EQ(state.noteMessage, "Email sent to you@example.com.");

  auto seen = resend.request(0);
  ASSERT_TRUE(seen);
  // The recorder describes the request as JSON, with header names in lower case and the body as a
  // string, which is why the body is parsed a second time.
  const auto got = nlohmann::json::parse(*seen);
  EXPECT_EQ(got["method"], "POST");
  EXPECT_EQ(got["path"], "/emails");
  EXPECT_EQ(got["headers"]["authorization"], "Bearer re_SECRET_42");
  EXPECT_EQ(got["headers"]["content-type"], "application/json");
  const auto body = nlohmann::json::parse(got["body"].get<std::string>());
  EXPECT_EQ(body["from"], "me@example.com");
  EXPECT_EQ(body["to"], nlohmann::json::array({"you@example.com"}));
  EXPECT_EQ(body["subject"], "plan.pdf");
  EXPECT_EQ(body["text"], "See the plan.");
  ASSERT_EQ(body["attachments"].size(), 1u);
  EXPECT_EQ(body["attachments"][0]["filename"], "plan.pdf");
  EXPECT_EQ(base64Decode(body["attachments"][0]["content"].get<std::string>()), bytes);
  EXPECT_EQ(got["body"].get<std::string>().find("re_SECRET_42"), std::string::npos);

  // Refused: the status line, the form kept, no key shown.
  state.view = IslandView::mail;
  resend.reply(403, R"({"message":"API key is invalid"})");
  // The recipient is still in the form after the first success; otherwise this send would stop at
  // `Missing recipient.`
  sendMail(screen, state, bus, services);
  // The second wait may run up to 60 seconds past the first deadline, so time used by the first
  // exchange does not shorten it.
  while (screen.isSending && std::chrono::steady_clock::now() < until + std::chrono::seconds(60)) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(screen.isSending);
  EXPECT_EQ(screen.statusMsg, "Resend error — check API key & sender.");
  EXPECT_EQ(state.view, IslandView::mail);
  EXPECT_EQ(screen.statusMsg.find("re_SECRET"), std::string::npos);
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST_F(MailSend, AVoiceDraftFillsTheFormAndGoesThroughAppleMail) {
  // With both secrets stored an ordinary send would use Resend, so the script recorded below shows
  // that the draft changed the route.
  secrets = {{"resend-api-key", "re_x"}, {"resend-from", "me@example.com"}};
  state.droppedFile = DroppedFile{(home.path() / "q3.pdf").string(), "q3.pdf"};
  screen.statusMsg = "Missing recipient.";
  screen.voiceDraft = VoiceMailDraft{"ana@example.com", "", "The report, as promised."};
  // A draft replaces the form's fields and clears the old status. Its empty subject is filled from
  // the dropped file's name, as for a form filled by hand.
  fillMailForm(screen, state);
  EXPECT_EQ(screen.to, "ana@example.com");
  EXPECT_EQ(screen.subject, "q3.pdf");  // the draft had none
  EXPECT_EQ(screen.bodyText, "The report, as promised.");
  EXPECT_EQ(screen.statusMsg, "");
  // A later draft overwrites what was typed.
  screen.to = "typed@example.com";
  screen.voiceDraft = VoiceMailDraft{"bo@example.com", "Numbers", "Here."};
  fillMailForm(screen, state);
  EXPECT_EQ(screen.to, "bo@example.com");
  EXPECT_EQ(screen.subject, "Numbers");

  sendMail(screen, state, bus, services);
  EXPECT_TRUE(requests.empty());  // the stored Resend key is not used
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("{subject:\"Numbers\""), std::string::npos);
  EXPECT_NE(scripts[0].find("{address:\"bo@example.com\"}"), std::string::npos);
  // A sent draft is used up; if it stayed, the next fill would put its text back over the form.
  EXPECT_FALSE(screen.voiceDraft);
  EXPECT_TRUE(state.droppedFile);  // the file stays
  EXPECT_EQ(state.view, IslandView::note);
}

TEST_F(MailSend, CancelGoesBackOrDropsTheDraft) {
  int collapsed = collapses;
  // With no draft, cancelling is a step back to the choice view and the island stays open.
  cancelMail(screen, state, bus);
  EXPECT_EQ(state.view, IslandView::choose);
  EXPECT_EQ(collapses, collapsed);
  state.view = IslandView::mail;
  state.droppedFile = DroppedFile{"/tmp/x.pdf", "x.pdf"};
  screen.voiceDraft = VoiceMailDraft{"a@example.com", "s", "b"};
  // With a draft, cancelling also lets go of the dropped file and collapses the island at once,
  // without the delay used after a send.
  cancelMail(screen, state, bus);
  EXPECT_FALSE(screen.voiceDraft);
  EXPECT_FALSE(state.droppedFile);
  EXPECT_EQ(collapses, collapsed + 1);
}

}  // namespace
}  // namespace pemma
