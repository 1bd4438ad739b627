#include <tarnwick_core/share/scan.hpp>

#include <algorithm>
#include <array>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::share::scan {

namespace {

using platform::lang::tr;
using Class = bool (*)(unsigned char);

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum_dash(unsigned char c) { return is_alnum(c) || c == '-'; }
bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }
bool is_b64url(unsigned char c) { return is_alnum(c) || c == '-' || c == '_'; }
bool is_upper_digit(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_bearer_char(unsigned char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
}

bool boundary(std::string_view text, std::size_t p) { return p == 0 || !is_word(static_cast<unsigned char>(text[p - 1])); }

std::size_t run_end(std::string_view text, std::size_t from, Class cls) {
  while (from < text.size() && cls(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

struct Rule {
  SecretKind kind;
  std::vector<std::string_view> prefixes;
  bool any_case;  ///< the prefix matches in upper or lower case
  Class cls;
  std::size_t length;
  bool exact;
  std::string_view exclusion;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {SecretKind::AwsAccessKey, {"AKIA", "ASIA"}, false, is_upper_digit, 16, true, {}},
      {SecretKind::GitHubToken, {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}, false, is_alnum, 36, false, {}},
      {SecretKind::GitHubToken, {"github_pat_"}, false, is_word, 40, false, {}},
      {SecretKind::AnthropicKey, {"sk-ant-"}, false, is_b64url, 20, false, {}},
      {SecretKind::OpenAiKey, {"sk-"}, false, is_b64url, 20, false, "ant-"},
      {SecretKind::SlackToken, {"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-"}, false, is_alnum_dash, 10, false, {}},
      {SecretKind::StripeKey, {"sk_live_", "rk_live_", "sk_test_"}, false, is_alnum, 16, false, {}},
      {SecretKind::BearerToken, {"bearer "}, true, is_bearer_char, 20, false, {}},
      {SecretKind::HexPrivateKey, {"0x"}, false, is_hex, 64, true, {}},
  };
  return table;
}

// Every rule's prefixes in one walk over the text: a byte that starts no
// prefix costs one table look. Each prefix keeps its own place, as if it were
// searched alone: a found prefix is passed over whole, and a match's run is
// not searched again.
void prefix_pass(std::string_view text, std::vector<Match>& out) {
  struct Probe {
    const Rule* rule;
    std::string_view prefix;
    std::size_t next = 0;    // where this prefix's search goes on
    std::size_t resume = 0;  // the end of its last match
  };
  std::vector<Probe> probes;
  std::array<std::vector<std::size_t>, 256> by_first;
  for (const Rule& rule : rules())
    for (std::string_view prefix : rule.prefixes) {
      const auto first = static_cast<unsigned char>(prefix[0]);
      by_first[first].push_back(probes.size());
      if (rule.any_case && first >= 'a' && first <= 'z') by_first[first - 'a' + 'A'].push_back(probes.size());
      probes.push_back({&rule, prefix});
    }
  auto starts_with_at = [&](std::size_t p, const Probe& probe) {
    if (text.size() - p < probe.prefix.size()) return false;
    if (!probe.rule->any_case) return text.compare(p, probe.prefix.size(), probe.prefix) == 0;
    for (std::size_t k = 0; k < probe.prefix.size(); ++k) {
      char c = text[p + k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != probe.prefix[k]) return false;
    }
    return true;
  };
  for (std::size_t p = 0; p < text.size(); ++p) {
    const auto& candidates = by_first[static_cast<unsigned char>(text[p])];
    for (std::size_t index : candidates) {
      Probe& probe = probes[index];
      const Rule& rule = *probe.rule;
      if (p < probe.next || !starts_with_at(p, probe)) continue;
      probe.next = p + probe.prefix.size();
      if (p < probe.resume || !boundary(text, p)) continue;
      const std::size_t after = p + probe.prefix.size();
      if (!rule.exclusion.empty() && text.substr(after, rule.exclusion.size()) == rule.exclusion) continue;
      const std::size_t end = run_end(text, after, rule.cls);
      const std::size_t len = end - after;
      if (rule.exact ? len == rule.length : len >= rule.length) out.push_back({p, end, rule.kind});
      probe.resume = end;
      probe.next = std::max(probe.next, end);
    }
  }
}

void jwt_pass(std::string_view text, std::vector<Match>& out) {
  std::size_t resume = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t p = text.find("eyJ", from);
    if (p == std::string_view::npos) break;
    from = p + 3;
    if (p < resume || !boundary(text, p)) continue;
    const std::size_t e1 = run_end(text, p, is_b64url);
    if (e1 - p < 10 || e1 >= text.size() || text[e1] != '.') {
      resume = e1;
      from = std::max(from, e1);
      continue;
    }
    const std::size_t s2 = e1 + 1, e2 = run_end(text, s2, is_b64url);
    bool ok = e2 - s2 >= 10 && e2 < text.size() && text[e2] == '.';
    std::size_t e3 = e2;
    if (ok) {
      e3 = run_end(text, e2 + 1, is_b64url);
      ok = e3 - (e2 + 1) >= 10;
    }
    if (ok) {
      out.push_back({p, e3, SecretKind::Jwt});
      resume = e3;
    } else {
      resume = e1;
    }
    from = std::max(from, resume);
  }
}

std::string_view line_from(std::string_view text, std::size_t p) {
  std::size_t end = text.find('\n', p);
  if (end == std::string_view::npos) end = text.size();
  end = std::min(end, p + 100);
  return text.substr(p, end - p);
}

void pem_pass(std::string_view text, std::vector<Match>& out) {
  constexpr std::string_view BEGIN = "-----BEGIN", END = "-----END", LABEL = "PRIVATE KEY-----";
  std::size_t resume = 0, from = 0;
  for (;;) {
    const std::size_t p = text.find(BEGIN, from);
    if (p == std::string_view::npos) break;
    from = p + BEGIN.size();
    if (p < resume || !boundary(text, p)) continue;
    const std::string_view begin_line = line_from(text, p);
    const std::size_t label = begin_line.find(LABEL);
    if (label == std::string_view::npos) continue;
    std::size_t search = p + label + LABEL.size();
    std::size_t end = text.size();
    for (;;) {
      const std::size_t e = text.find(END, search);
      if (e == std::string_view::npos) break;
      const std::string_view end_line = line_from(text, e);
      const std::size_t l = end_line.find(LABEL);
      if (l != std::string_view::npos) {
        end = e + l + LABEL.size();
        break;
      }
      search = e + END.size();
    }
    out.push_back({p, end, SecretKind::PrivateKey});
    resume = end;
    from = std::max(from, end);
  }
}

bool is_placeholder(std::string_view value) {
  const std::string v = platform::text::ascii_lower(agent_text::trim(value));
  if (v.starts_with("$") || v.starts_with("<") || v.starts_with("{{") || v.starts_with("your_") || v == "changeme") return true;
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c == 'x'; })) return true;
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c == '*'; })) return true;
  return false;
}

