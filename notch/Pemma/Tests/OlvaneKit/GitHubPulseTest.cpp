// The GitHub pulse read from the pulse query's answer (fallbacks, skipped
// nodes, duplicates, archived and empty repositories), the state words, and
// the change events between two readings.

#include <OlvaneKit/Feeds/GitHubPulse.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;
using Kind = GitHubEvent::Kind;

// Builds a node with the fields a pull request needs, which each test then changes through the
// extra object.
json prNode(int number, const char* repo = "me/app", json extra = json::object()) {
  json node = {{"number", number},
               {"title", "PR " + std::to_string(number)},
               {"url", std::string("https://github.com/") + repo + "/pull/" + std::to_string(number)},
               {"isDraft", false},
               {"repository", {{"nameWithOwner", repo}, {"url", std::string("https://github.com/") + repo}}}};
  // The merge replaces whole top-level keys and comes last, so an extra field wins over the
  // default one, as with a number of 4.5. It cannot remove a key; a test that needs one missing
  // erases it from the result.
  node.update(extra);
  return node;
}

json commits(std::optional<std::string> state, std::optional<std::string> oid) {
  json commit = json::object();
  // The two values are left out in different ways: without an oid the key is missing, while
  // without a state the rollup is there as null. The parser has to cope with both.
  if (oid) commit["oid"] = *oid;
  // The null is wrapped in json so that both branches of the conditional have the same type.
  commit["statusCheckRollup"] = state ? json{{"state", *state}} : json(nullptr);
  return {{"nodes", json::array({{{"commit", commit}}})}};
}

// The review requests sit beside the viewer, not inside it, so the parser reads them from a
// separate place.
json answer(json viewer, json review = json::array()) {
  return {{"data", {{"viewer", viewer}, {"reviewRequested", {{"issueCount", review.size()}, {"nodes", review}}}}}};
}

GitHubPulse parsed(const json& j) {
  auto p = GitHubPulse::parse(j.dump(), instantFromUnix(100));
  // An ASSERT cannot be used here, as it returns without a value and this function has to return
  // one. After a failed parse the caller gets an empty pulse, and its own size checks stop the
  // test before any index is used.
  EXPECT_TRUE(p.has_value()) << j.dump();
  return p.value_or(GitHubPulse{});
}

TEST(GitHubStatesTest, RollupAndReviewWordsInAnyCase) {
  struct Case {
    std::optional<std::string> raw;
    CIState ci;
    ReviewState review;
  };
  // Each word goes through both mappings, so a review word must be unknown as a CI state and the
  // other way round. "ERROR" and "failure" are the same state, and so are "PENDING" and
  // "expected".
  const Case cases[] = {
      {std::nullopt, CIState::unknown, ReviewState::unknown},
      {"PENDING", CIState::pending, ReviewState::unknown},
      {"expected", CIState::pending, ReviewState::unknown},
      {"Success", CIState::success, ReviewState::unknown},
      {"ERROR", CIState::failure, ReviewState::unknown},
      {"failure", CIState::failure, ReviewState::unknown},
      {"approved", CIState::unknown, ReviewState::approved},
      {"CHANGES_REQUESTED", CIState::unknown, ReviewState::changesRequested},
      {"review_required", CIState::unknown, ReviewState::pending},
      {"COMMENTED", CIState::unknown, ReviewState::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ciStateFromGitHub(c.raw), c.ci) << c.raw.value_or("<none>");
    EXPECT_EQ(reviewStateFromGitHub(c.raw), c.review) << c.raw.value_or("<none>");
  }
  EXPECT_EQ(ciStateFromRaw("failure"), CIState::failure);
  // This reader accepts exact case only and returns no value for other words, whereas
  // ciStateFromGitHub ignores case and falls back to unknown.
  EXPECT_EQ(ciStateFromRaw("FAILURE"), std::nullopt) << "the raw values are the case names";
  EXPECT_EQ(reviewStateFromRaw("changesRequested"), ReviewState::changesRequested);
  EXPECT_EQ(rawValue(ReviewState::changesRequested), "changesRequested");
}

TEST(GitHubPulseParseTest, AnswersWithoutAViewerGiveNothing) {
  // The viewer has to be an object: an array in its place fails, as does an answer with nothing
  // but errors.
  for (const char* body : {"", "not json", "[]", R"({"data":null})", R"({"data":{"viewer":[]}})", R"({"errors":[{}]})"})
    EXPECT_FALSE(GitHubPulse::parse(body).has_value()) << body;
}

