#include "MailMessage.hpp"

#include <charconv>
#include <ctime>
#include <unordered_set>

#include <date/tz.h>
#include <fmt/format.h>
#include <platform/zone.hpp>

namespace pemma {

namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// White space other than line breaks.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string firstPieceBeforeAt(std::string_view s) {
  for (auto piece : splitKeepingEmpty(s, '@'))
    if (!piece.empty()) return std::string(piece);
  return s.find('@') == std::string_view::npos ? std::string(s) : std::string();
}

// A decimal integer with an optional sign, nothing around it.
std::optional<std::int64_t> readInteger(std::string_view s, bool allowSign = true) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (!allowSign && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  if (s.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string MailMessage::id() const { return account + "/" + mailbox + "/" + std::to_string(messageId); }

std::string MailMessage::senderName() const {
  const auto s = trimBlanks(sender);
  const auto lt = s.find('<');
  if (lt != std::string_view::npos) {
    const auto name = trimChars(s.substr(0, lt), " \"");
    if (!name.empty()) return std::string(name);
    return firstPieceBeforeAt(trimChars(s.substr(lt + 1), "> "));
  }
  return firstPieceBeforeAt(s);
}

std::string MailMessage::senderAddress() const {
  const auto s = trimBlanks(sender);
  const auto lt = s.find('<');
  const auto gt = s.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt)
    return std::string(s.substr(lt + 1, gt - lt - 1));
  return std::string(s);
}

std::string MailMessage::timeAgo(std::int64_t now) const {
  const std::int64_t x = now - date;
  if (x < 60) return "now";
  if (x < 3600) return std::to_string(x / 60) + "m";
  if (x < 86400) return std::to_string(x / 3600) + "h";
  return std::to_string(x / 86400) + "d";
}

std::string mailLocalDateText(std::int64_t date) {
  if (date == MAIL_DISTANT_PAST) return {};
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

namespace {

// A list record's date read in `zone` (none: as UTC). Finding the zone reads
// the file system, so a list of many looks it up once.
std::optional<std::int64_t> localDateIn(std::string_view text, const date::time_zone* zone) {
  // yyyy-MM-ddTHH:mm:ss exactly, in the user's zone.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) { return readInteger(text.substr(at, len), false); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const date::year_month_day day{date::year(int(*y)), date::month(unsigned(*mo)), date::day(unsigned(*d))};
  if (!day.ok()) return std::nullopt;
  const date::local_seconds local =
      date::local_days(day) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
  if (zone == nullptr) return local.time_since_epoch().count();
  // A time the clocks skip reads with the offset before the change, as the
  // C library's mktime reads it; one that comes twice, as the earlier.
  const date::local_info info = zone->get_info(local);
  return (local - info.first.offset).time_since_epoch().count();
}

}  // namespace

std::optional<std::int64_t> mailLocalDate(std::string_view text) { return localDateIn(text, platform::zone::local()); }

MailList parseList(std::string_view text) {
  MailList out;
  const auto records = splitKeepingEmpty(text, '\x1e');
  out.unread = readInteger(trimBlanks(records.front()));
  std::unordered_set<std::string> seen;
  const date::time_zone* zone = records.size() > 1 ? platform::zone::local() : nullptr;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto f = splitKeepingEmpty(records[i], '\x1f');
    if (f.size() < 7) continue;
    auto id = readInteger(f[0]);
    if (!id) continue;
    MailMessage m;
    m.messageId = *id;
    m.account = f[1];
    m.mailbox = f[2];
    m.sender = f[3];
    m.subject = f[4];
    m.date = localDateIn(f[5], zone).value_or(MAIL_DISTANT_PAST);
    m.isRead = f[6] == "true";
    m.isFlagged = f.size() > 7 && f[7] == "true";
    if (seen.insert(m.id()).second) out.messages.push_back(std::move(m));
  }
  return out;
}

std::string mailFieldText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\x1e' && c != '\x1f' && c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

std::string listText(std::optional<std::int64_t> unread, const std::vector<MailMessage>& messages) {
  std::string out = unread ? std::to_string(*unread) : std::string();
  for (const auto& m : messages) {
    out += MAIL_RS;
    out += std::to_string(m.messageId);
    for (const std::string& field :
         {mailFieldText(m.account), mailFieldText(m.mailbox), mailFieldText(m.sender), mailFieldText(m.subject),
          mailLocalDateText(m.date), std::string(m.isRead ? "true" : "false"),
          std::string(m.isFlagged ? "true" : "false")}) {
      out += MAIL_US;
      out += field;
    }
  }
  return out;
}

}  // namespace pemma
