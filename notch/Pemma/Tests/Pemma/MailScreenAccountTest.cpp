// The file-drop composer sending through the user's own account: the mail
// and its attachment reach a real SMTP server (a copy in Dovecot's Sent),
// the note screen follows; without an account the composer says so.

#include <Pemma/Mail/ProgramMail.hpp>
#include <Pemma/Screens/MailScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailTriageStore.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../OlvaneKit/MailServers.hpp"
#include "ScreenState.hpp"

namespace pemma {
namespace {

// Sends a dropped file from the composer through a real controller and backend to local servers,
// then tries again with no controller to send through. `sendMail` only starts the work: the end
// arrives through the queue, so the test must run it until `isSending` falls. The script, secret
// and timer services are stubs, which leaves the account as the one route the mail can take.
class MailScreenAccount : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  MailScreen screen;
  MailServices services;
};

TEST_F(MailScreenAccount, TheDroppedFileGoesThroughTheAccount) {
  mail_test::Dovecot imap;
  mail_test::SmtpServer smtp;
  ASSERT_TRUE(imap.running() && smtp.running());
  MailAccount a;
  a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A1B";
  a.name = "Home";
  a.address = "ann@example.org";
  a.imapHost = a.smtpHost = "127.0.0.1";
  a.imapPort = imap.port();
  a.smtpPort = smtp.port();
  a.imapSecurity = a.smtpSecurity = MailSecurity::plain;
  a.user = "ann";
  MailTriageStore store(home.path() / "Mail", defaults, {});
  MailController controller(
      std::make_unique<ImapSmtpBackend>([a] { return std::vector<MailAccount>{a}; },
                                        [](const MailAccount&) { return std::optional<std::string>(mail_test::Dovecot::PASSWORD); }),
      queue, store, {[] { return true; }, {}, {}});
  services.accountSend = mailAccountSender([&] { return &controller; });
  // Delayed callbacks are dropped, so the move to the note screen checked below can't come from a
  // timer.
  services.after = [](double, std::function<void()>) {};
  services.secret = [](const std::string&) { return std::optional<std::string>(); };
  // Fails the test if the composer turns to a script although an account is there.
  services.runScript = [](const std::string&) -> std::optional<std::string> {
    ADD_FAILURE() << "no script runs while an account sends";
    return std::nullopt;
  };
  const auto file = home.path() / "report.pdf";
  std::ofstream(file, std::ios::binary) << "%PDF-1.4 report";
  // The composer is given no subject; the file's name serves as one, as the copy in Sent shows
  // below.
  state.droppedFile = DroppedFile{file.string(), "report.pdf"};
  state.view = IslandView::mail;
  screen.to = "bob@example.org";
  screen.bodyText = "Here it is.";
  sendMail(screen, state, bus, services);
  // Still true straight after the call, since the result can only be taken in when the queue runs.
  EXPECT_TRUE(screen.isSending);
  ASSERT_TRUE(until([&] { return !screen.isSending; })) << screen.statusMsg;
  EXPECT_EQ(screen.statusMsg, "");
  EXPECT_EQ(state.view, IslandView::note);
  ASSERT_EQ(smtp.count(), 1);
  const std::string got = smtp.mail(0);
  // The server's record begins with the envelope, so this checks the sender and recipient used in
  // the SMTP dialogue and not just the headers.
  EXPECT_TRUE(got.starts_with("FROM ann@example.org\nTO bob@example.org\n")) << got;
  EXPECT_NE(got.find("filename=report.pdf"), std::string::npos) << got;
  // The 15 bytes make 20 base64 characters, short enough to stand on one line and be found whole.
  EXPECT_NE(got.find(base64Encode("%PDF-1.4 report")), std::string::npos);
  EXPECT_NE(imap.newest("Sent").find("Subject: report.pdf"), std::string::npos);

  // Without an account the composer keeps its form and says why.
  MailScreen again;
  again.to = "bob@example.org";
  state.view = IslandView::mail;
  // The sender asks for the controller through this function; null stands for no account. The
  // error is set within `sendMail` itself, so no waiting is needed before the checks.
  services.accountSend = mailAccountSender([] { return nullptr; });
  sendMail(again, state, bus, services);
  EXPECT_EQ(again.statusMsg, "Mail error: no mail account is set up (Settings \xE2\x96\xB8 Integrations)");
  EXPECT_FALSE(again.isSending);
  // The view stays on the composer, so the user can set up an account and try again.
  EXPECT_EQ(state.view, IslandView::mail);
}

}  // namespace
}  // namespace pemma
