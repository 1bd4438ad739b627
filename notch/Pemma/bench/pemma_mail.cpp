// The chat's mail block (`decorate`) against a real Dovecot: 40 listed
// messages (two accounts of 20) with 11 details, beside a bare libcurl
// session sending the two FETCHes of the lists and 11 BODY.PEEK[] on one
// reused connection. The goal: within 1.3x of the bare session.
// And the inbox card's list read: 60 messages in each of three accounts,
// from `refresh()` to `messages` published, beside bare FETCHes of the same
// three ranges, one connection each. The goal: within 1.3x.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <memory>
#include <thread>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailTriageStore.hpp>

#include "MailServers.hpp"

namespace {

constexpr long MAR_7_2025 = 1741336860;
const char* SENDERS[] = {"Ana Lopez", "Bruno Diaz", "Carla Ruiz", "Dario Gil", "Elena Sanz", "Felix Mora",
                         "Gloria Paz", "Hugo Vidal", "Ines Cano", "Jorge Leon"};

std::string message(int n) {
  return "From: " + std::string(SENDERS[n % 10]) + " <s" + std::to_string(n) + "@x.org>\r\nTo: ann@example.org\r\nSubject: Note " +
         std::to_string(n) + "\r\nMessage-ID: <n" + std::to_string(n) +
         "@x.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         std::string(40, 'x') + " A few lines of the note's text.\r\n" + std::string(600, 'y') + "\r\n";
}

// The users of the three accounts: each account its own inbox, as a
// user's accounts are, not three sessions on one mailbox.
const char* const USERS[] = {mail_test::Dovecot::USER, "bob", "cy"};

// One Dovecot with an inbox of 60 messages for each user, for every
// benchmark; it is stopped when the program ends.
mail_test::Dovecot& server() {
  static mail_test::Dovecot imap(false, {USERS[0], USERS[1], USERS[2]});
  static const bool filled = [] {
    for (const char* user : USERS)
      for (int n = 0; n < 60; ++n) imap.append("INBOX", message(n), MAR_7_2025 + n * 60, "", user);
    return true;
  }();
  (void)filled;
  return imap;
}

pemma::MailAccount account(const std::string& name, int index, const std::string& user) {
  pemma::MailAccount a;
  a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A1" + std::to_string(index);
  a.name = name;
  a.address = "ann@example.org";
  a.imapHost = a.smtpHost = "127.0.0.1";
  a.imapPort = server().port();
  a.smtpPort = 1;
  a.imapSecurity = a.smtpSecurity = pemma::MailSecurity::plain;
  a.user = user;
  return a;
}

struct Rig {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  pemma::MailTriageStore store{home.path() / "Mail", defaults, {{}, {}, [] { return std::int64_t(MAR_7_2025); }}};
  std::unique_ptr<pemma::MailController> controller;

  /// The accounts named `names`, of one user, or each of its own with `ownUsers`.
  explicit Rig(const std::vector<std::string>& names, bool ownUsers = false) {
    std::vector<pemma::MailAccount> accounts;
    for (const auto& n : names) {
      const int index = int(accounts.size());
      accounts.push_back(account(n, index, ownUsers ? USERS[index] : USERS[0]));
    }
    controller = std::make_unique<pemma::MailController>(
        std::make_unique<pemma::ImapSmtpBackend>(
            [accounts] { return accounts; },
            [](const pemma::MailAccount&) { return std::optional<std::string>(mail_test::Dovecot::PASSWORD); }),
        queue, store,
        pemma::MailController::Services{[] { return true; }, [] { return double(MAR_7_2025); }, [] { return std::string("J"); }});
    controller->accountsChanged();
  }
  void until(const std::function<bool()>& done) {
    while (!done()) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

// A bare IMAP connection: each command on the inbox, its answers read by
// libcurl and dropped.
struct Bare {
  CURL* h = curl_easy_init();
  explicit Bare(const char* user = mail_test::Dovecot::USER) {
    const std::string url = "imap://127.0.0.1:" + std::to_string(server().port()) + "/INBOX";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, user);
    curl_easy_setopt(h, CURLOPT_PASSWORD, mail_test::Dovecot::PASSWORD);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char*, size_t s, size_t n, void* out) {
      *static_cast<std::size_t*>(out) += s * n;
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &bytes);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    // libcurl's default read size makes it refuse a list of 60 (its count
    // of answer lines passes 300 KiB): small reads, as the back-end's.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
  }
  ~Bare() { curl_easy_cleanup(h); }
  void command(const std::string& text) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, text.c_str());
    if (curl_easy_perform(h) != CURLE_OK) std::abort();
  }
  std::size_t bytes = 0;
};

const std::string LIST_FETCH = " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";

void BM_DecorateFortyMessagesWithElevenDetails(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("Dovecot did not start");
  Rig rig({"Home", "Work"});
  // Three messages named beyond the first eight: "Bruno" sent notes 51 and
  // 41, listed under both accounts (places 17, 18, 37 and 38).
  const std::string request = "forward what Bruno wrote";
  for (auto _ : state) {
    std::string out;
    pemma::MailAgent::decorate(rig.controller.get(), request, [&](std::string r) { out = std::move(r); });
    rig.until([&] { return !out.empty(); });
    benchmark::DoNotOptimize(out);
  }
  if (pemma::MailAgent::context().numbered.size() != 40) state.SkipWithError("not 40 messages");
  std::string last;
  pemma::MailAgent::decorate(rig.controller.get(), request, [&](std::string r) { last = std::move(r); });
  rig.until([&] { return !last.empty(); });
  std::size_t texts = 0;
  for (auto at = last.find("    text: "); at != std::string::npos; at = last.find("    text: ", at + 1)) ++texts;
  if (texts != 11) state.SkipWithError(("details for " + std::to_string(texts) + " messages, not 11").c_str());
}
BENCHMARK(BM_DecorateFortyMessagesWithElevenDetails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFetchesOfTheMailBlock(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("Dovecot did not start");
  Bare bare;
  bare.command("NOOP");
  for (auto _ : state) {
    for (int account = 0; account < 2; ++account) bare.command("FETCH 41:60" + LIST_FETCH);
    for (int n = 0; n < 11; ++n) bare.command("FETCH " + std::to_string(60 - n) + " (BODY.PEEK[])");
  }
}
BENCHMARK(BM_BareFetchesOfTheMailBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListReadOfThreeAccounts(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("Dovecot did not start");
  Rig rig({"Home", "Work", "Club"}, true);
  rig.controller->shownCount = pemma::MailController::LIST_CAP;
  rig.controller->setCardOn(true);
  rig.until([&] { return rig.controller->loaded; });
  for (auto _ : state) {
    rig.controller->loaded = false;
    rig.controller->refresh();
    rig.until([&] { return rig.controller->loaded; });
  }
  if (rig.controller->messages.size() != 60 || rig.controller->unreadCount != 180)
    state.SkipWithError("not the newest 60 of 180 unread messages");
}
BENCHMARK(BM_ListReadOfThreeAccounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFetchesOfThreeLists(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("Dovecot did not start");
  Bare accounts[3] = {Bare(USERS[0]), Bare(USERS[1]), Bare(USERS[2])};
  for (auto& bare : accounts) bare.command("NOOP");
  for (auto _ : state)
    for (auto& bare : accounts) bare.command("FETCH 1:60" + LIST_FETCH);
}
BENCHMARK(BM_BareFetchesOfThreeLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
