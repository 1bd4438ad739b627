/*
 * Builds the mail side of the program and ties its parts' lifetimes together. The account list is
 * copied out of the defaults into a locked holder shared by the back-end and the controller's
 * services, so the mail worker need not read the defaults. A change of the defaults refreshes that
 * copy and tells the controller when the list differs; a change of the app state tells it whether
 * the mail card is on. Blocking work goes through MailController::run, whose second callback gets
 * the answer. The store must exist before the controller and the controller before the plan agent;
 * teardown runs the other way.
 */
#include "ProgramMail.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <platform/desktop/keychain.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>
#include <OlvaneKit/Mail/MailTriageStore.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

#include "../Cards/SetupChecks.hpp"

namespace pemma {

// The accounts as the defaults last held them, for the mail worker.
struct ProgramMail::Accounts {
  std::mutex lock;
  std::vector<MailAccount> list;

  void read(const Defaults& defaults) {
    // The defaults are read before the lock is taken, so a worker asking for the list waits only
    // for the move.
    auto fresh = readMailAccounts(defaults);
    std::lock_guard guard(lock);
    list = std::move(fresh);
  }
  std::vector<MailAccount> copy() {
    std::lock_guard guard(lock);
    // The returned copy is made before the guard lets go, so the caller can walk it while read()
    // replaces the list.
    return list;
  }
  bool anyEnabled() {
    std::lock_guard guard(lock);
    // firstEnabledAccount points into the list, so the pointer is tested under the lock and not
    // handed out.
    return firstEnabledAccount(list) != nullptr;
  }
};

namespace {

// Starts the desktop's mail program: the desktop entry xdg-mime names for
// mailto: addresses. Blocks for xdg-mime (meant for the mail worker).
MailResult launchMailProgram() {
  auto asked = platform::process::run({.argv = {"xdg-mime", "query", "default", "x-scheme-handler/mailto"},
                                       .timeout = std::chrono::seconds(5)});
  if (!asked) return MailResult::failed(asked.error().text());
  // The tool ends its answer with a newline, which would otherwise become part of the entry's
  // name.
  const std::string id(platform::text::trim(asked->out));
  auto command = launchCommand(id);
  // An empty id means that no default is set; a filled one means that an entry was named but gave
  // no command. The two get different texts.
  if (!command) return MailResult::failed(id.empty() ? "No mail program is set for mailto: addresses" : "No desktop entry " + id);
  if (auto started = platform::process::spawn_detached(*command); !started) return MailResult::failed(started.error().text());
  return MailResult::ok(id);
}

// The callers are callbacks that return nothing, so a failed start can only be told in the log.
void openDetached(std::vector<std::string> argv) {
  if (auto started = platform::process::spawn_detached({.argv = std::move(argv), .new_session = true}); !started)
    appendAppLog("lk.log", "[Mail] " + started.error().text());
}

}  // namespace

std::function<void(const std::string&, const std::string&, const std::string&, const std::optional<std::string>&,
                   std::function<void(std::optional<std::string>)>)>
mailAccountSender(std::function<MailController*()> controller) {
  // The controller is looked up at each send, not when the sender is made, so the sender may be
  // built before the controller exists. With no running mail, `done` is called at once, inside the
  // call; otherwise it waits for the result of run().
  return [controller](const std::string& to, const std::string& subject, const std::string& body,
                      const std::optional<std::string>& attachment, std::function<void(std::optional<std::string>)> done) {
    MailController* c = controller ? controller() : nullptr;
    if (!c || !c->isMailRunning) {
      done("Mail error: no mail account is set up (Settings \u25B8 Integrations)");
      return;
    }
    mime::Outgoing mail;
    mail.to = {to};
    mail.subject = subject;
    mail.body = body;
    if (attachment) mail.attachments = {*attachment};
    // The mail is captured by value, because this function has returned by the time the work may
    // run.
    c->run([mail](MailBackend& b) { return b.send("", mail); },
           [done](MailResult r) {
             if (r.outcome == MailOutcome::success) done(std::nullopt);
             else done("Mail error: " + r.text);
           });
  };
}

ProgramMail::ProgramMail(Defaults& defaults, MainQueue& queue, AppState& state)
    : accounts_(std::make_shared<Accounts>()) {
  // The list is filled before the back-end and the controller are made, as both ask for it through
  // their callbacks.
  accounts_->read(defaults);
  // The store is made first, but its hook has to reach the controller. It goes through
  // MailController::program() and tests for null, which covers calls before the controller is
  // registered and after it is withdrawn.
  store_ = std::make_unique<MailTriageStore>(
      MailTriageStore::standardFolder(), defaults,
      MailTriageStore::Hooks{[](const std::string& line) { appendAppLog("lk.log", line); },
                             [] {
                               if (MailController* c = MailController::program()) c->updatePolling();
                             },
                             {}});
  // getenv gives null for an unset variable, and a std::string must not be built from null; hence
  // the test where the value is passed on.
  const char* ca = std::getenv("PEMMA_MAIL_CA_FILE");
  // The callback holds its own share of the accounts, not `this`, so the list lives as long as the
  // back-end may ask for it.
  auto backend = std::make_unique<ImapSmtpBackend>(
      [accounts = accounts_] { return accounts->copy(); },
      [](const MailAccount& account) -> std::optional<std::string> {
        // The password is fetched each time the back-end asks and is not kept here. A failed read
        // is logged with the account's name and reported as no password.
        auto secret = platform::desktop::keychain::get(mailPasswordAccount(account.id));
        if (!secret) {
          appendAppLog("lk.log", "[Mail] the password of " + account.name + " could not be read: " + secret.error());
          return std::nullopt;
        }
        return *secret;
      },
      ca ? std::string(ca) : std::string());
  controller_ = std::make_unique<MailController>(
      std::move(backend), queue, *store_,
      MailController::Services{
          [accounts = accounts_] { return accounts->anyEnabled(); },
          {},
          [] { return Uuid::random().text(); },
          [this] {
            // launchMailProgram blocks while xdg-mime answers, up to five seconds, so it is handed
            // to run() instead of being called here.
            controller_->run([](MailBackend&) { return launchMailProgram(); },
                             [](MailResult r) {
                               if (r.outcome != MailOutcome::success)
                                 appendAppLog("lk.log", "[Mail] the mail program could not start: " + r.text);
                             });
          },
          [](const std::string& path) { openDetached({"xdg-open", path}); },
          [](const std::string& uri) { openDetached({"xdg-email", uri}); }});
  MailController::program() = controller_.get();
  // The chat's mail plans: their files in the private temporary folder.
  auto temp = platform::paths::private_temp();
  // Without a private temporary folder the plans go under the system's temporary one.
  agent_ = std::make_unique<MailPlanAgent>(
      *controller_, queue, (temp ? *temp : std::filesystem::temp_directory_path()) / "olvane-mail-plans",
      MailPlanAgent::Services{[] { return platform::paths::home(); },
                              [] { return static_cast<std::int64_t>(std::time(nullptr)); },
                              [] { return Uuid::random().text(); }, [&state] { state.signalChange(); }});
  MailPlanAgent::program() = agent_.get();
  std::weak_ptr<bool> alive = alive_;
  defaults.onChange([this, alive, &defaults] {
    // The observers are not removed on destruction, so each tests the flag before touching `this`.
    // During teardown the flag reads false; afterwards the weak pointer no longer locks.
    if (auto a = alive.lock(); !a || !*a) return;
    const bool before = accounts_->anyEnabled();
    const auto old = accounts_->copy();
    accounts_->read(defaults);
    // This observer is called for changes that may have nothing to do with mail, so the controller
    // hears of it only when the list really differs.
    if (accounts_->copy() != old || before != accounts_->anyEnabled()) controller_->accountsChanged();
  });
  state.onChange([this, alive, &state] {
    if (auto a = alive.lock(); !a || !*a) return;
    controller_->setCardOn(state.activeIntegrations().contains("integration_mail"));
  });
  // The observer above reports later changes only; this call gives the controller the card's
  // present state.
  controller_->setCardOn(state.activeIntegrations().contains("integration_mail"));
}

ProgramMail::~ProgramMail() {
  *alive_ = false;
  // Each global pointer is cleared before its object goes, so nobody can fetch a half-destroyed
  // one. The agent goes first because it holds a reference to the controller; the store, which the
  // controller refers to, goes last with the members.
  MailPlanAgent::program() = nullptr;
  agent_.reset();
  MailController::program() = nullptr;
  controller_.reset();
}

}  // namespace pemma
