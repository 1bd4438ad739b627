/*
 * Asks GitHub through runs of gh for the signed-in account and a branch's pull request, and opens
 * pull requests for reviewed sessions. Questions go through run_gh and then a parser for gh's text
 * or JSON; run_gh leaves a non-zero exit for its caller to judge. create_pr is the writing path
 * and depends on its order: guards, a fresh read of the changes, comparison with what the user
 * reviewed, argument and address checks, the push, and gh last. Its failures are wrapped in
 * PrError, whose text method words them for the user.
 */
#include <tarnwick_core/metrics/github.hpp>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/review/review.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick_core::metrics::github {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::lang::tr;

namespace {

// A gh that hangs (a network that never answers) ends the question.
constexpr std::chrono::seconds LIMIT{60};

MetricsError command_failed(std::string command, std::string message) {
  return {MetricsErrorKind::CommandFailed, {}, std::move(message), std::move(command)};
}

// tr chooses the pattern at run time, so fmt::runtime replaces the compile-time format check. A
// pattern without {} is fine, because fmt ignores the unused detail.
MetricsError unparsed(std::string_view en, std::string_view es, std::string_view detail = {}) {
  return {MetricsErrorKind::Parse, {}, fmt::format(fmt::runtime(tr(en, es)), detail)};
}

// out is kept as gh wrote it, err is already trimmed, and ok means exit code 0.
struct Ran {
  std::string out, err;
  bool ok = false;
};

// One run of gh with LC_ALL=C; only a failure to run it at all is an error.
std::expected<Ran, MetricsError> run_gh(const std::vector<std::string>& args, const std::optional<fs::path>& folder) {
  host::Command command = host::command("gh", folder);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env_set.emplace_back("LC_ALL", "C");
  // LIMIT bounds the whole run, so a caller can wait up to 60 seconds here.
  const host::RunOutput ran = host::run_killing(std::move(command), LIMIT, true);
  std::string line = "gh";
  for (const std::string& arg : args) line += " " + arg;
  // not_found and timed_out are handled before the exit code is looked at, so a Ran always stands
  // for a gh that started and finished in time.
  if (ran.not_found) {
    return std::unexpected(
        command_failed(line, fmt::format(fmt::runtime(tr("{} is not in the PATH", "{} no está en el PATH")), "gh")));
  }
  if (ran.timed_out) {
    return std::unexpected(command_failed(
        line, fmt::format(fmt::runtime(tr("no answer within {} s", "sin respuesta en {} s")), LIMIT.count())));
  }
  return Ran{ran.stdout, std::string(platform::text::trim(ran.stderr)), ran.code == 0};
}

}  // namespace

// Collects the accounts in the order gh lists them, then chooses one. The line "Logged in to
// github.com account octo (keyring)" yields "octo"; the wording "as octo" is read as well.
std::expected<std::string, MetricsError> parse_auth_account(std::string_view text) {
  struct Account {
    std::string name;
    std::optional<bool> active;
  };
  std::vector<Account> accounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = platform::text::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const auto at = line.find("Logged in to "); at != std::string_view::npos) {
      // 13 is the length of "Logged in to ". What follows is the host, which is skipped up to the
      // next space.
      std::string_view rest = line.substr(at + 13);
      const auto space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      rest = rest.substr(space + 1);
      if (rest.starts_with("account ")) rest.remove_prefix(8);
      else if (rest.starts_with("as ")) rest.remove_prefix(3);
      else continue;
      const std::string_view name = rest.substr(0, rest.find_first_of(" \t"));
      if (!name.empty()) accounts.push_back({std::string(name), std::nullopt});
    } else if (line.starts_with("- Active account:") && !accounts.empty()) {
      // The mark belongs to the account line above it, hence back(). Text other than "true" counts
      // as not active.
      accounts.back().active = platform::text::trim(line.substr(17)) == "true";
    }
  }
  // With several active accounts, for instance one per host, the first listed wins.
  for (const Account& a : accounts) {
    if (a.active == true) return a.name;
  }
  if (accounts.empty()) return std::unexpected(unparsed("gh auth status shows no account", "gh auth status no muestra ninguna cuenta"));
  // A single account with no mark at all is taken as the active one. If it is marked false, or if
  // several accounts have no active one among them, the result is an error instead of a guess.
  if (accounts.size() == 1 && !accounts[0].active) return accounts[0].name;
  return std::unexpected(unparsed("gh auth status does not mark the active account", "gh auth status no marca la cuenta activa"));
}