TEST(GitHubPulseParseTest, AViewerWithoutListsHasThreeEmptyListsAndMaybeNoLogin) {
  auto p = GitHubPulse::parse(R"({"data":{"viewer":{"login":"ana"}}})", instantFromUnix(5));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->login, "ana");
  EXPECT_TRUE(p->myPRs.empty() && p->toReview.empty() && p->mainCI.empty());
  EXPECT_EQ(p->fetchedAt, instantFromUnix(5));
  // An empty viewer object is enough for a reading. The result is used without a check, so this
  // parse must succeed.
  EXPECT_EQ(GitHubPulse::parse(R"({"data":{"viewer":{}}})")->login, "");
}

TEST(GitHubPulseParseTest, OwnPullRequestsSkipIncompleteNodesAndDuplicates) {
  // Four of the seven nodes survive. Number 3 has no repository, number 4 has a number that is not
  // whole, and the second me/app#1 repeats an id. The id joins repository and number, so me/lib#1
  // is kept.
  json viewer = {{"login", "ana"},
                 {"pullRequests",
                  {{"nodes", json::array({
                                 prNode(1, "me/app", {{"reviewDecision", "approved"}, {"isDraft", true},
                                                      {"commits", commits("SUCCESS", "aaa")}}),
                                 prNode(2, "me/app", {{"commits", commits(std::nullopt, "bbb")}}),
                                 [] { auto n = prNode(3); n.erase("repository"); return n; }(),
                                 prNode(4, "me/app", {{"number", 4.5}}),
                                 prNode(1, "me/app", {{"title", "second copy"}}),
                                 prNode(1, "me/lib"),
                                 prNode(5, "me/app", {{"commits", {{"nodes", json::array()}}}}),
                             })}}}};
  const GitHubPulse p = parsed(answer(viewer));
  ASSERT_EQ(p.myPRs.size(), 4u);
  // The title "PR 1" shows that the first copy wins, not "second copy". The lower-case "approved"
  // is accepted as well.
  EXPECT_EQ(p.myPRs[0], (GitHubPR{"me/app#1", "PR 1", "https://github.com/me/app/pull/1", "me/app", 1, true,
                                  CIState::success, ReviewState::approved, "aaa"}));
  EXPECT_EQ(p.myPRs[1].ci, CIState::unknown) << "no rollup: unknown";
  EXPECT_EQ(p.myPRs[1].headSha, "bbb") << "the oid is read on its own";
  EXPECT_EQ(p.myPRs[2].id, "me/lib#1") << "the same number in another repository is another pull request";
  EXPECT_EQ(p.myPRs[3].id, "me/app#5");
  // An empty commit list costs only the head and the checks; the pull request itself stays.
  EXPECT_EQ(p.myPRs[3].headSha, std::nullopt);
}

TEST(GitHubPulseParseTest, DefaultBranchesLeaveOutArchivedAndEmptyRepositories) {
  // The archived repository is left out although it has a branch, and the empty one because its
  // branch is null. The last node has neither an archived flag nor a target: a missing flag counts
  // as not archived, and a missing target leaves the state unknown and the head empty.
  json viewer = {{"repositories",
                  {{"nodes", json::array({
                                 {{"nameWithOwner", "me/a"}, {"url", "u/a"}, {"isArchived", false},
                                  {"defaultBranchRef", {{"name", "main"}, {"target", {{"oid", "c1"}, {"statusCheckRollup", {{"state", "FAILURE"}}}}}}}},
                                 {{"nameWithOwner", "me/old"}, {"url", "u/old"}, {"isArchived", true},
                                  {"defaultBranchRef", {{"name", "main"}, {"target", json::object()}}}},
                                 {{"nameWithOwner", "me/empty"}, {"url", "u/empty"}, {"isArchived", false},
                                  {"defaultBranchRef", nullptr}},
                                 {{"nameWithOwner", "me/a"}, {"url", "u/a"}, {"defaultBranchRef", {{"name", "dev"}}}},
                             })}}}};
  const GitHubPulse p = parsed(answer(viewer));
  ASSERT_EQ(p.mainCI.size(), 2u) << "no de-duplication here";
  EXPECT_EQ(p.mainCI[0], (GitHubRepoCI{"me/a", "u/a", "main", CIState::failure, "c1"}));
  EXPECT_EQ(p.mainCI[1], (GitHubRepoCI{"me/a", "u/a", "dev", CIState::unknown, std::nullopt}));
}

