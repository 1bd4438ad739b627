/*
 * Turns the pulse query's JSON answer into a `GitHubPulse` and compares two such readings to find
 * what is worth telling the user. Small lookup helpers treat a missing or ill-typed member as
 * absent, so `parse` can drop one incomplete node and keep the rest. `events` matches entries of
 * both readings by pull-request id or repository name, and uses the head commit to decide whether
 * an earlier check state still applies.
 */
#include "GitHubPulse.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

namespace pemma {

namespace {

using Json = nlohmann::json;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string text) {
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return text;
}

// A member that counts only when it has the wanted kind.
const Json* member(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}
const Json* objectAt(const Json* object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}
std::optional<std::string> textAt(const Json* object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}
std::optional<std::int64_t> integerAt(const Json* object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // Fractions are refused, and so is an unsigned value above INT64_MAX, which the signed result
  // cannot hold.
  if (value->is_number_integer() && !(value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
    return value->get<std::int64_t>();
  return std::nullopt;
}
// The objects of a list member, in order; a missing or ill-typed list is empty.
std::vector<const Json*> objectsAt(const Json* object, const char* key) {
  // The pointers lead into the parsed document, so they must not outlive it.
  std::vector<const Json*> out;
  const Json* list = member(object, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list)
    if (item.is_object()) out.push_back(&item);
  return out;
}
// The rollup state and the oid of a commit object (either may be missing).
std::pair<CIState, std::optional<std::string>> commitChecks(const Json* commit) {
  // A commit without a rollup, such as one with no checks, passes none on and comes out as
  // `unknown`, not as a success.
  const Json* rollup = objectAt(commit, "statusCheckRollup");
  return {ciStateFromGitHub(textAt(rollup, "state")), textAt(commit, "oid")};
}

// A pull-request node with its needed members, else none.
std::optional<GitHubPR> prNode(const Json* node) {
  const auto number = integerAt(node, "number");
  const auto title = textAt(node, "title");
  const auto url = textAt(node, "url");
  const auto repo = textAt(objectAt(node, "repository"), "nameWithOwner");
  // The id is built from the repository and number, and the card needs something to show and open,
  // so a node lacking one of these four is dropped whole.
  if (!number || !title || !url || !repo) return std::nullopt;
  GitHubPR pr;
  pr.id = *repo + "#" + std::to_string(*number);
  pr.title = *title;
  pr.url = *url;
  pr.repo = *repo;
  pr.number = *number;
  // The draft flag is optional: missing or not a boolean reads as false.
  const Json* draft = member(node, "isDraft");
  pr.isDraft = draft != nullptr && draft->is_boolean() && draft->get<bool>();
  return pr;
}

// Two missing heads compare equal, so entries without a commit id are still judged by their change
// of state.
bool sameHead(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

CIState ciStateFromGitHub(const std::optional<std::string>& raw) {
  if (!raw) return CIState::unknown;
  const std::string s = upper(*raw);
  if (s == "PENDING" || s == "EXPECTED") return CIState::pending;
  if (s == "SUCCESS") return CIState::success;
  if (s == "ERROR" || s == "FAILURE") return CIState::failure;
  return CIState::unknown;
}

ReviewState reviewStateFromGitHub(const std::optional<std::string>& raw) {
  if (!raw) return ReviewState::unknown;
  const std::string s = upper(*raw);
  if (s == "APPROVED") return ReviewState::approved;
  if (s == "CHANGES_REQUESTED") return ReviewState::changesRequested;
  if (s == "REVIEW_REQUIRED") return ReviewState::pending;
  return ReviewState::unknown;
}

std::string_view rawValue(CIState state) {
  // Indexed by the enumerator's value: the names must stay in the order in which `CIState`
  // declares its members.
  static constexpr std::string_view NAMES[] = {"pending", "success", "failure", "unknown"};
  return NAMES[static_cast<int>(state)];
}
std::string_view rawValue(ReviewState state) {
  // The same rule holds here for the order of `ReviewState`.
  static constexpr std::string_view NAMES[] = {"approved", "changesRequested", "pending", "unknown"};
  return NAMES[static_cast<int>(state)];
}
std::optional<CIState> ciStateFromRaw(std::string_view raw) {
  // Searches through `rawValue`, so both directions share one table. The match is exact, including
  // case; a new enumerator must be added to this list to be found.
  for (CIState s : {CIState::pending, CIState::success, CIState::failure, CIState::unknown})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}
std::optional<ReviewState> reviewStateFromRaw(std::string_view raw) {
  for (ReviewState s : {ReviewState::approved, ReviewState::changesRequested, ReviewState::pending, ReviewState::unknown})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::optional<GitHubPulse> GitHubPulse::parse(std::string_view bytes, Instant now) {
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // turns into none.
  const Json root = Json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const Json* data = objectAt(&root, "data");
  const Json* viewer = objectAt(data, "viewer");
  if (viewer == nullptr) return std::nullopt;
  GitHubPulse pulse;
  pulse.login = textAt(viewer, "login").value_or("");
  pulse.fetchedAt = now;

  std::set<std::string> seen;
  for (const Json* node : objectsAt(objectAt(viewer, "pullRequests"), "nodes")) {
    auto pr = prNode(node);
    // A repeated id is skipped and the first node wins, so `events` cannot report one pull request
    // twice.
    if (!pr || !seen.insert(pr->id).second) continue;
    pr->review = reviewStateFromGitHub(textAt(node, "reviewDecision"));
    const auto commits = objectsAt(objectAt(node, "commits"), "nodes");
    // The query asks for the last commit only, so the back of the list is the head. With no commit
    // the state stays `unknown` and the head stays none.
    if (!commits.empty()) std::tie(pr->ci, pr->headSha) = commitChecks(objectAt(commits.back(), "commit"));
    pulse.myPRs.push_back(std::move(*pr));
  }

  for (const Json* node : objectsAt(objectAt(viewer, "repositories"), "nodes")) {
    const Json* archived = member(node, "isArchived");
    if (archived != nullptr && archived->is_boolean() && archived->get<bool>()) continue;
    const auto repo = textAt(node, "nameWithOwner");
    const auto url = textAt(node, "url");
    const Json* branchRef = objectAt(node, "defaultBranchRef");
    const auto branch = textAt(branchRef, "name");
    // A repository without a default branch, for example an empty one, has nothing to watch.
    if (!repo || !url || !branch) continue;
    GitHubRepoCI entry{*repo, *url, *branch};
    std::tie(entry.ci, entry.headSha) = commitChecks(objectAt(branchRef, "target"));
    pulse.mainCI.push_back(std::move(entry));
  }

  // A set of its own: a pull request may stand in both `myPRs` and `toReview`, but only once in
  // each.
  std::set<std::string> seenReview;
  for (const Json* node : objectsAt(objectAt(data, "reviewRequested"), "nodes")) {
    auto pr = prNode(node);
    if (!pr || !seenReview.insert(pr->id).second) continue;
    // The search part of the query asks for neither checks nor a review decision, so both are set
    // here; being in this list means that a review is awaited.
    pr->ci = CIState::unknown;
    pr->review = ReviewState::pending;
    pulse.toReview.push_back(std::move(*pr));
  }
  return pulse;
}

std::vector<GitHubEvent> GitHubPulse::events(const std::optional<GitHubPulse>& old, const GitHubPulse& fresh) {
  std::vector<GitHubEvent> out;
  if (!old) return out;
  using Kind = GitHubEvent::Kind;

  // The maps point into `old`, which outlives them, so nothing is copied.
  std::map<std::string, const GitHubPR*> oldPRs;
  for (const GitHubPR& pr : old->myPRs) oldPRs.emplace(pr.id, &pr);
  for (const GitHubPR& pr : fresh.myPRs) {
    const auto it = oldPRs.find(pr.id);
    if (it != oldPRs.end() && sameHead(it->second->headSha, pr.headSha)) {
      // On an unchanged head only a transition counts. Failure after failure stays silent, and a
      // success is news only after pending: pending to success raises `ciPassed`, unknown to
      // success raises nothing.
      const CIState before = it->second->ci;
      if (pr.ci == CIState::failure && before != CIState::failure) out.push_back({Kind::ciFailed, pr.id});
      else if (pr.ci == CIState::success && before == CIState::pending) out.push_back({Kind::ciPassed, pr.id});
    } else if (pr.ci == CIState::failure) {
      // For a new pull request or a new head the earlier state says nothing about this commit, so
      // a finished result is reported at once, even failure after failure.
      out.push_back({Kind::ciFailed, pr.id});
    } else if (pr.ci == CIState::success) {
      out.push_back({Kind::ciPassed, pr.id});
    }
  }

  std::map<std::string, const GitHubRepoCI*> oldRepos;
  for (const GitHubRepoCI& repo : old->mainCI) oldRepos.emplace(repo.repo, &repo);
  for (const GitHubRepoCI& repo : fresh.mainCI) {
    // Default branches report failures only; a recovery raises no event.
    if (repo.ci != CIState::failure) continue;
    const auto it = oldRepos.find(repo.repo);
    const bool same = it != oldRepos.end() && sameHead(it->second->headSha, repo.headSha);
    // `same` is false when the repository was not in the old reading, so the iterator is read only
    // when it is valid.
    if (!same || it->second->ci != CIState::failure) out.push_back({Kind::mainFailed, repo.repo});
  }

  std::set<std::string> asked;
  for (const GitHubPR& pr : old->toReview) asked.insert(pr.id);
  for (const GitHubPR& pr : fresh.toReview)
    if (!asked.contains(pr.id)) out.push_back({Kind::reviewRequested, pr.id});
  return out;
}

bool GitHubPulse::hasPending() const {
  return std::ranges::any_of(myPRs, [](const GitHubPR& pr) { return pr.ci == CIState::pending; }) ||
         std::ranges::any_of(mainCI, [](const GitHubRepoCI& r) { return r.ci == CIState::pending; });
}

}  // namespace pemma
