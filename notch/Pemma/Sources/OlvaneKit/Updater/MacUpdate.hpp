#pragma once
// The release check's pure rules: the release a GitHub release list offers
// (the newest one with Pemma's archive and its signature), how versions
// compare, the headline of release notes, the hosts an update may reach,
// and where the project's releases are published.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pemma::MacUpdate {

/// The archive a release carries Pemma in, and its detached signature.
inline constexpr std::string_view archiveName = "pemma-linux-x86_64.zip";
inline constexpr std::string_view signatureName = "pemma-linux-x86_64.zip.sig";

/// One installable release.
struct Release {
  std::string version;  ///< the tag without its "v"
  std::string tag;
  std::string zipURL;
  std::int64_t size = 0;  ///< the archive's listed size; 0 when not listed
  std::string pageURL;
  std::optional<std::string> headline;
  std::string signatureURL;
  bool operator==(const Release&) const = default;
};

/// The newest release of a release list that is neither a draft nor a
/// pre-release, has a release tag and both assets; none for a body that is
/// not such a list. Equal versions: the earlier in the list.
std::optional<Release> latest(std::string_view body);

/// True when `version` is newer than `than`: dotted numbers compared field
/// by field, a missing field counting as 0 ("1.4" equals "1.4.0"); text after
/// a field's digits is ignored; empty fields are dropped ("1..2" is "1.2").
bool isNewer(std::string_view version, std::string_view than);

/// The version of a release tag "v1.2", "v1.2.3" or "v1.2.3.4"; none else.
std::optional<std::string> macVersion(std::string_view tag);

/// The first item under the notes' first "## What…" heading, bold phrase
/// alone or cut to 70 characters; none when there is none.
std::optional<std::string> headline(const std::optional<std::string>& notes);

/// Whether an update may contact `host`: GitHub's web and API hosts, a
/// subdomain of its user-content domain, or `extraHost` (the test server
/// the environment names), letter case aside.
bool allowedHost(const std::optional<std::string>& host, std::string_view extraHost = {});

/// "<owner>/<repository>" of the releases (a build setting).
std::string_view releaseRepository();

/// The release list: `apiOrigin` (GitHub's API unless a test names its
/// own) + "/repos/<owner>/<repository>/releases?per_page=20".
std::string releasesURL(std::string_view apiOrigin = "https://api.github.com");

/// The host of an http(s) address ("" when it has none).
std::string hostOf(std::string_view url);

}  // namespace pemma::MacUpdate
