/*
 * Checks how manifest text becomes a Manifest or a typed error, and the rules applied to its
 * values. parse_manifest combines the JSON reading, the required fields, the version format and
 * the host rule, while other tests call the host and version checks directly. Parsed versions are
 * then compared to pick the changes newer than the running one. A failure carries a kind and the
 * offending value, which text() turns into a message in the current language.
 */
#include <tarnwick_core/update/update.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tarnwick_core/lang/lang.hpp>

using namespace tarnwick_core::update;
using Kind = UpdateError::Kind;

namespace {

constexpr std::string_view HOST = "dl.example.test";

// version is inserted as raw JSON, so callers supply the quotes themselves and can also pass null
// or a number. extra lands after the last field and must begin with its own comma, which lets a
// test add a key or repeat one. The doubled braces are literal braces to fmt.
std::string manifest(std::string_view version = "\"1.2.3\"", std::string_view extra = "") {
  return fmt::format(
      R"({{"version": {}, "notes": "n", "zip_url": "https://dl.example.test/t.zip", "zip_sha256": "ab", "signature": "s"{}}})",
      version, extra);
}

}  // namespace

// The version is kept as written, with its "v". Unknown keys are ignored both at the top level and
// inside an entry of changes.
TEST(UpdateManifest, ReadsAWholeManifest) {
  auto m = parse_manifest(
      manifest("\"v1.2.3\"", R"(, "dmg_url": "https://dl.example.test/t.dmg", "unknown": [1], "changes": [
        {"version": "1.2.3", "items": ["a", "b"], "more": true}])"),
      HOST);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, "v1.2.3");
  EXPECT_EQ(m->dmg_url, "https://dl.example.test/t.dmg");
  ASSERT_EQ(m->changes.size(), 1u);
  EXPECT_EQ(m->changes[0], (ReleaseChanges{"1.2.3", {"a", "b"}}));
}

// The first row also has a malformed version, yet the missing notes is what gets reported:
// presence is checked before format. A null counts as missing, while a wrong type, a repeated key,
// trailing text or a change without items is a Json error.
TEST(UpdateManifest, Refusals) {
  struct Case {
    std::string text;
    Kind kind;
    std::string value;
  };
  const Case cases[] = {
      {R"({"version": "bad", "zip_url": "x"})", Kind::MissingField, "notes"},
      {manifest("null"), Kind::MissingField, "version"},
      {manifest("1"), Kind::Json, ""},
      {manifest("\"1.2\""), Kind::BadVersion, "1.2"},
      {manifest("\"1.2.3\"", R"(, "dmg_url": "https://other.test/t.dmg")"), Kind::BadUrl, "https://other.test/t.dmg"},
      {manifest("\"1.2.3\"", R"(, "version": "1.2.3")"), Kind::Json, ""},
      {manifest() + " x", Kind::Json, ""},
      {manifest("\"1.2.3\"", R"(, "changes": [{"version": "1.0.0"}])"), Kind::Json, ""},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text, HOST);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().kind, c.kind) << c.text << " -> " << m.error().text();
    // The value is compared only for the other kinds; the Json rows leave that column empty.
    if (c.kind != Kind::Json) {
      EXPECT_EQ(m.error().value, c.value) << c.text;
    }
  }
}

TEST(UpdateManifest, HostRule) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://dl.example.test/a/b.zip?x=1", true}, {"HTTPS://dl.example.test/a.zip", false},
      {"https://dl.example.test:443/a.zip", false},  {"https://dl.example.test?a", false},
      {"https://dl.example.test", false},            {"https://dl.example.test.evil/a", false},
      {"https://user@dl.example.test/a", false},     {"http://dl.example.test/a", false},
      {"https://DL.example.test/a", false},          {"https:/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(require_update_host(c.url, HOST).has_value(), c.ok) << c.url;
  // A host setting with a port (a test server) is compared byte for byte too.
  EXPECT_TRUE(require_update_host("https://127.0.0.1:8443/t.zip", "127.0.0.1:8443").has_value());
}

TEST(UpdateManifest, Versions) {
  EXPECT_EQ(parse_version("1.2.3").value(), (Version{1, 2, 3}));
  // One lower-case "v" and leading zeros are allowed. The last number is the largest 64-bit
  // unsigned value, and the list below holds the next one up, which must fail instead of wrapping
  // to 0.
  EXPECT_EQ(parse_version("v01.0.18446744073709551615").value(), (Version{1, 0, 18446744073709551615u}));
  for (const char* bad : {"V1.2.3", "1.2", "1.2.3.4", "1..3", "1.2.3-beta", "1.2.+3", "1.2.18446744073709551616",
                          "", "v", " 1.2.3", "vv1.2.3"}) {
    auto v = parse_version(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    // The error carries the complete input, not just the part that failed.
    EXPECT_EQ(v.error().value, bad);
  }
  // Parts compare as numbers; as text, "10" would sort before "9".
  EXPECT_LT(parse_version("0.1.9").value(), parse_version("0.1.10").value());
}

TEST(UpdateManifest, ChangesSinceTheRunningVersion) {
  Manifest m;
  // Measured against 1.2.3, the equal version is left out, "nope" is skipped as unreadable and
  // 2.0.0 has no items to show. The other two keep the manifest's order, so 1.3.0 stays ahead of
  // 1.2.10.
  m.changes = {{"1.2.3", {"old"}}, {"1.3.0", {"c"}}, {"1.2.10", {"b"}}, {"nope", {"x"}}, {"2.0.0", {}}};
  auto got = changes_since(m, "1.2.3");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->version, "1.3.0");
  EXPECT_EQ(got[1]->version, "1.2.10");
  // If the running version cannot be read, nothing can be called newer and the result is empty.
  EXPECT_TRUE(changes_since(m, "not a version").empty());
}

TEST(UpdateManifest, ErrorTexts) {
  UpdateError bad_version{Kind::BadVersion, "1.\"2", ""};
  UpdateError bad_url{Kind::BadUrl, "http://x", "dl.example.test"};
  UpdateError missing{Kind::MissingField, "notes", ""};
  EXPECT_EQ(bad_version.text(), "version \"1.\\\"2\" does not have the x.y.z format");
  EXPECT_EQ(bad_url.text(), "URL \"http://x\" is not https://dl.example.test/\u2026");
  EXPECT_EQ(missing.text(), "the manifest is missing the field notes");
  // The text is built when text() is called, so the same error objects answer in Spanish for as
  // long as this guard lives.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(bad_url.text(), "la URL \"http://x\" no es https://dl.example.test/\u2026");
  EXPECT_EQ(missing.text(), "al manifiesto le falta el campo notes");
}
