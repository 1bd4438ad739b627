/*
 * Turns the chat model's reply into prose plus a plan, or prose plus the first fault found.
 * extract cuts out the fenced block and hands its text to decode, which parses the JSON and passes
 * each action object to action; the small converters above that accept loosely typed values.
 * Nothing is kept between calls, and one bad action fails the whole plan, so a caller never gets
 * part of one. mailReplyText goes through the same steps to build the text the chat shows.
 */
#include "MailPlan.hpp"

#include "MailPlanRun.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace pemma {

namespace {

using json = nlohmann::json;

// Returns a view into the given text, so that text must outlive the result; blank text gives an
// empty view.
std::string_view trimmedAll(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimmed(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Accepts a whole number, a fraction cut toward zero (2.9 gives 2) or a numeric string; none for a
// missing value, another JSON type or a number that is too large.
std::optional<std::int64_t> toInt(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // A number above 2^63 - 1 is held unsigned, and reading it as signed would wrap it to a
    // negative value.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    // 2^63 is about 9.223e18, so this limit lies just inside the range; casting a double beyond
    // the range would be undefined.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    // Brackets and spaces at the ends are cut first, so "[3]" reads as 3. from_chars takes no plus
    // sign, so one is dropped here, and "++3" is refused.
    std::string_view s = trimmed(v->get_ref<const std::string&>(), "[] ");
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be used up: "3, 4" stops at the comma and gives none instead of 3.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// A single value counts as a list of one. Array elements that do not read as numbers are skipped,
// so [1, "x", "2"] gives 1 and 2; an empty result means nothing was usable.
std::vector<std::int64_t> toInts(const json* v) {
  if (auto one = toInt(v)) return {*one};
  std::vector<std::int64_t> out;
  if (v && v->is_array())
    for (const auto& e : *v)
      if (auto n = toInt(&e)) out.push_back(*n);
  return out;
}

// A string is split at its commas and the pieces are trimmed, so "a, ,b" gives "a" and "b". Array
// elements are kept as written, so a value with a comma of its own has to come in an array.
std::vector<std::string> toStrings(const json* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    std::size_t start = 0;
    while (true) {
      const auto comma = s.find(',', start);
      const auto piece = trimmed(std::string_view(s).substr(start, comma == std::string::npos ? std::string::npos : comma - start), " \t");
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (v->is_array()) {
    for (const auto& e : *v)
      if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Null only when the key is absent: a JSON null still gives a pointer, so callers check the type
// too. The pointer goes into the object and is good only as long as that is.
const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::string textOr(const json& o, const char* key) {
  const json* v = member(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Keeps a value that is absent or not a string apart from an empty string, which textOr cannot do.
std::optional<std::string> textOf(const json& o, const char* key) {
  const json* v = member(o, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string needs(int n, const std::string& type, const char* key) {
  return "action " + std::to_string(n) + " (" + type + ") needs \"" + key + "\"";
}

// Expects the type in lower case; n counts from 1 and serves only the error texts. A missing
// required value ends the reading at once, while optional ones fall back to a default.
std::expected<MailPlanAction, std::string> action(const std::string& type, const json& o, int n) {
  // A value of only spaces and tabs counts as missing, but a good one is returned untrimmed.
  auto need = [&](const char* key) -> std::expected<std::string, std::string> {
    const json* v = member(o, key);
    if (!v || !v->is_string() || trimmed(v->get_ref<const std::string&>(), " \t").empty())
      return std::unexpected(needs(n, type, key));
    return v->get<std::string>();
  };
  auto message = [&]() -> std::expected<std::int64_t, std::string> {
    if (auto m = toInt(member(o, "message"))) return *m;
    return std::unexpected(needs(n, type, "message"));
  };
  auto sort = [&](MailRuleAction a) -> std::expected<MailPlanAction, std::string> {
    // "message" is looked at only when "messages" is absent; either may hold one number or a list.
    const json* list = member(o, "messages");
    if (!list) list = member(o, "message");
    auto messages = toInts(list);
    if (messages.empty()) return std::unexpected(needs(n, type, "messages"));
    if (a.kind == MailRuleAction::Kind::move) {
      auto box = need("mailbox");
      if (!box) return std::unexpected(box.error());
      a.mailbox = *box;
    }
    return MailPlanSort{std::move(a), std::move(messages)};
  };
  using K = MailRuleAction::Kind;
  if (type == "flag" || type == "important") return sort({K::important, {}});
  if (type == "junk") return sort({K::junk, {}});
  if (type == "read" || type == "mark_read") return sort({K::markRead, {}});
  if (type == "move") return sort({K::move, {}});
  if (type == "reply") {
    auto m = message();
    if (!m) return std::unexpected(m.error());
    auto body = need("body");
    if (!body) return std::unexpected(body.error());
    return MailPlanReply{*m, *body};
  }
  if (type == "send") {
    MailOutgoing out;
    out.to = toStrings(member(o, "to"));
    if (out.to.empty()) return std::unexpected(needs(n, "send", "to"));
    out.cc = toStrings(member(o, "cc"));
    out.subject = textOr(o, "subject");
    out.body = textOr(o, "body");
    out.attachmentsFrom = toInt(member(o, "attachments_from"));
    out.files = toStrings(member(o, "files"));
    return out;
  }
  if (type == "merge" || type == "mail_merge") {
    MailMerge m;
    const json* recipients = member(o, "recipients");
    // One element that is not an object rejects the whole list, and the merge then fails for want
    // of recipients.
    bool allObjects = recipients && recipients->is_array();
    if (allObjects)
      for (const auto& r : *recipients) allObjects = allObjects && r.is_object();
    if (allObjects)
      for (const auto& r : *recipients) {
        auto email = textOf(r, "email");
        // An entry without an email is dropped silently, as long as another recipient remains.
        if (!email || email->empty()) continue;
        auto key = textOf(r, "key");
        // "city" stands in only when "key" is absent or not a string; an empty "key" stays empty.
        if (!key) key = textOf(r, "city");
        m.recipients.push_back({*email, textOr(r, "name"), key.value_or("")});
      }
    if (m.recipients.empty()) return std::unexpected(needs(n, "merge", "recipients"));
    std::string match = "key";
    if (auto s = textOf(o, "match")) {
      match.clear();
      for (char c : *s) match += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    // Only "order", in upper or lower case, turns key matching off; a missing or unknown value
    // leaves it on.
    m.matchByKey = match != "order";
    // The presence of "from_message" decides, not its value: if it is there but does not read as a
    // number, "message" is not tried.
    m.fromMessage = member(o, "from_message") ? toInt(member(o, "from_message")) : toInt(member(o, "message"));
    m.attachment = textOf(o, "attachment");
    const json* split = member(o, "split_pages");
    // Only a JSON boolean counts, so the string "false" still splits.
    m.splitPages = split && split->is_boolean() ? split->get<bool>() : true;
    m.subject = textOr(o, "subject");
    m.body = textOr(o, "body");
    m.file = textOf(o, "file");
    return m;
  }
  if (type == "save_attachments" || type == "save") {
    auto m = message();
    if (!m) return std::unexpected(m.error());
    auto folder = need("folder");
    if (!folder) return std::unexpected(folder.error());
    return MailPlanSave{*m, *folder};
  }
  return std::unexpected("action " + std::to_string(n) + " has an unknown type \"" + type + "\"");
}

}  // namespace

namespace MailPlanParser {

std::expected<MailPlan, std::string> decode(std::string_view body) {
  json top;
  try {
    top = json::parse(trimmedAll(body));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!top.is_object()) return std::unexpected("not a JSON object");
  MailPlan plan;
  const json* actions = member(top, "actions");
  // A single entry that is not an object makes the list unusable, which ends in the "no actions"
  // error below.
  bool usable = actions && actions->is_array();
  if (usable)
    for (const auto& a : *actions) usable = usable && a.is_object();
  if (usable) {
    int n = 0;
    for (const auto& a : *actions) {
      ++n;
      const json* type = member(a, "type");
      if (!type || !type->is_string()) return std::unexpected("action " + std::to_string(n) + " has no type");
      std::string lower;
      // ASCII letters only, whatever the locale: 'M' is 77, and 77 + 32 = 109 is 'm'.
      for (char c : type->get_ref<const std::string&>()) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      auto parsed = action(lower, a, n);
      if (!parsed) return std::unexpected(parsed.error());
      plan.actions.push_back(std::move(*parsed));
    }
  }
  if (plan.actions.empty()) return std::unexpected("no actions");
  plan.summary = textOr(top, "summary");
  return plan;
}

// Without a fence the reply comes back untrimmed, and with an unclosed one only the text before
// it. A closed block gives the text before and after it joined, and exactly one of plan and error
// is set.
Split extract(std::string_view reply) {
  const auto open = reply.find(FENCE);
  if (open == std::string_view::npos) return {std::string(reply), std::nullopt, std::nullopt};
  const std::string_view after = reply.substr(open + FENCE.size());
  // The search starts behind the fence, whose own backticks would otherwise count as the close.
  const auto close = after.find("```");
  if (close == std::string_view::npos) return {std::string(trimmedAll(reply.substr(0, open))), std::nullopt, std::nullopt};
  std::string prose = std::string(reply.substr(0, open)) + std::string(after.substr(close + 3));
  Split out{std::string(trimmedAll(prose)), std::nullopt, std::nullopt};
  auto plan = decode(after.substr(0, close));
  if (plan) out.plan = std::move(*plan);
  else out.error = plan.error();
  return out;
}

}  // namespace MailPlanParser

std::string ruleLine(const MailRuleAction& action) {
  switch (action.kind) {
    case MailRuleAction::Kind::junk: return "Move to junk";
    case MailRuleAction::Kind::important: return "Flag";
    case MailRuleAction::Kind::markRead: return "Mark as read";
    case MailRuleAction::Kind::move: return "Move to " + action.mailbox;
  }
  return {};
}

namespace {

// Markdown's own marks in a reason are shown as written.
std::string literal(const std::string& text) {
  // The type name in a reason such as "action 1 (save_attachments) needs..." comes out as
  // save\_attachments, so its underscore is not read as emphasis.
  std::string out;
  for (char c : text) {
    if (std::string_view("\\`*_[]<>#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string mailReplyText(std::string_view reply) {
  // A block that reads and one still open both leave the error empty, so then the prose is the
  // whole result.
  auto split = MailPlanParser::extract(reply);
  std::string out = split.prose;
  // A plan shows as its card under the prose.
  if (split.error) out += "\n\n" + MailPlanText::format("mail.plan.error %@", literal(*split.error));
  return out;
}

}  // namespace pemma