TEST(GitHubPulseParseTest, ReviewRequestsArePendingWithUnknownChecksAndTheirOwnDuplicateSet) {
  // The same pull request is placed in both lists. With one shared set of seen ids, it would
  // vanish from the review list.
  json viewer = {{"pullRequests", {{"nodes", json::array({prNode(7, "team/api")})}}}};
  // The first node carries a decision, a passed check and an oid on purpose. The checks below
  // expect none of them to be taken over, so a request looks the same whatever the answer adds.
  // The second node repeats its id and is dropped.
  json review = json::array({prNode(7, "team/api", {{"author", {{"login", "bo"}}}, {"reviewDecision", "APPROVED"},
                                                   {"commits", commits("SUCCESS", "x")}}),
                             prNode(7, "team/api"), prNode(8, "team/api", {{"isDraft", true}})});
  const GitHubPulse p = parsed(answer(viewer, review));
  ASSERT_EQ(p.myPRs.size(), 1u);
  ASSERT_EQ(p.toReview.size(), 2u) << "a pull request may be both one's own and asked for review";
  EXPECT_EQ(p.toReview[0].id, "team/api#7");
  EXPECT_EQ(p.toReview[0].ci, CIState::unknown);
  EXPECT_EQ(p.toReview[0].review, ReviewState::pending);
  EXPECT_EQ(p.toReview[0].headSha, std::nullopt);
  EXPECT_TRUE(p.toReview[1].isDraft);
  // The first request has the review state pending, and the one own pull request has no commits
  // and so an unknown state. Neither counts as a pending check.
  EXPECT_FALSE(p.hasPending()) << "review requests are not looked at";
}

// Sets just the id, the state and the head, which is what the event tests vary. The other fields
// keep their defaults.
GitHubPR pr(const std::string& id, CIState ci, std::optional<std::string> sha) {
  GitHubPR p;
  p.id = id;
  p.ci = ci;
  p.headSha = std::move(sha);
  return p;
}
// The URL is empty and the branch is the same each time, so two repositories differ by name, state
// and head alone.
GitHubRepoCI repo(const std::string& name, CIState ci, std::optional<std::string> sha) {
  return GitHubRepoCI{name, "", "main", ci, std::move(sha)};
}

TEST(GitHubPulseEventsTest, OwnChecksOnTheSameAndOnANewHead) {
  // An empty first reading means that the pull request was not there before, which is different
  // from being there with an unknown state.
  struct Case {
    const char* what;
    std::optional<GitHubPR> before;
    GitHubPR after;
    std::optional<Kind> event;
  };
  // On the same head a pass is reported only after pending, so unknown or failure turning to
  // success stays silent, and a failure is not repeated. A new head or a new pull request starts
  // afresh: a finished state is reported whatever came before, and pending or unknown is not.
  // Heads are compared as optionals, so a sha that appears counts as a new head, while two missing
  // ones are equal.
  const Case cases[] = {
      {"pending to success, same head", pr("a#1", CIState::pending, "s"), pr("a#1", CIState::success, "s"), Kind::ciPassed},
      {"unknown to success, same head", pr("a#1", CIState::unknown, "s"), pr("a#1", CIState::success, "s"), std::nullopt},
      {"failure to success, same head", pr("a#1", CIState::failure, "s"), pr("a#1", CIState::success, "s"), std::nullopt},
      {"success to failure, same head", pr("a#1", CIState::success, "s"), pr("a#1", CIState::failure, "s"), Kind::ciFailed},
      {"failure stays, same head", pr("a#1", CIState::failure, "s"), pr("a#1", CIState::failure, "s"), std::nullopt},
      {"failure on a new head", pr("a#1", CIState::failure, "s"), pr("a#1", CIState::failure, "t"), Kind::ciFailed},
      {"success on a new head", pr("a#1", CIState::success, "s"), pr("a#1", CIState::success, "t"), Kind::ciPassed},
      {"pending on a new head", pr("a#1", CIState::failure, "s"), pr("a#1", CIState::pending, "t"), std::nullopt},
      {"the sha appears", pr("a#1", CIState::success, std::nullopt), pr("a#1", CIState::success, "t"), Kind::ciPassed},
      {"both shas absent count as the same", pr("a#1", CIState::pending, std::nullopt),
       pr("a#1", CIState::success, std::nullopt), Kind::ciPassed},
      {"a new pull request already failing", std::nullopt, pr("a#2", CIState::failure, "s"), Kind::ciFailed},
      {"a new pull request unknown", std::nullopt, pr("a#2", CIState::unknown, "s"), std::nullopt},
  };
  for (const Case& c : cases) {
    GitHubPulse old, fresh;
    if (c.before) old.myPRs.push_back(*c.before);
    fresh.myPRs.push_back(c.after);
    const auto events = GitHubPulse::events(old, fresh);
    // Comparing the whole list also proves that there is just one event. The gtest macros are
    // built to stand between if and else without braces.
    if (c.event) EXPECT_EQ(events, (std::vector<GitHubEvent>{{*c.event, c.after.id}})) << c.what;
    else EXPECT_TRUE(events.empty()) << c.what;
  }
}

