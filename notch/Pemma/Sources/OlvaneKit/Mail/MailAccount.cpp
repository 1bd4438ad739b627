/*
 * Converts mail account records to JSON and back, and checks whether an account can be used.
 * Reading and checking are separate: mailAccountFromJson looks at member kinds, the port range and
 * the security names, while mailAccountProblem also judges hosts, the address and encryption, so a
 * record that reads may still have a problem. The stored list passes whole through
 * readMailAccounts and writeMailAccounts, which convert it record by record. No state is kept here
 * between calls.
 */
#include "MailAccount.hpp"

#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"
#include "MailAddress.hpp"

namespace pemma {

// These strings are the stored form of the setting. Changing one makes records that hold the old
// string unreadable, and readMailAccounts then leaves them out.
std::string_view mailSecurityName(MailSecurity security) {
  switch (security) {
    case MailSecurity::tls: return "tls";
    case MailSecurity::starttls: return "starttls";
    case MailSecurity::plain: return "plain";
  }
  return "tls";
}

// Searches through mailSecurityName instead of a second table, so the two directions cannot
// disagree. A new enumerator must be added to this list too, or its stored name reads as unknown.
// The match is exact, including case.
std::optional<MailSecurity> mailSecurityNamed(std::string_view name) {
  for (MailSecurity s : {MailSecurity::tls, MailSecurity::starttls, MailSecurity::plain})
    if (mailSecurityName(s) == name) return s;
  return std::nullopt;
}

std::string mailPasswordAccount(std::string_view id) { return "mail-" + std::string(id); }

// Judges the text alone and looks nothing up. A name that merely starts like an address is
// refused: "127.0.0.1.example" fails at the "e".
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots, digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

namespace {

bool hasControlOrSpace(std::string_view text) {
  // The unsigned type matters: with a signed char, the bytes of non-ASCII UTF-8 text would be
  // negative and count as controls.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// Unlike hasControlOrSpace, this lets a space through, because account and user names may hold
// one.
bool hasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::optional<std::string> serverProblem(std::string_view what, const std::string& host, int port,
                                         MailSecurity security) {
  const std::string label(what);
  if (host.empty()) return label + " server is missing";
  // The four characters separate the parts of a URL, so a host holding one could be taken for a
  // user, path, query or fragment.
  if (hasControlOrSpace(host) || host.find_first_of("/@?#") != std::string::npos)
    return label + " server is not a host name";
  if (port < 1 || port > 65535) return label + " port must be between 1 and 65535";
  if (security == MailSecurity::plain && !isLoopbackHost(host))
    return label + " without encryption is only allowed to this computer";
  return std::nullopt;
}

}  // namespace

// Only the first problem is returned, in the order name, address, user, IMAP, SMTP.
std::optional<std::string> mailAccountProblem(const MailAccount& account) {
  if (account.name.empty() || hasControl(account.name)) return "The account needs a name";
  if (!MailAddress::isValid(account.address)) return "The address is not a valid e-mail address";
  if (account.user.empty() || hasControl(account.user)) return "The user name is missing";
  if (auto p = serverProblem("IMAP", account.imapHost, account.imapPort, account.imapSecurity)) return p;
  if (auto p = serverProblem("SMTP", account.smtpHost, account.smtpPort, account.smtpSecurity)) return p;
  return std::nullopt;
}

// mailAccountFromJson requires each of these keys, so both functions must change together.
nlohmann::json mailAccountJson(const MailAccount& a) {
  return nlohmann::json{{"id", a.id},
                        {"name", a.name},
                        {"address", a.address},
                        {"enabled", a.enabled},
                        {"imapHost", a.imapHost},
                        {"imapPort", a.imapPort},
                        {"imapSecurity", mailSecurityName(a.imapSecurity)},
                        {"smtpHost", a.smtpHost},
                        {"smtpPort", a.smtpPort},
                        {"smtpSecurity", mailSecurityName(a.smtpSecurity)},
                        {"user", a.user}};
}

std::optional<MailAccount> mailAccountFromJson(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto port = [&](const char* key, int& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    // Read wide and checked before narrowing: 4294968289 (2^32 + 993) would become 993 in a 32-bit
    // int.
    const auto n = it->get<long long>();
    if (n < 1 || n > 65535) return false;
    out = static_cast<int>(n);
    return true;
  };
  auto security = [&](const char* key, MailSecurity& out) {
    std::string name;
    if (!text(key, name)) return false;
    auto s = mailSecurityNamed(name);
    if (!s) return false;
    out = *s;
    return true;
  };
  MailAccount a;
  auto enabled = v.find("enabled");
  if (enabled == v.end() || !enabled->is_boolean()) return std::nullopt;
  a.enabled = enabled->get<bool>();
  // Stops at the first member that fails; the half-filled account is dropped, never returned with
  // defaults in the gaps.
  if (!text("id", a.id) || !text("name", a.name) || !text("address", a.address) || !text("imapHost", a.imapHost) ||
      !port("imapPort", a.imapPort) || !security("imapSecurity", a.imapSecurity) || !text("smtpHost", a.smtpHost) ||
      !port("smtpPort", a.smtpPort) || !security("smtpSecurity", a.smtpSecurity) || !text("user", a.user))
    return std::nullopt;
  return a;
}

std::vector<MailAccount> readMailAccounts(const Defaults& defaults) {
  std::vector<MailAccount> out;
  auto stored = defaults.value(MAIL_ACCOUNTS_KEY);
  // A list that was never stored and a value of the wrong kind both give an empty list.
  if (!stored || !stored->is_array()) return out;
  for (const auto& item : *stored)
    if (auto a = mailAccountFromJson(item)) out.push_back(std::move(*a));
  return out;
}

void writeMailAccounts(Defaults& defaults, const std::vector<MailAccount>& accounts) {
  auto list = nlohmann::json::array();
  for (const auto& a : accounts) list.push_back(mailAccountJson(a));
  defaults.setValue(MAIL_ACCOUNTS_KEY, list);
}

// The pointer leads into `accounts`, so it is valid only while that vector lives unchanged; null
// when none is enabled.
const MailAccount* firstEnabledAccount(const std::vector<MailAccount>& accounts) {
  for (const auto& a : accounts)
    if (a.enabled) return &a;
  return nullptr;
}

}  // namespace pemma
