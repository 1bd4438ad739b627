#pragma once
// The program's mail: the sorting store in its standard folder, the IMAP
// and SMTP back-end over the accounts in the defaults (passwords from the
// Secret Service, read on the mail worker; $PEMMA_MAIL_CA_FILE adds a
// certificate authority), and the one inbox controller, which follows the
// accounts and whether the mail card is on. Made once in the program's main.

#include <memory>

namespace pemma {

class AppState;
class Defaults;
class MainQueue;
class MailController;
class MailTriageStore;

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
};

}  // namespace pemma