TEST(GitHubPulseEventsTest, DefaultBranchesReportAFailureOncePerHead) {
  // The four readings follow one another in time: passing, failing, still failing on the same
  // commit, then failing on another commit with two more repositories added.
  GitHubPulse a, b, c, d;
  a.mainCI = {repo("me/x", CIState::success, "1")};
  b.mainCI = {repo("me/x", CIState::failure, "1")};
  c.mainCI = {repo("me/x", CIState::failure, "1")};
  d.mainCI = {repo("me/x", CIState::failure, "2"), repo("me/new", CIState::failure, "9"), repo("me/ok", CIState::success, "3")};
  EXPECT_EQ(GitHubPulse::events(a, b), (std::vector<GitHubEvent>{{Kind::mainFailed, "me/x"}}));
  EXPECT_TRUE(GitHubPulse::events(b, c).empty()) << "still failing on the same head";
  // A new commit makes the failure news again, and a repository not seen before is reported at
  // once if it fails. The events follow the order of the fresh list, and the passing me/ok adds
  // none.
  EXPECT_EQ(GitHubPulse::events(c, d), (std::vector<GitHubEvent>{{Kind::mainFailed, "me/x"}, {Kind::mainFailed, "me/new"}}));
  // Here me/x goes from failing to passing on a different head. For one's own pull request that
  // would be a ciPassed event, but default branches have no such event.
  EXPECT_TRUE(GitHubPulse::events(d, a).empty()) << "a passing branch raises nothing";
}

TEST(GitHubPulseEventsTest, FirstReadingRaisesNothingAndGroupsComeInOrder) {
  GitHubPulse old, fresh;
  old.myPRs = {pr("a#1", CIState::pending, "s")};
  old.toReview = {pr("t#1", CIState::unknown, std::nullopt)};
  fresh.toReview = {pr("t#2", CIState::unknown, std::nullopt), pr("t#1", CIState::unknown, std::nullopt)};
  fresh.mainCI = {repo("me/x", CIState::failure, "1")};
  fresh.myPRs = {pr("a#1", CIState::success, "s"), pr("a#3", CIState::failure, "q")};
  // No earlier reading is not the same as an empty one. Against an empty pulse, each failure and
  // each review request in this reading would be reported at once.
  EXPECT_TRUE(GitHubPulse::events(std::nullopt, fresh).empty());
  // The order is own pull requests, then default branches, then review requests, however the lists
  // were filled. The request t#1 was there before, so only t#2 is news.
  EXPECT_EQ(GitHubPulse::events(old, fresh), (std::vector<GitHubEvent>{{Kind::ciPassed, "a#1"},
                                                                      {Kind::ciFailed, "a#3"},
                                                                      {Kind::mainFailed, "me/x"},
                                                                      {Kind::reviewRequested, "t#2"}}));
  GitHubPulse gone = fresh;
  gone.toReview.clear();
  // Only the reading just before is compared, with no memory of older ones. Both requests are new
  // against it, and t#1 comes last because it is last in the fresh list.
  EXPECT_EQ(GitHubPulse::events(gone, fresh).back(), (GitHubEvent{Kind::reviewRequested, "t#1"}))
      << "a request that left and came back is reported again";
}

TEST(GitHubPulseTest, PendingLooksAtOwnPullRequestsAndBranches) {
  GitHubPulse p;
  EXPECT_FALSE(p.hasPending());
  // The state is set to pending by hand, which shows that the whole review list is skipped and not
  // just its usual unknown states.
  p.toReview = {pr("t#1", CIState::pending, std::nullopt)};
  EXPECT_FALSE(p.hasPending());
  p.mainCI = {repo("me/x", CIState::pending, "1")};
  EXPECT_TRUE(p.hasPending());
  // The branches are emptied first, so the next true can come only from the own pull requests.
  p.mainCI.clear();
  p.myPRs = {pr("a#1", CIState::pending, "s")};
  EXPECT_TRUE(p.hasPending());
}

}  // namespace
}  // namespace pemma
