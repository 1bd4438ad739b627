// The release check: the release a GitHub release list offers, release tags,
// the headline of release notes, and the hosts an update may reach.

#include <OlvaneKit/Updater/MacUpdate.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pemma::MacUpdate {
namespace {

using nlohmann::json;

/// A release as GitHub lists it, with both of Pemma's assets among others.
json release(const std::string& tag, json extra = json::object()) {
  // The order of the assets matters to the tests below, which change them by position: 0 is the
  // notes, 1 the archive and 2 the signature.
  json r = {{"tag_name", tag},
            {"draft", false},
            {"prerelease", false},
            {"html_url", "https://github.com/o/r/releases/tag/" + tag},
            {"body", "## What's new\n- **Faster** island\n"},
            {"assets",
             {{{"name", "notes.txt"}, {"browser_download_url", "https://github.com/o/r/releases/download/" + tag + "/notes.txt"}, {"size", 3}},
              {{"name", std::string(archiveName)}, {"browser_download_url", "https://github.com/o/r/releases/download/" + tag + "/p.zip"}, {"size", 1234}},
              {{"name", std::string(signatureName)}, {"browser_download_url", "https://github.com/o/r/releases/download/" + tag + "/p.zip.sig"}, {"size", 88}}}}};
  // The extra keys replace whole top-level values, so a test can turn on draft or set body to null
  // and leave the rest usable.
  r.update(extra);
  return r;
}

TEST(ReleaseList, TheNewestUsableReleaseIsPicked) {
  // The spoiled releases carry v9 tags, far above the v1.2 listed with them. If one of them were
  // accepted it would win, and the case would fail.
  json noArchive = release("v9.0.0");
  noArchive["assets"].erase(1);
  json caseOfName = release("v9.0.1");
  // Only the spelling of the name differs, since assets are found by an exact comparison.
  caseOfName["assets"][1]["name"] = "Pemma-linux-x86_64.zip";
  json noSignature = release("v9.0.2");
  noSignature["assets"].erase(2);
  json noPage = release("v9.0.3");
  noPage.erase("html_url");
  // A size is not required, unlike the archive, signature and page: this release is still offered,
  // with size 0.
  json noSize = release("v1.5");
  noSize["assets"][1].erase("size");
  // Versions compare number by number, so 1.10.0 beats 1.9.9. An empty part is skipped in the
  // comparison, making 1..2 equal to 1.2, but the version text keeps both dots. A prerelease value
  // that is not a true boolean, such as "yes", does not rule a release out.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> version;
  } cases[] = {
      {"a later v1.10.0 beats an earlier v1.9.9", json::array({release("v1.9.9"), release("v1.10.0")}).dump(), "1.10.0"},
      {"drafts and pre-releases are passed over",
       json::array({release("v3.0", {{"draft", true}}), release("v2.0", {{"prerelease", true}}), release("v1.0", {{"prerelease", "yes"}})}).dump(),
       "1.0"},
      {"only drafts", json::array({release("v3.0", {{"draft", true}})}).dump(), std::nullopt},
      {"without the archive, its exact name, the signature or the page",
       json::array({noArchive, caseOfName, noSignature, noPage, release("v1.2")}).dump(), "1.2"},
      {"tags that are not release tags",
       json::array({release("v1"), release("v1.2.3.4.5"), release("release-1.2"), release("V1.2"), release("v1.2.3-beta"), release("v0.9.1.4")}).dump(),
       "0.9.1.4"},
      {"v1..2 is the same version as a later v1.2", json::array({release("v1..2"), release("v1.2")}).dump(), "1..2"},
      {"v1..3 is newer than v1.2, not older", json::array({release("v1.2"), release("v1..3")}).dump(), "1..3"},
      {"not JSON", "<html>", std::nullopt},
      {"an object", json{{"message", "Not Found"}}.dump(), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = latest(c.body);
    // A body that is not a JSON array gives nullopt, just as a list with nothing usable does.
    EXPECT_EQ(found ? std::optional(found->version) : std::nullopt, c.version) << c.name;
  }
  const auto sized = latest(json::array({noSize}).dump());
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->size, 0) << "no listed size: 0";
  // 2.1 and 2.1.0 are equal because a part left out counts as zero. On a tie the entry listed
  // first stays, which the full comparison below proves through its tag and links. The null body
  // must come out as no notes.
  const auto full = latest(json::array({release("v2.1", {{"body", nullptr}}), release("v2.1.0")}).dump());
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Release{"2.1", "v2.1", "https://github.com/o/r/releases/download/v2.1/p.zip", 1234,
                            "https://github.com/o/r/releases/tag/v2.1", std::nullopt,
                            "https://github.com/o/r/releases/download/v2.1/p.zip.sig"}))
      << "equal versions: the earlier one";
}

