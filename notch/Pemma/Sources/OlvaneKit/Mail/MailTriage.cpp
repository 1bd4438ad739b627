/*
 * Sorts mail by the user's lists and rules, parses search queries, stores the settings as JSON and
 * writes the scripts that carry a decision out. Comparisons of mail content go through fold(), so
 * case, accents and compatibility forms do not matter. decide() tries the VIP list, the banned
 * words and then the rules in order, and its action is what applyScript() turns into Mail
 * commands. The caller can ask needsText() first whether the message text has to be loaded at all.
 * The JSON readers take a value whole or give nothing, so a damaged setting is never half applied.
 */
#include "MailTriage.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <platform/rfc3339.hpp>

#include "MailSend.hpp"


namespace pemma {

namespace {

// Decodes without failing: a byte that is not valid UTF-8 becomes U+FFFD.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p, left, &cp);
    // Stepping a single byte past bad input guarantees progress and lets decoding pick up at the
    // next valid character: "a", 0xFF, "b" give three code points.
    if (n <= 0) {
      cp = 0xfffd;
      p += 1, left -= 1;
    } else {
      p += n, left -= n;
    }
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

// Four bytes hold the longest UTF-8 form of a code point.
std::string utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t cp : cps) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// Unicode's white space, including the no-break space (U+00A0) and the ideographic space (U+3000).
// The zero-width space U+200B lies just past the 0x2000 range and does not count.
bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decides where a word ends for containsWord(). Underscores, hyphens and other punctuation are not
// in these categories, so they separate words.
bool isLetterOrNumber(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool endsWithDomain(const std::string& address, const std::string& domain) {
  return address.ends_with("@" + domain) || address.ends_with("." + domain);
}

std::string_view trimSpacesTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string MailFacts::address() const {
  const auto s = trimSpacesTabs(sender);
  const auto lt = s.find('<');
  const auto gt = s.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt)
    return std::string(s.substr(lt + 1, gt - lt - 1));
  return std::string(s);
}

namespace MailTriage {

// Both sides of a comparison have to pass through here. "É" becomes "e", "Straße" becomes
// "strasse" and the ligature "ﬁ" becomes "fi"; white space at both ends is cut.
std::string fold(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                      UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &out, options);
  // utf8proc_map fails on invalid UTF-8; the text is then kept unfolded, with U+FFFD for the bad
  // bytes, and only trimmed. A successful result is zero-terminated and allocated with malloc,
  // hence std::free, which also accepts the null left by a failure.
  std::u32string cps = n < 0 ? codePoints(text) : codePoints(reinterpret_cast<char*>(out));
  std::free(out);
  std::size_t a = 0, b = cps.size();
  while (a < b && isSpace(cps[a])) ++a;
  while (b > a && isSpace(cps[b - 1])) --b;
  return utf8(cps.substr(a, b - a));
}

// A term that folds to nothing is never found, so a blank entry cannot hit each message.
bool containsWord(std::string_view text, std::string_view term) {
  const std::string t = fold(term);
  if (t.empty()) return false;
  const std::string hay = fold(text);
  // Addresses and domains carry punctuation of their own, so terms with "@" or "." are found
  // anywhere, even inside a longer word: "b.com" is found in "ab.company".
  if (t.find_first_of("@.") != std::string::npos) return hay.find(t) != std::string::npos;
  // Searching code points instead of bytes makes the neighbours at both ends whole characters that
  // can be classified.
  const std::u32string h = codePoints(hay), w = codePoints(t);
  // A hit inside a longer word does not end the search. For "cat" in "concat cat" the hit at 3
  // fails on the "n" before it, and the one at 7 succeeds.
  for (std::size_t at = h.find(w); at != std::u32string::npos; at = h.find(w, at + 1)) {
    const bool before = at > 0 && isLetterOrNumber(h[at - 1]);
    const bool after = at + w.size() < h.size() && isLetterOrNumber(h[at + w.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// Returns the entry as the user wrote it, not its folded form, so it can be shown as the reason.
// The first fitting entry in list order wins.
std::optional<std::string> isVIP(const MailFacts& facts, const std::vector<std::string>& vip) {
  const std::string a = fold(facts.address());
  for (const auto& entry : vip) {
    std::string e = fold(entry);
    if (e.empty()) continue;
    // "example.com" and "@example.com" both name a domain and include its subdomains; an entry
    // with "@" further in must equal the whole address.
    if (e.find('@') == std::string::npos || e.front() == '@') {
      if (e.front() == '@') e.erase(0, 1);
      if (endsWithDomain(a, e)) return entry;
    } else if (e == a) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::string> bannedHit(const MailFacts& facts, const std::vector<std::string>& banned) {
  for (const auto& entry : banned) {
    if (fold(entry).empty()) continue;
    // The sender is searched whole, display name included. A message whose text is not loaded is
    // judged by sender and subject alone.
    if (containsWord(facts.sender, entry) || containsWord(facts.subject, entry) ||
        (facts.text && containsWord(*facts.text, entry)))
      return entry;
  }
  return std::nullopt;
}

// Apart from the domain, fields are compared by plain substring, not by word: a subject condition
// "cat" also fits "concat". An empty value fits nothing.
bool matches(const MailCondition& condition, const MailFacts& facts) {
  std::string v = fold(condition.value);
  if (v.empty()) return false;
  switch (condition.field) {
    case MailRuleField::domain:
      if (v.front() == '@') v.erase(0, 1);
      return endsWithDomain(fold(facts.address()), v);
    case MailRuleField::sender: return fold(facts.sender).find(v) != std::string::npos;
    case MailRuleField::subject: return fold(facts.subject).find(v) != std::string::npos;
    case MailRuleField::account: return fold(facts.account).find(v) != std::string::npos;
    // A text that was not loaded counts as no match, so a rule with a text condition cannot fire
    // without it.
    case MailRuleField::text: return facts.text && fold(*facts.text).find(v) != std::string::npos;
  }
  return false;
}

// The order sets the priority: a VIP's mail that contains a banned word stays important, and a
// rule is reached only when neither list hits. No value means that the message is left alone.
std::optional<MailDecision> decide(const MailFacts& facts, const MailTriageSettings& settings) {
  if (auto entry = isVIP(facts, settings.vip))
    return MailDecision{{MailRuleAction::Kind::important, {}}, {MailReason::Kind::vip, *entry}};
  if (auto entry = bannedHit(facts, settings.banned))
    return MailDecision{{MailRuleAction::Kind::junk, {}}, {MailReason::Kind::banned, *entry}};
  for (const auto& rule : settings.rules) {
    // A rule without conditions is skipped because `all` starts true and would otherwise let it
    // fit each message.
    if (!rule.enabled || rule.conditions.empty()) continue;
    bool all = true;
    for (const auto& c : rule.conditions)
      if (!matches(c, facts)) {
        all = false;
        break;
      }
    if (all) return MailDecision{rule.action, {MailReason::Kind::rule, rule.name}};
  }
  return std::nullopt;
}

// Must agree with what decide() reads: banned words are searched in the text, and so are text
// conditions of enabled rules. VIP entries need only the sender, so a VIP list alone gives false.
bool needsText(const MailTriageSettings& settings) {
  if (!settings.banned.empty()) return true;
  for (const auto& rule : settings.rules)
    if (rule.enabled)
      for (const auto& c : rule.conditions)
        if (c.field == MailRuleField::text) return true;
  return false;
}

}  // namespace MailTriage

const std::vector<std::string_view>& MailQuery::fromKeys() {
  // Keys here and in subjectKeys() must be lower-case ASCII, since parse() compares them with the
  // lowered token.
  static const std::vector<std::string_view> keys{"de:", "from:", "von:", "da:"};
  return keys;
}

const std::vector<std::string_view>& MailQuery::subjectKeys() {
  static const std::vector<std::string_view> keys{"objet:", "subject:", "asunto:", "betreff:", "assunto:", "oggetto:"};
  return keys;
}

// Splits at white space outside quotes, then sorts the tokens by key: from:ann "blue car" subject:
// report gives from "ann", words "blue car" and subject "report".
MailQuery MailQuery::parse(std::string_view text) {
  std::vector<std::string> tokens;
  std::u32string current;
  bool inQuotes = false;
  for (char32_t c : codePoints(text)) {
    // Quotes only switch the splitting off and are dropped, so from:"Ann Lee" stays one token. An
    // unclosed quote runs to the end of the text.
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (isSpace(c) && !inQuotes) {
      if (!current.empty()) tokens.push_back(utf8(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(utf8(current));
  MailQuery q;
  std::vector<std::string>* pending = nullptr;
  for (const auto& token : tokens) {
    std::string lower;
    // Only A to Z are lowered, which keeps the byte length, so a key's length found in `lower`
    // also cuts `token`, whose value keeps its case.
    for (char c : token) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::vector<std::string>* list = nullptr;
    std::size_t keyLength = 0;
    for (auto key : fromKeys())
      if (!list && lower.starts_with(key)) list = &q.from, keyLength = key.size();
    for (auto key : subjectKeys())
      if (!list && lower.starts_with(key)) list = &q.subject, keyLength = key.size();
    if (list) {
      std::string value = token.substr(keyLength);
      if (!value.empty()) list->push_back(value);
      else pending = list;
      continue;
    }
    if (pending) {
      pending->push_back(token);
      pending = nullptr;
    } else {
      q.words.push_back(token);
    }
  }
  return q;
}

namespace {

// These tables serve writing and reading alike. The names end up in stored JSON, so renaming one
// makes settings saved with the old name unreadable.
constexpr std::pair<MailRuleField, std::string_view> FIELD_NAMES[] = {{MailRuleField::sender, "sender"},
                                                                      {MailRuleField::domain, "domain"},
                                                                      {MailRuleField::subject, "subject"},
                                                                      {MailRuleField::text, "text"},
                                                                      {MailRuleField::account, "account"}};
constexpr std::pair<MailFilter, std::string_view> FILTER_NAMES[] = {
    {MailFilter::all, "all"}, {MailFilter::unread, "unread"}, {MailFilter::flagged, "flagged"}, {MailFilter::today, "today"}};
constexpr std::pair<MailRuleAction::Kind, std::string_view> ACTION_NAMES[] = {{MailRuleAction::Kind::junk, "junk"},
                                                                              {MailRuleAction::Kind::important, "important"},
                                                                              {MailRuleAction::Kind::markRead, "markRead"},
                                                                              {MailRuleAction::Kind::move, "move"}};
constexpr std::pair<MailReason::Kind, std::string_view> REASON_NAMES[] = {{MailReason::Kind::vip, "vip"},
                                                                          {MailReason::Kind::banned, "banned"},
                                                                          {MailReason::Kind::rule, "rule"},
                                                                          {MailReason::Kind::manual, "manual"}};

// The one case of a case object: its name and payload; none when it has no
// known case or more than one.
template <typename Kind, std::size_t N>
std::optional<std::pair<Kind, const nlohmann::json*>> caseOf(const nlohmann::json& v,
                                                             const std::pair<Kind, std::string_view> (&names)[N]) {
  if (!v.is_object()) return std::nullopt;
  std::optional<std::pair<Kind, const nlohmann::json*>> found;
  for (const auto& [kind, name] : names) {
    auto it = v.find(std::string(name));
    if (it == v.end()) continue;
    if (found) return std::nullopt;
    // The payload pointer refers into `v`, which has to outlive the result. Keys outside the table
    // are ignored.
    found = std::pair{kind, &*it};
  }
  return found;
}

// A case's single value sits under "_0", as in {"move":{"_0":"Work"}}.
std::optional<std::string> payload(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("_0");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One element that is not a string rejects the whole list, so entries do not vanish silently.
std::optional<std::vector<std::string>> strings(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *it) {
    if (!s.is_string()) return std::nullopt;
    out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

std::string_view mailRuleFieldName(MailRuleField field) {
  for (auto [f, n] : FIELD_NAMES)
    if (f == field) return n;
  return "sender";
}

std::string_view mailFilterName(MailFilter filter) {
  for (auto [f, n] : FILTER_NAMES)
    if (f == filter) return n;
  return "all";
}

// The name has to fit exactly, case included; the caller decides what an unknown one means.
std::optional<MailFilter> mailFilterNamed(std::string_view name) {
  for (auto [f, n] : FILTER_NAMES)
    if (n == name) return f;
  return std::nullopt;
}

// Only a move carries a value: {"move":{"_0":"Work"}} against {"junk":{}}.
nlohmann::json mailActionJson(const MailRuleAction& action) {
  for (auto [k, n] : ACTION_NAMES)
    if (k == action.kind)
      return nlohmann::json{{std::string(n), k == MailRuleAction::Kind::move ? nlohmann::json{{"_0", action.mailbox}}
                                                                              : nlohmann::json::object()}};
  return nlohmann::json::object();
}

std::optional<MailRuleAction> mailActionFromJson(const nlohmann::json& v) {
  auto c = caseOf(v, ACTION_NAMES);
  if (!c) return std::nullopt;
  MailRuleAction a{c->first, {}};
  // A move without its mailbox is rejected; for the other kinds whatever payload is there is
  // ignored.
  if (a.kind == MailRuleAction::Kind::move) {
    auto box = payload(*c->second);
    if (!box) return std::nullopt;
    a.mailbox = *box;
  }
  return a;
}

// The reverse of actions: all kinds but manual carry a value, such as
// {"vip":{"_0":"@example.com"}}.
nlohmann::json mailReasonJson(const MailReason& reason) {
  for (auto [k, n] : REASON_NAMES)
    if (k == reason.kind)
      return nlohmann::json{{std::string(n), k == MailReason::Kind::manual ? nlohmann::json::object()
                                                                           : nlohmann::json{{"_0", reason.value}}}};
  return nlohmann::json::object();
}

std::optional<MailReason> mailReasonFromJson(const nlohmann::json& v) {
  auto c = caseOf(v, REASON_NAMES);
  if (!c) return std::nullopt;
  MailReason r{c->first, {}};
  if (r.kind != MailReason::Kind::manual) {
    auto value = payload(*c->second);
    if (!value) return std::nullopt;
    r.value = *value;
  }
  return r;
}

nlohmann::json mailSettingsJson(const MailTriageSettings& s) {
  nlohmann::json out{{"autoSort", s.autoSort}};
  // Left out when unset, which mailSettingsFromJson() reads back as unset.
  if (s.autoSortSince) out["autoSortSince"] = isoDate(*s.autoSortSince);
  out["banned"] = s.banned;
  out["vip"] = s.vip;
  auto rules = nlohmann::json::array();
  for (const auto& r : s.rules) {
    auto conditions = nlohmann::json::array();
    for (const auto& c : r.conditions)
      conditions.push_back({{"field", std::string(mailRuleFieldName(c.field))}, {"value", c.value}});
    rules.push_back({{"id", r.id},
                     {"name", r.name},
                     {"enabled", r.enabled},
                     {"conditions", conditions},
                     {"action", mailActionJson(r.action)}});
  }
  out["rules"] = rules;
  return out;
}

// Any missing or mistyped required part rejects the settings as a whole, down to one condition of
// one rule, so the caller never works with a rule that lost a condition and so fits more mail.
std::optional<MailTriageSettings> mailSettingsFromJson(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  MailTriageSettings s;
  auto autoSort = v.find("autoSort");
  if (autoSort == v.end() || !autoSort->is_boolean()) return std::nullopt;
  s.autoSort = autoSort->get<bool>();
  // Absent and null both mean unset, but a date that is present and cannot be parsed is an error.
  if (auto since = v.find("autoSortSince"); since != v.end() && !since->is_null()) {
    if (!since->is_string()) return std::nullopt;
    s.autoSortSince = isoDateValue(since->get<std::string>());
    if (!s.autoSortSince) return std::nullopt;
  }
  auto banned = strings(v, "banned");
  auto vip = strings(v, "vip");
  auto rules = v.find("rules");
  if (!banned || !vip || rules == v.end() || !rules->is_array()) return std::nullopt;
  s.banned = std::move(*banned);
  s.vip = std::move(*vip);
  for (const auto& r : *rules) {
    if (!r.is_object()) return std::nullopt;
    MailRule rule;
    auto id = r.find("id"), name = r.find("name"), enabled = r.find("enabled"), conditions = r.find("conditions"),
         action = r.find("action");
    // The action is only checked for presence here; mailActionFromJson() checks its shape below.
    if (id == r.end() || !id->is_string() || name == r.end() || !name->is_string() || enabled == r.end() ||
        !enabled->is_boolean() || conditions == r.end() || !conditions->is_array() || action == r.end())
      return std::nullopt;
    rule.id = id->get<std::string>();
    rule.name = name->get<std::string>();
    rule.enabled = enabled->get<bool>();
    auto a = mailActionFromJson(*action);
    if (!a) return std::nullopt;
    rule.action = *a;
    for (const auto& c : *conditions) {
      if (!c.is_object()) return std::nullopt;
      auto field = c.find("field"), value = c.find("value");
      if (field == c.end() || !field->is_string() || value == c.end() || !value->is_string()) return std::nullopt;
      std::optional<MailRuleField> f;
      for (auto [k, n] : FIELD_NAMES)
        if (n == field->get<std::string>()) f = k;
      // An unknown field name fails the read instead of falling back to some other field.
      if (!f) return std::nullopt;
      rule.conditions.push_back({*f, value->get<std::string>()});
    }
    s.rules.push_back(std::move(rule));
  }
  return s;
}

// Written in UTC with whole seconds: 0 gives "1970-01-01T00:00:00Z". tm counts years from 1900 and
// months from 0, hence the two additions.
std::string isoDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::optional<std::int64_t> isoDateValue(std::string_view text) {
  const auto at = platform::rfc3339::parse(text);
  if (!at) return std::nullopt;
  // A fraction is rounded down, before 1970 as well: half a second before the epoch gives -1.
  // Dates written by isoDate() have no fraction and come back unchanged.
  return std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count();
}

namespace MailScript {

// The junk script tries these names in order and stops at the first mailbox that takes the
// message, so the order matters when an account has several of them.
const std::vector<std::string>& junkNames() {
  static const std::vector<std::string> names{"Junk",          "Junk E-mail",          "Junk Email",
                                              "Spam",          "[Gmail]/Spam",         "Courrier indésirable",
                                              "Indésirables",  "Spam-Verdacht",        "Correo no deseado"};
  return names;
}

std::string quoted(std::string_view text) { return "\"" + appleScriptEscaped(text) + "\""; }

// An AppleScript list literal: two names give {"Junk", "Spam"}, none gives {}.
std::string list(const std::vector<std::string>& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + MailScript::quoted(names[i]);
  return out + "}";
}

namespace {

// Shifts each line by four blanks, empty ones included; the final line gets no line feed of its
// own.
std::string indent(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    out += "    ";
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

}  // namespace

// Sets `m` in two tries. The direct reference by id comes first, and "get id of m" makes Mail
// resolve it inside the try, where a stale reference fails; the fallback then searches the mailbox
// by id. If that finds nothing either, the error leaves these lines and ends the script unless the
// surrounding code catches it.
std::string findMessage(std::int64_t id, std::string_view reference) {
  const std::string n = std::to_string(id), ref(reference);
  // The literal is split after \xAB because the "c" of "class" is a hex digit and would be read as
  // part of the escape.
  return "set m to missing value\ntry\n    set m to \xC2\xAB" "class mssg\xC2\xBB id " + n + " of " + ref +
         "\n    get id of m\non error\n    set m to first message of " + ref + " whose id is " + n + "\nend try";
}

// The lines act on `m`, and for move and junk also on `acc`; the surrounding script has to set
// both first, as applyScript() does.
std::string apply(const MailRuleAction& action) {
  switch (action.kind) {
    case MailRuleAction::Kind::important: return "set flagged status of m to true";
    case MailRuleAction::Kind::markRead: return "set read status of m to true";
    case MailRuleAction::Kind::move:
      // The account's own mailbox is tried first, then one of that name outside any account. A
      // failure of the second is not caught.
      return "try\n    move m to mailbox " + MailScript::quoted(action.mailbox) + " of acc\non error\n    move m to mailbox " +
             MailScript::quoted(action.mailbox) + "\nend try";
    case MailRuleAction::Kind::junk:
      // Marks the message first, so the mark stays even if no move succeeds. `moved` ends the
      // attempts after the first success, each try skips a name the account lacks, and Mail's
      // general junk mailbox is the last resort.
      return "set junk mail status of m to true\nset moved to false\nrepeat with nm in " + list(junkNames()) +
             "\n    if not moved then\n        try\n            move m to mailbox (nm as string) of acc\n"
             "            set moved to true\n        end try\n    end if\nend repeat\nif not moved then\n    try\n"
             "        move m to junk mailbox\n    end try\nend if";
  }
  return {};
}

// The message id is read before the action, because a move can leave `m` pointing at nothing. If
// it cannot be read the action still runs and the script returns an empty text.
std::string applyScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                        const MailRuleAction& action) {
  return "tell application id " + MailScript::quoted("com.apple.mail") + "\n    set acc to account " + MailScript::quoted(account) + "\n    " +
         findMessage(messageId, "mailbox " + MailScript::quoted(mailbox) + " of acc") + "\n    set rid to " + MailScript::quoted("") +
         "\n    try\n        set rid to message id of m\n    end try\n" + indent(apply(action)) + "\n    return rid\nend tell";
}

}  // namespace MailScript

}  // namespace pemma
