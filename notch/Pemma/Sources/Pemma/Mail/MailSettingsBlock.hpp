#pragma once
// The Mail block of Settings ▸ Integrations: the user's mail accounts, one
// row each (switch, name and address, Edit, Remove), "Add account", and the
// form of one account (name, address, user, password, the IMAP and SMTP
// servers with their ports and protection). Save writes the account to the
// defaults and its password to the Secret Service; Test signs in to both
// servers with what the form holds and shows the answer. The secret work
// runs off the frame thread; answers arrive in a later frame.

#include <functional>
#include <optional>
#include <string>

#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Mail/MailBackend.hpp>

namespace pemma {

class Defaults;
class MainQueue;

struct MailSettingsServices {
  /// Stores (or, with none, removes) the password of a Secret Service
  /// account; `done` gets the failure text, or none.
  std::function<void(const std::string& account, std::optional<std::string> password,
                     std::function<void(std::optional<std::string>)> done)>
      storePassword;
  /// Signs in to both servers; `done` gets the answer.
  std::function<void(const MailAccount&, const std::string& password, std::function<void(MailResult)> done)> test;
  std::function<std::string()> newId;
};

/// The program's: the Secret Service and a back-end probe, each on its own
/// worker, answers posted to `queue`.
MailSettingsServices programMailSettingsServices(MainQueue& queue);

/// Adds the Mail block to the integrations pane, after the services' keys,
/// drawn over `services` (once, at start-up).
void registerMailSettingsBlock(MailSettingsServices services);

class MailSettingsBlock {
 public:
  /// Draws the block in the current window.
  void draw(Defaults& defaults, const MailSettingsServices& services);

  /// The status line under the form ("Saved", "Connected: …", a problem).
  const std::string& status() const { return status_; }
  bool editing() const { return form_.has_value(); }

 private:
  struct Form {
    MailAccount account;
    bool isNew = true;
    std::string imapPort, smtpPort;
    std::string password;  ///< empty: keep the stored one
  };
  std::optional<MailAccount> formAccount(std::string& problem) const;
  void drawForm(Defaults& defaults, const MailSettingsServices& services);

  std::optional<Form> form_;
  std::string status_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
