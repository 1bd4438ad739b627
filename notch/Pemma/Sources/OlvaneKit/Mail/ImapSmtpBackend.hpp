#pragma once
// The mail back-end over the user's own servers: IMAP for the inboxes and
// SMTP for sending, both through libcurl with TLS verified. One reused
// connection per account; passwords come from the reader given (the Secret
// Service in the program) and go only into libcurl's sign-in, never into an
// address, a log or an error text. Not thread-safe: one worker calls it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MailAccount.hpp"
#include "MailBackend.hpp"

namespace pemma {

struct MailTimeouts {
  long connect = 10;
  long list = 30;
  long preview = 20;
  long other = 60;
};

class ImapSmtpBackend final : public MailBackend {
 public:
  using AccountsSource = std::function<std::vector<MailAccount>()>;
  using PasswordReader = std::function<std::optional<std::string>(const MailAccount&)>;

  /// `caFile`: extra certificate authorities (PEM), empty for the system's
  /// only; the program passes $PEMMA_MAIL_CA_FILE.
  ImapSmtpBackend(AccountsSource accounts, PasswordReader passwords, std::string caFile = {},
                  MailTimeouts timeouts = {});
  ~ImapSmtpBackend() override;

  MailResult accounts() override;
  MailResult list(int perInbox, int skip) override;
  MailResult details(const MailMessage& message, std::size_t limit) override;
  std::vector<MailResult> detailsOfEach(const std::vector<MailMessage>& messages,
                                        const std::vector<std::size_t>& limits) override;
  MailResult source(const MailMessage& message) override;
  MailResult saveAttachments(const MailMessage& message, const std::string& folder,
                             const std::optional<std::string>& onlyName) override;
  MailResult apply(const MailMessage& message, const MailChange& change) override;
  MailResult replyDraft(const MailMessage& message, const std::string& body) override;
  MailResult send(const std::string& accountName, mime::Outgoing mail) override;
  MailResult test(const MailAccount& account, const std::string& password) override;

  /// The UIDVALIDITY each account's inbox had at the last list read.
  std::map<std::string, std::string> inboxValidity() const override { return validity_; }

  struct Session;

 private:
  Session* session(const MailAccount& account, MailResult& failure);
  std::optional<MailAccount> accountNamed(const std::string& name);
  /// With no `textLimit`, the message's bytes, refused when it is over
  /// 25 MiB. With one, its attachment names and text (the details' form),
  /// read from its structure and text part alone when it is that large.
  MailResult wholeMessage(const MailMessage& message, std::optional<std::size_t> textLimit);

  AccountsSource accounts_;
  PasswordReader passwords_;
  std::string caFile_;
  MailTimeouts timeouts_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::map<std::string, std::string> validity_;
};

}  // namespace pemma