TEST(ReleaseList, ReleaseTags) {
  // A tag needs a lowercase v and two to four parts made of digits. Empty parts between dots are
  // let through, so v1..2 passes while v1 and a suffix like -beta do not.
  struct Case {
    const char* tag;
    std::optional<std::string> version;
  } cases[] = {{"v1.2.3", "1.2.3"}, {"v2.0", "2.0"},   {"v1..2", "1..2"},     {"v1.2.3.4", "1.2.3.4"}, {"v1", std::nullopt},
               {"v1.2.3.4.5", std::nullopt}, {"V1.2", std::nullopt}, {"1.2.3", std::nullopt}, {"v1.2.3-beta", std::nullopt}, {"v", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(macVersion(c.tag), c.version) << c.tag;
}

TEST(ReleaseList, TheHeadlineOfTheNotes) {
  // Eighty characters are over the limit, so 68 are kept and an ellipsis is added. Seventy is the
  // longest shown to stay whole.
  const std::string eighty(80, 'x');
  // The item must stand under the wanted heading: a ### heading or prose in between is passed
  // over, but the next ## heading ends the search. A leading bold phrase replaces the whole item,
  // and an empty one gives an empty string, not nullopt.
  struct Case {
    const char* name;
    std::optional<std::string> notes;
    std::optional<std::string> headline;
  } cases[] = {
      {"a bold phrase alone", "Intro\n## What's new\n\n- **Faster island** and more\n- Second", "Faster island"},
      {"long items are cut", "## What changed\r\n* " + eighty, std::string(68, 'x') + "\u2026"},
      {"seventy characters stay", "## WHAT'S NEW\n- " + std::string(70, 'y'), std::string(70, 'y')},
      {"single stars go", "  ## What's new  \n### Island\nprose\n- the *new* card", "the new card"},
      {"another heading first", "## What's new\nText\n## Fixes\n- one", std::nullopt},
      {"no such heading", "## Changes\n- one", std::nullopt},
      {"no notes", std::nullopt, std::nullopt},
      {"a dash alone is no item", "## What's new\n- \n", std::nullopt},
      {"an empty bold phrase", "## What's new\n- ****rest", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(headline(c.notes), c.headline) << c.name;
}

TEST(ReleaseList, HostsAnUpdateMayReach) {
  // Names are compared without regard to case and as whole labels, so a known name at the start or
  // end of a longer one is not enough. For githubusercontent.com a subdomain is accepted but the
  // bare domain is not.
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  } cases[] = {{"github.com", true},          {"API.GitHub.com", true},          {"objects.githubusercontent.com", true},
               {"githubusercontent.com", false}, {"github.com.evil.example", false}, {"evilgithub.com", false},
               {"127.0.0.1", false},           {"", false},                       {std::nullopt, false}};
  for (const Case& c : cases) EXPECT_EQ(allowedHost(c.host), c.allowed) << c.host.value_or("(none)");
  // The second argument adds one more host to the list; without it the same address is refused
  // above.
  EXPECT_TRUE(allowedHost("127.0.0.1", "127.0.0.1")) << "the host of the environment's own release server";
  // User name, port, path and case must all go before the host is compared.
  EXPECT_EQ(hostOf("https://User@Example.COM:8443/x?y"), "example.com");
  // An address without a scheme gives an empty host, which the table above refuses.
  EXPECT_EQ(hostOf("no scheme"), "");
  EXPECT_EQ(releasesURL("https://127.0.0.1:9"), "https://127.0.0.1:9/repos/" + std::string(releaseRepository()) + "/releases?per_page=20");
}

}  // namespace
}  // namespace pemma::MacUpdate