std::expected<std::string, MetricsError> auth_account() {
  auto ran = run_gh({"auth", "status"}, std::nullopt);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) {
    // Both streams go into the message; the outer trim removes the joining line break when one of
    // them is empty.
    return std::unexpected(command_failed("gh auth status", std::string(platform::text::trim(std::string(platform::text::trim(ran->out)) + "\n" + ran->err))));
  }
  // The report is read from stderr when stdout is blank, so it is found on either stream.
  return parse_auth_account(platform::text::trim(ran->out).empty() ? ran->err : ran->out);
}

// Sorts each entry into exactly one counter, so the three add up to the length of the list.
std::expected<CheckCounts, MetricsError> checks(const json& rollup) {
  CheckCounts counts;
  if (rollup.is_null()) return counts;
  if (!rollup.is_array()) return std::unexpected(unparsed("statusCheckRollup is not a list", "statusCheckRollup no es una lista"));
  for (const json& check : rollup) {
    std::string verdict;
    if (check.is_object()) {
      const auto status = check.find("status");
      // Entries come in two shapes. One with a text "status" has its result in "conclusion", which
      // is read once the status is COMPLETED; one without it has its result in "state". A null key
      // means still running, and the empty verdict then counts as pending.
      const char* key = status != check.end() && status->is_string() ? (*status == "COMPLETED" ? "conclusion" : nullptr) : "state";
      if (key) {
        const auto value = check.find(key);
        if (value != check.end() && value->is_string()) verdict = value->get<std::string>();
      }
    }
    // Unknown or missing verdicts fall through to pending, so a value not listed here never shows
    // as passed or failed.
    if (verdict == "SUCCESS" || verdict == "NEUTRAL" || verdict == "SKIPPED") ++counts.passed;
    else if (verdict == "FAILURE" || verdict == "ERROR" || verdict == "TIMED_OUT" || verdict == "CANCELLED" ||
             verdict == "ACTION_REQUIRED" || verdict == "STARTUP_FAILURE")
      ++counts.failed;
    else ++counts.pending;
  }
  return counts;
}

// Strict about its input: the first field that is absent or of the wrong type ends the parse with
// an error naming it, and no partly filled PrInfo is returned. The fields read here must match the
// --json list in pr_for_branch.
std::expected<PrInfo, MetricsError> parse_pr_view(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::parse_error& e) {
    return std::unexpected(unparsed("gh pr view did not return JSON: {}", "gh pr view no devolvió JSON: {}", e.what()));
  }
  auto missing = [](std::string_view field) {
    return std::unexpected(unparsed("gh pr view is missing the field {}", "gh pr view sin el campo {}", field));
  };
  if (!value.is_object()) return missing("number");
  PrInfo pr;
  const auto number = value.find("number");
  // The JSON parser stores non-negative integers as unsigned, so a negative number, a fraction or
  // a quoted "12" is refused here.
  if (number == value.end() || !number->is_number_unsigned()) return missing("number");
  pr.number = number->get<std::uint64_t>();
  for (auto [field, into] : {std::pair{"title", &pr.title}, std::pair{"state", &pr.state}, std::pair{"url", &pr.url}}) {
    const auto it = value.find(field);
    if (it == value.end() || !it->is_string()) return missing(field);
    *into = it->get<std::string>();
  }
  const auto draft = value.find("isDraft");
  if (draft == value.end() || !draft->is_boolean()) return missing("isDraft");
  pr.is_draft = draft->get<bool>();
  const auto rollup = value.find("statusCheckRollup");
  // The field must be present, but null is allowed, and checks then counts nothing.
  if (rollup == value.end()) return missing("statusCheckRollup");
  auto counted = checks(*rollup);
  if (!counted) return std::unexpected(counted.error());
  pr.checks = *counted;
  return pr;
}

std::expected<std::optional<PrInfo>, MetricsError> pr_for_branch(const fs::path& worktree, const std::string& branch) {
  if (branch.empty() || branch.starts_with('-')) {  // gh would take it for an option
    return std::unexpected(unparsed("not a branch name: {}", "no es un nombre de rama: {}", branch));
  }
  const std::vector<std::string> args = {"pr", "view", branch, "--json", "number,title,state,isDraft,url,statusCheckRollup"};
  auto ran = run_gh(args, worktree);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) {
    // gh also exits non-zero when the branch just has no pull request, so its message tells that
    // case from a real failure. The match needs gh's English wording.
    if (ran->err.find("no pull requests found for branch") != std::string::npos) return std::nullopt;
    std::string line = "gh";
    for (const std::string& arg : args) line += " " + arg;
    return std::unexpected(command_failed(line, ran->err));
  }
  auto pr = parse_pr_view(ran->out);
  if (!pr) return std::unexpected(pr.error());
  return std::optional(std::move(*pr));
}

}  // namespace tarnwick_core::metrics::github

