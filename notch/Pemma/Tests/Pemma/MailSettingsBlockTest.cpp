// The Mail block of the integrations settings in headless frames, driven by
// clicks and typing: an account added through the form (its password to the
// secret store, the account to the defaults), problems shown instead of
// saved, Test showing the servers' answer, Edit keeping the saved password,
// Remove taking the password too.

#include <Pemma/Mail/MailSettingsBlock.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// The run that holds `text`, spaces aside (the built-in test font's narrow
// glyphs leave gaps the reader takes for spaces).
std::optional<tw_test::DrawnRun> shown(std::string_view text) {
  for (const auto& r : tw_test::drawn_runs())
    if (squeezed(r.text).find(squeezed(text)) != std::string::npos) return r;
  return std::nullopt;
}

class MailSettingsBlockTest : public ::testing::Test {
 protected:
  MailSettingsBlockTest() : defaults(home.path() / "defaults.json", queue) {
    services.storePassword = [this](const std::string& account, std::optional<std::string> password,
                                    std::function<void(std::optional<std::string>)> done) {
      stored.emplace_back(account, password);
      pending = [done] { done(std::nullopt); };
    };
    services.test = [this](const MailAccount& a, const std::string& password, std::function<void(MailResult)> done) {
      tested.emplace_back(a.imapHost, password);
      pending = [done] { done(MailResult::ok("Connected: 3 messages in INBOX")); };
    };
    services.newId = [] { return std::string("5B3C2B7E-0C55-4E4B-9C1D-1F6B1A2C3D4E"); };
  }

  bool draw() {
    block.draw(defaults, services);
    return true;
  }
  void frame() { frames.frame([&] { return draw(); }); }
  // `below`: the field under the label, clicked `right` points in (past its
  // text, so typing adds at the end).
  void clickText(const std::string& text, float below = 0, float right = 250) {
    frame();
    auto run = shown(text);
    std::string runs;
    for (const auto& r : tw_test::drawn_runs()) runs += "[" + r.text + "]";
    ASSERT_TRUE(run) << text << " is not drawn: " << runs;
    const float x = below ? run->box.Min.x + right : run->centre().x;
    const float y = below ? run->box.Max.y + below : run->centre().y;
    frames.click(x, y, [&] { return draw(); });
  }
  void fill(const std::string& label, const std::string& text) {
    clickText(label, 12, label.ends_with("port") ? 60 : 250);
    frames.type(text.c_str(), [&] { return draw(); });
  }
  void answer() {
    ASSERT_TRUE(pending);
    auto p = std::move(pending);
    pending = nullptr;
    p();
    frame();
  }

  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults;
  pemma_test::ScreenFrames frames;
  MailSettingsBlock block;
  MailSettingsServices services;
  std::vector<std::pair<std::string, std::optional<std::string>>> stored;
  std::vector<std::pair<std::string, std::string>> tested;
  std::function<void()> pending;
};

TEST_F(MailSettingsBlockTest, AnAccountAddedTestedEditedAndRemoved) {
  frame();
  EXPECT_TRUE(shown("No mail account is set up"));
  clickText("Add account");
  ASSERT_TRUE(block.editing());
  fill("Name", "Work");
  fill("Address", "me@example.org");
  fill("User name", "me");
  fill("IMAP server", "imap.example.org");
  fill("SMTP server", "smtp.example.org");
  clickText("Save");
  EXPECT_EQ(block.status(), "The password is missing");
  EXPECT_TRUE(stored.empty());
  fill("Password", "s3cret");
  fill("SMTP port", "587");
  clickText("Test");
  EXPECT_EQ(block.status(), "Testing…");
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(tested[0], (std::pair<std::string, std::string>{"imap.example.org", "s3cret"}));
  answer();
  EXPECT_TRUE(shown("Connected: 3 messages in INBOX"));
  EXPECT_TRUE(readMailAccounts(defaults).empty()) << "testing saves nothing";

  clickText("Save");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, "mail-5B3C2B7E-0C55-4E4B-9C1D-1F6B1A2C3D4E");
  EXPECT_EQ(stored[0].second, "s3cret");
  EXPECT_TRUE(readMailAccounts(defaults).empty()) << "the account waits for its password";
  answer();
  auto accounts = readMailAccounts(defaults);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].smtpPort, 587);
  EXPECT_EQ(accounts[0].imapPort, 993);
  EXPECT_EQ(accounts[0].user, "me");
  EXPECT_FALSE(block.editing());
  EXPECT_TRUE(shown("Work") && shown("me@example"));
  EXPECT_TRUE(shown("Saved"));
  EXPECT_EQ(defaults.value(MAIL_ACCOUNTS_KEY)->dump().find("s3cret"), std::string::npos);

  // Edit: an empty password keeps the saved one; a port out of range is
  // refused.
  clickText("Edit");
  ASSERT_TRUE(block.editing());
  fill("Name", " 2");
  clickText("Save");
  EXPECT_EQ(stored.size(), 1u) << "no password typed: none stored";
  EXPECT_EQ(readMailAccounts(defaults)[0].name, "Work 2");
  clickText("Edit");
  fill("SMTP port", "999");
  clickText("Save");
  EXPECT_EQ(block.status(), "SMTP port must be between 1 and 65535");
  EXPECT_EQ(readMailAccounts(defaults)[0].smtpPort, 587);
  clickText("Cancel");
  EXPECT_FALSE(block.editing());

  clickText("Remove");
  EXPECT_TRUE(readMailAccounts(defaults).empty());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].first, "mail-5B3C2B7E-0C55-4E4B-9C1D-1F6B1A2C3D4E");
  EXPECT_FALSE(stored[1].second) << "the password goes with the account";
}

}  // namespace
}  // namespace pemma