std::size_t non_space_chars(std::string_view value) {
  std::size_t n = 0, i = 0;
  while (i < value.size()) {
    auto cp = platform::utf8::next(value, i);
    if (!cp || !agent_text::is_space(*cp)) ++n;
  }
  return n;
}

// The end of the run of non-white-space characters from `p`.
std::size_t unquoted_end(std::string_view text, std::size_t p) {
  while (p < text.size()) {
    std::size_t next = p;
    auto cp = platform::utf8::next(text, next);
    if (cp && agent_text::is_space(*cp)) break;
    p = next;
  }
  return p;
}

void variable_pass(std::string_view text, std::vector<Match>& out) {
  constexpr std::array<std::string_view, 8> WORDS = {"SECRET", "TOKEN", "PASSWORD", "PASSWD",
                                                      "API_KEY", "APIKEY", "PRIVATE_KEY", "ACCESS_KEY"};
  std::size_t p = 0;
  while (p < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    const bool starts = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') && boundary(text, p);
    if (!starts) {
      ++p;
      continue;
    }
    const std::size_t name_end = run_end(text, p, is_word);
    if (name_end >= text.size() || (text[name_end] != ':' && text[name_end] != '=')) {
      p = name_end;
      continue;
    }
    std::string upper(text.substr(p, name_end - p));
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (std::none_of(WORDS.begin(), WORDS.end(), [&](std::string_view w) { return upper.find(w) != std::string::npos; })) {
      p = name_end;
      continue;
    }
    std::size_t v = name_end + 1;
    if (text[name_end] == ':')
      while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    std::size_t end;
    std::string_view value;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      const char q = text[v];
      std::size_t close = v + 1;
      while (close < text.size() && text[close] != q && text[close] != '\n') ++close;
      if (close < text.size() && text[close] == q) {
        value = text.substr(v + 1, close - v - 1);
        end = close + 1;
      } else {
        std::size_t line_end = text.find('\n', v + 1);
        if (line_end == std::string_view::npos) line_end = text.size();
        value = text.substr(v + 1, line_end - v - 1);
        end = line_end;
      }
    } else {
      end = unquoted_end(text, v);
      value = text.substr(v, end - v);
    }
    if (non_space_chars(value) < 8 || is_placeholder(value)) {
      p = name_end;
      continue;
    }
    out.push_back({p, end, SecretKind::SecretVariable});
    p = std::max(end, name_end + 1);
  }
}