namespace tarnwick_core::metrics::github {

namespace {

// Control characters and Unicode white space (ASCII, C1, and the
// separators of U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool has_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c <= 0x20 || c == 0x7f) return true;
    // Gives 0 past the end, so a sequence cut off at the end of the text is compared without
    // reading out of range.
    const auto next = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    // Two-byte forms: C2 80 to C2 9F are the C1 controls, U+0085 among them, and C2 A0 is the
    // no-break space. The lower bound keeps out bytes that cannot continue a sequence, including
    // the 0 for end of text.
    if (c == 0xc2 && (next(1) <= 0x9f || next(1) == 0xa0) && next(1) >= 0x80) return true;
    if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return true;
    if (c == 0xe2 && next(1) == 0x80 && (next(2) <= 0x8a || next(2) == 0xa8 || next(2) == 0xa9 || next(2) == 0xaf))
      return true;
    if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return true;
    if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return true;
  }
  return false;
}

// A leading dash could make ssh or another program read the host as an option.
bool host_ok(std::string_view host) { return !host.empty() && host[0] != '-'; }

bool accepted(std::string_view a) {
  if (has_space_or_control(a)) return false;
  if (a.starts_with("https://")) {
    std::string_view rest = a.substr(8);
    std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && host_ok(rest.substr(0, slash));
  }
  if (a.starts_with("ssh://")) {
    std::string_view rest = a.substr(6);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view authority = rest.substr(0, slash);
    std::size_t at = authority.find('@');
    // The user part is optional in this form, and a port stays attached to the host.
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
    return host_ok(host) && !(user.starts_with('-'));
  }
  // The two accepted schemes have returned by now, so "://" means another one, such as file or
  // http. "::" is git's syntax for naming a remote helper, as in "ext::command".
  if (a.find("://") != std::string_view::npos || a.find("::") != std::string_view::npos) return false;
  std::size_t colon = a.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view before = a.substr(0, colon);
  std::size_t at = before.find('@');
  // The scp form must name a user here, so "host:path" and a Windows path such as "C:/repo" are
  // refused.
  if (at == std::string_view::npos) return false;
  std::string_view user = before.substr(0, at), host = before.substr(at + 1), path = a.substr(colon + 1);
  return !user.empty() && user[0] != '-' && host_ok(host) && host.find('/') == std::string_view::npos && !path.empty();
}

}  // namespace

std::string PrRefusal::text() const {
  switch (kind) {
    case Kind::NotOnBranch: return std::string(tr("the session is not on a branch", "la sesión no está en una rama"));
    case Kind::ProtectedBranch:
      return fmt::format(fmt::runtime(tr("the session branch is {}: tarnwick never pushes that branch",
                                         "la rama de la sesión es {}: nunca se hace push a esa rama")),
                         value);
    case Kind::BaseIsSessionBranch:
      return std::string(tr("the base branch is the session branch", "la rama base es la rama de la sesión"));
    case Kind::EmptyBase: return std::string(tr("the base branch is empty", "la rama base está vacía"));
    case Kind::EmptyTitle: return std::string(tr("the PR title is empty", "el título del PR está vacío"));
    case Kind::BadRemote:
      return fmt::format(fmt::runtime(tr("origin points to {}: tarnwick only pushes over https or ssh",
                                         "origin apunta a {}: solo se hace push por https o ssh")),
                         value);
  }
  return {};
}

std::string PrError::text() const {
  // One overload per alternative of cause_type: a new cause does not compile until it has a text
  // here.
  struct Visit {
    std::string operator()(const PrRefusal& r) const { return r.text(); }
    std::string operator()(const review_merge::MergeBlock& b) const {
      return fmt::format(fmt::runtime(tr("the session cannot open a PR: {}", "la sesión no puede abrir un PR: {}")),
                         review_merge::block_name(b));
    }
    std::string operator()(const Changed&) const {
      return std::string(tr("the session changed after the review. Review again",
                            "la sesión cambió después de la revisión. Revisa otra vez"));
    }
    std::string operator()(const tarnwick_core::git::GitError& e) const { return e.text(); }
    std::string operator()(const MetricsError& e) const { return e.text(); }
  };
  return std::visit(Visit{}, cause);
}

// A preferred base is returned unchecked, even when empty; pr_create_args refuses an empty one
// later.
std::string pick_pr_base(const std::optional<std::string>& preferred, bool development_exists) {
  if (preferred) return *preferred;
  return development_exists ? "development" : "main";
}

std::expected<std::string, tarnwick_core::git::GitError> push_url(const fs::path& repo) {
  auto out = tarnwick_core::git::git_review_in(repo, {"remote", "get-url", "--push", "origin"});
  if (!out) return std::unexpected(out.error());
  return std::string(platform::text::trim_end(*out));
}

std::expected<void, PrRefusal> check_push_url(std::string_view address) {
  if (accepted(address)) return {};
  return std::unexpected(PrRefusal{PrRefusal::Kind::BadRemote, std::string(address)});
}

