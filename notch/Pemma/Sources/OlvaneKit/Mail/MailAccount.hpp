#pragma once
// The user's own mail accounts: an IMAP server to read the inbox from and an
// SMTP server to send through, kept in the defaults under "mailAccounts".
// The password is never part of the record: it lives in the Secret Service
// under "mail-<id>" and is read on the mail worker only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pemma {

class Defaults;

/// How a connection is protected: TLS from the first byte, STARTTLS after
/// the greeting (required, never optional), or none (loopback hosts only).
enum class MailSecurity { tls, starttls, plain };

std::string_view mailSecurityName(MailSecurity security);
std::optional<MailSecurity> mailSecurityNamed(std::string_view name);

struct MailAccount {
  std::string id;  ///< upper-case UUID
  std::string name;
  std::string address;
  bool enabled = true;
  std::string imapHost;
  int imapPort = 993;
  MailSecurity imapSecurity = MailSecurity::tls;
  std::string smtpHost;
  int smtpPort = 465;
  MailSecurity smtpSecurity = MailSecurity::tls;
  std::string user;

  bool operator==(const MailAccount&) const = default;
};

/// The defaults key of the account list.
inline constexpr std::string_view MAIL_ACCOUNTS_KEY = "mailAccounts";

/// The Secret Service account that holds the password of account `id`.
std::string mailPasswordAccount(std::string_view id);

/// Whether `host` names this machine's loopback (127.x.x.x, "localhost", ::1).
bool isLoopbackHost(std::string_view host);

/// What is wrong with the account, as the settings show it; none when it can
/// be used. Hosts and names hold no control characters or spaces, ports are
/// 1-65535, the address passes the address check, and a plain connection is
/// allowed only to a loopback host.
std::optional<std::string> mailAccountProblem(const MailAccount& account);

nlohmann::json mailAccountJson(const MailAccount& account);
/// None when a member is missing or of the wrong kind, or a security name is
/// unknown.
std::optional<MailAccount> mailAccountFromJson(const nlohmann::json& value);

/// The stored accounts in their order; records that do not read are left out.
std::vector<MailAccount> readMailAccounts(const Defaults& defaults);
void writeMailAccounts(Defaults& defaults, const std::vector<MailAccount>& accounts);

/// The account mail is sent from when none is named: the first enabled one.
const MailAccount* firstEnabledAccount(const std::vector<MailAccount>& accounts);

}  // namespace pemma