std::vector<Match> resolve_overlaps(std::vector<Match> all) {
  std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::vector<Match> kept;
  for (const Match& m : all)
    if (kept.empty() || m.start >= kept.back().end) kept.push_back(m);
  return kept;
}

}  // namespace

std::vector<Match> scan_text(std::string_view text) {
  if (text.empty()) return {};
  std::vector<Match> all;
  prefix_pass(text, all);
  jwt_pass(text, all);
  pem_pass(text, all);
  variable_pass(text, all);
  return resolve_overlaps(std::move(all));
}

std::vector<std::pair<std::size_t, Match>> scan_turns(const std::vector<handoff::Turn>& turns) {
  std::vector<std::pair<std::size_t, Match>> out;
  for (std::size_t i = 0; i < turns.size(); ++i)
    for (const Match& m : scan_text(turns[i].text)) out.emplace_back(i, m);
  return out;
}

std::vector<SecretKind> kinds_of(const std::vector<Match>& matches) {
  std::vector<SecretKind> kinds;
  for (const Match& m : matches) kinds.push_back(m.kind);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

std::string kind_label(SecretKind kind) {
  switch (kind) {
    case SecretKind::PrivateKey: return std::string(tr("Private key", "Clave privada"));
    case SecretKind::AwsAccessKey: return std::string(tr("AWS access key", "Clave de acceso de AWS"));
    case SecretKind::GitHubToken: return std::string(tr("GitHub token", "Token de GitHub"));
    case SecretKind::AnthropicKey: return std::string(tr("Anthropic API key", "Clave de API de Anthropic"));
    case SecretKind::OpenAiKey: return std::string(tr("OpenAI API key", "Clave de API de OpenAI"));
    case SecretKind::SlackToken: return std::string(tr("Slack token", "Token de Slack"));
    case SecretKind::StripeKey: return std::string(tr("Stripe key", "Clave de Stripe"));
    case SecretKind::Jwt: return "JWT";
    case SecretKind::BearerToken: return std::string(tr("Bearer token", "Token Bearer"));
    case SecretKind::HexPrivateKey: return std::string(tr("Hex private key", "Clave privada hexadecimal"));
    case SecretKind::SecretVariable: return std::string(tr("Secret in a variable", "Secreto en una variable"));
  }
  return {};
}

}  // namespace tarnwick_core::share::scan