std::expected<std::vector<std::string>, PrRefusal> pr_create_args(const std::string& branch, const std::string& base,
                                                                  const std::string& title, const std::string& body) {
  using K = PrRefusal::Kind;
  // The order decides which reason the user sees: on branch main with base main the answer is
  // ProtectedBranch, not BaseIsSessionBranch.
  if (branch.empty() || branch == "HEAD") return std::unexpected(PrRefusal{K::NotOnBranch, {}});
  if (branch == "main" || branch == "master") return std::unexpected(PrRefusal{K::ProtectedBranch, branch});
  // Trimming serves the test for emptiness; base and title are passed on as they were given. An
  // empty body is allowed.
  if (platform::text::trim(base).empty()) return std::unexpected(PrRefusal{K::EmptyBase, {}});
  if (base == branch) return std::unexpected(PrRefusal{K::BaseIsSessionBranch, {}});
  if (platform::text::trim(title).empty()) return std::unexpected(PrRefusal{K::EmptyTitle, {}});
  return std::vector<std::string>{"pr", "create", "--head", branch, "--base", base, "--title", title, "--body", body};
}

std::expected<void, tarnwick_core::git::GitError> push_session_branch(const fs::path& repo, const std::string& branch) {
  // Full ref names on both sides keep a tag with the same name from being picked, and the remote
  // branch gets the same name as the local one.
  const std::string ref = "refs/heads/" + branch;
  // GIT_TERMINAL_PROMPT=0 makes git fail instead of waiting for a password on the terminal.
  // GIT_ALLOW_PROTOCOL has git itself refuse other transports, in addition to check_push_url.
  auto pushed = tarnwick_core::git::git_review_in(repo, {"push", "-u", "origin", ref + ":" + ref}, tarnwick_core::git::NETWORK_LIMIT,
                                   {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ALLOW_PROTOCOL", "https:ssh"}});
  if (!pushed) return std::unexpected(pushed.error());
  return {};
}

std::expected<std::string, MetricsError> parse_pr_url(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  while (true) {
    std::size_t nl = text.rfind('\n');
    std::string_view line = platform::text::trim(nl == std::string_view::npos ? text : text.substr(nl + 1));
    if (line.starts_with("https://")) return std::string(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return std::unexpected(unparsed("gh pr create did not return a URL", "gh pr create no devolvió una URL"));
}

std::expected<std::string, PrError> create_pr(const PrRequest& r) {
  auto fail = [](auto cause) { return std::unexpected(PrError{std::move(cause)}); };
  if (r.has_worktree) {
    // The link between worktree and repo is checked before anything reads the two folders'
    // configuration or changes.
    if (auto ok = review_guard::check_worktree_link(r.worktree, r.repo); !ok) return fail(ok.error());
  }
  for (const fs::path& folder : {r.repo, r.worktree}) {
    if (auto ok = review_guard::check_config(folder, review_guard::first_unsafe_push_key); !ok) return fail(ok.error());
  }
  auto changes = review::read_changes(r.worktree, r.repo);
  if (!changes) return fail(changes.error());
  if (!r.has_worktree || changes->branch == "HEAD") return fail(review_merge::MergeBlock::NoWorktree);
  if (changes->session_dirty) return fail(review_merge::MergeBlock::SessionDirty);
  if (changes->ahead == 0) return fail(review_merge::MergeBlock::NothingToMerge);
  // The push sends the branch as it is now, so a head other than the reviewed one would publish
  // commits the user has not seen.
  if (changes->head != r.head) return fail(PrError::Changed{});
  auto args = pr_create_args(changes->branch, r.base, r.title, r.body);
  if (!args) return fail(args.error());
  auto url = push_url(r.repo);
  if (!url) return fail(url.error());
  if (auto ok = check_push_url(*url); !ok) return fail(ok.error());
  // The address must also equal, character for character, the one shown at review, even if a
  // different one would pass check_push_url.
  if (*url != r.push_url) return fail(PrError::Changed{});
  // The push comes before gh because --head names a branch that has to exist on the remote. If gh
  // fails afterwards, the pushed branch stays on origin; nothing here takes it back.
  if (auto pushed = push_session_branch(r.repo, changes->branch); !pushed) return fail(pushed.error());
  auto ran = run_gh(*args, r.worktree);
  if (!ran) return fail(ran.error());
  if (!ran->ok) {
    std::string line = "gh";
    for (const std::string& a : *args) line += " " + a;
    return fail(command_failed(line, ran->err));
  }
  auto address = parse_pr_url(ran->out);
  if (!address) return fail(address.error());
  return std::move(*address);
}

}  // namespace tarnwick_core::metrics::github
