#include <tarnwick_core/metrics/github.hpp>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/host/host.hpp>

namespace tarnwick_core::metrics::github {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::lang::tr;

namespace {

// A gh that hangs (a network that never answers) ends the question.
constexpr std::chrono::seconds LIMIT{60};

MetricsError command_failed(std::string message) { return {MetricsErrorKind::CommandFailed, {}, std::move(message)}; }

MetricsError unparsed(std::string_view en, std::string_view es, std::string_view detail = {}) {
  return {MetricsErrorKind::Parse, {}, fmt::format(fmt::runtime(tr(en, es)), detail)};
}

struct Ran {
  std::string out, err;
  bool ok = false;
};

// One run of gh with LC_ALL=C; only a failure to run it at all is an error.
std::expected<Ran, MetricsError> run_gh(const std::vector<std::string>& args, const std::optional<fs::path>& folder) {
  host::Command command = host::command("gh", folder);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env_set.emplace_back("LC_ALL", "C");
  const host::RunOutput ran = host::run_killing(std::move(command), LIMIT, true);
  std::string line = "gh";
  for (const std::string& arg : args) line += " " + arg;
  if (ran.not_found) {
    return std::unexpected(
        command_failed(fmt::format("{}: {}", line, fmt::format(fmt::runtime(tr("{} is not in the PATH", "{} no está en el PATH")), "gh"))));
  }
  if (ran.timed_out) {
    return std::unexpected(command_failed(
        fmt::format(fmt::runtime(tr("{}: no answer within {} s", "{}: sin respuesta en {} s")), line, LIMIT.count())));
  }
  return Ran{ran.stdout, std::string(platform::text::trim(ran.stderr)), ran.code == 0};
}

}  // namespace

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
      accounts.back().active = platform::text::trim(line.substr(17)) == "true";
    }
  }
  for (const Account& a : accounts) {
    if (a.active == true) return a.name;
  }
  if (accounts.empty()) return std::unexpected(unparsed("gh auth status shows no account", "gh auth status no muestra ninguna cuenta"));
  if (accounts.size() == 1 && !accounts[0].active) return accounts[0].name;
  return std::unexpected(unparsed("gh auth status does not mark the active account", "gh auth status no marca la cuenta activa"));
}

std::expected<std::string, MetricsError> auth_account() {
  auto ran = run_gh({"auth", "status"}, std::nullopt);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) {
    return std::unexpected(command_failed(fmt::format("gh auth status: {}", platform::text::trim(std::string(platform::text::trim(ran->out)) + "\n" + ran->err))));
  }
  return parse_auth_account(platform::text::trim(ran->out).empty() ? ran->err : ran->out);
}

std::expected<CheckCounts, MetricsError> checks(const json& rollup) {
  CheckCounts counts;
  if (rollup.is_null()) return counts;
  if (!rollup.is_array()) return std::unexpected(unparsed("statusCheckRollup is not a list", "statusCheckRollup no es una lista"));
  for (const json& check : rollup) {
    std::string verdict;
    if (check.is_object()) {
      const auto status = check.find("status");
      const char* key = status != check.end() && status->is_string() ? (*status == "COMPLETED" ? "conclusion" : nullptr) : "state";
      if (key) {
        const auto value = check.find(key);
        if (value != check.end() && value->is_string()) verdict = value->get<std::string>();
      }
    }
    if (verdict == "SUCCESS" || verdict == "NEUTRAL" || verdict == "SKIPPED") ++counts.passed;
    else if (verdict == "FAILURE" || verdict == "ERROR" || verdict == "TIMED_OUT" || verdict == "CANCELLED" ||
             verdict == "ACTION_REQUIRED" || verdict == "STARTUP_FAILURE")
      ++counts.failed;
    else ++counts.pending;
  }
  return counts;
}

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
    if (ran->err.find("no pull requests found for branch") != std::string::npos) return std::nullopt;
    std::string line = "gh";
    for (const std::string& arg : args) line += " " + arg;
    return std::unexpected(command_failed(fmt::format("{}: {}", line, ran->err)));
  }
  auto pr = parse_pr_view(ran->out);
  if (!pr) return std::unexpected(pr.error());
  return std::optional(std::move(*pr));
}

}  // namespace tarnwick_core::metrics::github
