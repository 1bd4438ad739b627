#pragma once
// The program's mail: the sorting store in its standard folder, the IMAP
// and SMTP back-end over the accounts in the defaults (passwords from the
// Secret Service, read on the mail worker; $PEMMA_MAIL_CA_FILE adds a
// certificate authority), and the one inbox controller, which follows the
// accounts and whether the mail card is on. Made once in the program's main.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pemma {

class AppState;
class Defaults;
class MainQueue;
class MailController;
class MailPlanAgent;
class MailTriageStore;

/// The composer's send through the user's account: the mail goes from the
/// first enabled account of `controller()` (none, or no account: the
/// "Mail error: …" text says so).
std::function<void(const std::string& to, const std::string& subject, const std::string& body,
                   const std::optional<std::string>& attachment, std::function<void(std::optional<std::string>)> done)>
mailAccountSender(std::function<MailController*()> controller);

class ProgramMail {
 public:
  ProgramMail(Defaults& defaults, MainQueue& queue, AppState& state);
  ~ProgramMail();
  ProgramMail(const ProgramMail&) = delete;
  ProgramMail& operator=(const ProgramMail&) = delete;

  MailController& controller() { return *controller_; }
  MailTriageStore& store() { return *store_; }

  struct Accounts;

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Accounts> accounts_;
  std::unique_ptr<MailTriageStore> store_;
  std::unique_ptr<MailController> controller_;
  std::unique_ptr<MailPlanAgent> agent_;
};

}  // namespace pemma
