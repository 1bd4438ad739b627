// The chat's mail block (`decorate`) against a real Dovecot: 40 listed
// messages (two accounts of 20) with 11 details, beside a bare libcurl
// session doing the same IMAP work one command at a time: each account on
// its own reused connection reads its inbox's count, lists its newest 20
// with the same fields (sizes too) and reads the texts the block gives in
// one UID FETCH. The goal: within 1.3x of the bare session. The paired
// benchmark alternates rounds of the two in one process and reports each
// round's ratio (median, least, most).
// And the inbox card's list read: 60 messages in each of three accounts,
// from `refresh()` to `messages` published, beside bare FETCHes of the same
// three ranges, one connection each. The goal: within 1.3x.
// The Dovecot is started once and stopped when the program ends (a failed
// bare command ends its benchmark with an error, never the program).

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// One Dovecot for every benchmark; it is stopped when the program ends.
mail_test::Dovecot& server() {
  static mail_test::Dovecot imap(false, {USERS[0], USERS[1], USERS[2]});
  return imap;
}

// Each user's inbox filled once: notes 0 to 59, a minute apart.
bool filledInboxes() {
  std::vector<mail_test::Dovecot::Appended> inbox;
  for (int n = 0; n < 60; ++n) inbox.push_back({message(n), MAR_7_2025 + n * 60, ""});
  for (const char* user : USERS)
    if (server().appendAll("INBOX", inbox, user) != "ok") return false;
  return true;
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

// The main loop's wake: the queue's posts write it, `until` sleeps on it,
// as the program's loop sleeps until a closure is posted.
int mainWake = ::eventfd(0, EFD_CLOEXEC);
void wakeMain() {
  std::uint64_t one = 1;
  (void)!::write(mainWake, &one, sizeof one);
}

struct Rig {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  pemma::MailTriageStore store{home.path() / "Mail", defaults, {{}, {}, [] { return std::int64_t(MAR_7_2025); }}};
  std::unique_ptr<pemma::MailController> controller;

  /// The accounts named `names`, of one user, or each of its own with `ownUsers`.
  explicit Rig(const std::vector<std::string>& names, bool ownUsers = false) {
    queue.setWake(wakeMain);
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
  ~Rig() {
    controller.reset();
    queue.setWake(nullptr);
  }
  /// Runs what the workers post until `done`; false when nothing came for a minute.
  bool until(const std::function<bool()>& done) {
    queue.runReady();
    while (!done()) {
      pollfd p{mainWake, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return false;
      std::uint64_t n;
      (void)!::read(mainWake, &n, sizeof n);
      queue.runReady();
    }
    return true;
  }
  /// One mail block for `request`, or "" when it never came.
  std::string decorate(const std::string& request) {
    std::string out;
    pemma::MailAgent::decorate(controller.get(), request, [&](std::string r) { out = std::move(r); });
    return until([&] { return !out.empty(); }) ? out : std::string();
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
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;
  ~Bare() { curl_easy_cleanup(h); }
  /// False when the command failed (the benchmark stops; the server with it).
  bool command(const std::string& text) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, text.c_str());
    return curl_easy_perform(h) == CURLE_OK;
  }
  std::size_t bytes = 0;
};

const std::string LIST_FETCH = " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";
// The mail block's list: the sizes too, which tell how many texts one
// FETCH can carry.
const std::string SIZED_LIST_FETCH = " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";

// Three messages named beyond the first eight: "Bruno" sent notes 51 and
// 41, listed under both accounts (places 17, 18, 37 and 38).
const std::string REQUEST = "forward what Bruno wrote";

/// What a mail block for REQUEST must hold: 40 numbered messages, 11 texts.
std::string blockProblem(const std::string& block) {
  if (block.empty()) return "no mail block";
  if (pemma::MailAgent::context().numbered.size() != 40) return "not 40 messages";
  std::size_t texts = 0;
  for (auto at = block.find("    text: "); at != std::string::npos; at = block.find("    text: ", at + 1)) ++texts;
  if (texts != 11) return "details for " + std::to_string(texts) + " messages, not 11";
  return {};
}

// The IMAP work of the mail block done bare, one command at a time: each
// account on its own connection (the two accounts are two sessions) reads
// its inbox's count, lists its newest 20 with the same fields, and reads
// the texts it gives (the four newest for both, notes 51 and 41 of the
// first account, note 51 of the second) in one UID FETCH.
struct BareBlock {
  Bare accounts[2];
  bool open() { return accounts[0].command("NOOP") && accounts[1].command("NOOP"); }
  bool run() {
    static const char* const BODIES[] = {"UID FETCH 60,59,58,57,52,42 (UID BODY.PEEK[])",
                                         "UID FETCH 60,59,58,57,52 (UID BODY.PEEK[])"};
    for (int a = 0; a < 2; ++a)
      if (!accounts[a].command("STATUS INBOX (MESSAGES UNSEEN UIDVALIDITY)") ||
          !accounts[a].command("FETCH 41:60" + SIZED_LIST_FETCH) || !accounts[a].command(BODIES[a]))
        return false;
    return true;
  }
};

bool ready() {
  static const bool up = server().running() && filledInboxes();
  return up;
}

void BM_DecorateFortyMessagesWithElevenDetails(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("Dovecot did not start");
  Rig rig({"Home", "Work"});
  for (auto _ : state) {
    auto out = rig.decorate(REQUEST);
    if (out.empty()) return state.SkipWithError("no mail block");
    benchmark::DoNotOptimize(out);
  }
  if (auto problem = blockProblem(rig.decorate(REQUEST)); !problem.empty()) state.SkipWithError(problem.c_str());
}
BENCHMARK(BM_DecorateFortyMessagesWithElevenDetails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFetchesOfTheMailBlock(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("Dovecot did not start");
  BareBlock bare;
  if (!bare.open()) return state.SkipWithError("the bare session failed");
  for (auto _ : state)
    if (!bare.run()) return state.SkipWithError("the bare session failed");
}
BENCHMARK(BM_BareFetchesOfTheMailBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two above pair by pair, in one process and on the same server: after
// a warm-up, rounds of ten mail blocks and ten bare runs, their order
// alternating round by round; each round's ratio of the two, and their
// median, least and most.
void BM_DecoratePairedWithBare(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("Dovecot did not start");
  using Clock = std::chrono::steady_clock;
  constexpr int ROUNDS = 40, EACH = 10, WARM = 20;
  Rig rig({"Home", "Work"});
  BareBlock bare;
  if (!bare.open()) return state.SkipWithError("the bare session failed");
  bool failed = false;
  auto blocks = [&](int n) {
    for (int i = 0; i < n; ++i) failed |= rig.decorate(REQUEST).empty();
  };
  auto bares = [&](int n) {
    for (int i = 0; i < n; ++i) failed |= !bare.run();
  };
  auto timed = [](const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> ratios, ours, theirs;
  for (auto _ : state) {
    blocks(WARM);
    bares(WARM);
    for (int round = 0; round < ROUNDS && !failed; ++round) {
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = timed([&] { blocks(EACH); });
        b = timed([&] { bares(EACH); });
      } else {
        b = timed([&] { bares(EACH); });
        a = timed([&] { blocks(EACH); });
      }
      ours.push_back(a / EACH);
      theirs.push_back(b / EACH);
      ratios.push_back(a / b);
    }
  }
  if (failed) return state.SkipWithError("a mail block or a bare run failed");
  if (auto problem = blockProblem(rig.decorate(REQUEST)); !problem.empty()) return state.SkipWithError(problem.c_str());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  state.counters["pairs"] = double(ratios.size());
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["decorate_ms"] = median(ours);
  state.counters["bare_ms"] = median(theirs);
}
BENCHMARK(BM_DecoratePairedWithBare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListReadOfThreeAccounts(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("Dovecot did not start");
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
  if (!ready()) return state.SkipWithError("Dovecot did not start");
  Bare accounts[3] = {Bare(USERS[0]), Bare(USERS[1]), Bare(USERS[2])};
  for (auto& bare : accounts) bare.command("NOOP");
  for (auto _ : state)
    for (auto& bare : accounts)
      if (!bare.command("FETCH 1:60" + LIST_FETCH)) return state.SkipWithError("the bare session failed");
}
BENCHMARK(BM_BareFetchesOfThreeLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
