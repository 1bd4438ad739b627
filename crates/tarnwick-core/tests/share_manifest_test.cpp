// The share manifest's rules and texts, and the secret scan on real-looking
// secrets: keys and certificates made by openssl and ssh-keygen for the
// test, the documented example AWS key id, token shapes and the edge list.

#include <gtest/gtest.h>

#include <tarnwick_core/share/manifest.hpp>
#include <tarnwick_core/share/scan.hpp>

#include "session_fixture.hpp"

namespace {

namespace mf = tarnwick_core::share::manifest;
namespace scan = tarnwick_core::share::scan;
namespace fs = std::filesystem;
using MK = mf::ManifestErrorKind;
using scan::SecretKind;
using session_test::read_file;
using session_test::TempDir;
using session_test::write_file;

const std::string SHA(64, 'a');
const std::string C1(40, '1'), C2(40, '2'), C3(40, '3');

std::string manifest_json(std::string git, std::string entries, std::string extra_top = "") {
  return R"({"format_version": 1, "session_name": "S", "agent": "ClaudeCode", "created_at": "c", "exported_at": "e", "git": )" +
         git + R"(, "entries": )" + entries + extra_top + "}";
}
std::string git_json(std::string branch = "feature/x", std::string ref = "refs/tarnwick/share/ab-C1") {
  return R"({"remote_url": null, "branch": ")" + branch + R"(", "base_sha": ")" + C1 + R"(", "head_sha": ")" + C2 +
         R"(", "snapshot_sha": ")" + C3 + R"(", "bundle_ref": ")" + ref + R"("})";
}
std::string entry(std::string name, std::string sha = SHA) {
  return R"({"name": ")" + name + R"(", "sha256": ")" + sha + R"(", "size": 3})";
}

TEST(ShareManifest, TheRulesAreCheckedInTheirOrder) {
  struct Case {
    std::string name;
    std::string json;
    std::optional<MK> error;
  };
  const std::string ctx = "[" + entry("context.md") + "]";
  const std::string both = "[" + entry("context.md") + ", " + entry("code.bundle") + "]";
  const std::vector<Case> cases = {
      {"conversation only", manifest_json("null", ctx), std::nullopt},
      {"conversation only, no git key",
       R"({"format_version": 1, "session_name": "S", "agent": "Codex", "created_at": "c", "exported_at": "e", "entries": )" + ctx + "}",
       std::nullopt},
      {"with code", manifest_json(git_json(), both), std::nullopt},
      {"empty entries", manifest_json(git_json(), "[]"), MK::MissingContext},
      {"version first", R"({"format_version": 2, "session_name": "S", "agent": "ClaudeCode", "created_at": "c", "exported_at": "e", "entries": [)" +
                            entry("x") + "]}",
       MK::UnsupportedVersion},
      {"agent", R"({"format_version": 1, "session_name": "S", "agent": "Shell", "created_at": "c", "exported_at": "e", "entries": )" + ctx + "}",
       MK::UnsupportedAgent},
      {"unknown agent name", R"({"format_version": 1, "session_name": "S", "agent": "Nope", "created_at": "c", "exported_at": "e", "entries": )" + ctx + "}",
       MK::Json},
      {"extra top key", manifest_json("null", ctx, R"(, "x": 1)"), MK::Json},
      {"extra git key", manifest_json(git_json().substr(0, git_json().size() - 1) + R"(, "x": 1})", both), MK::Json},
      {"extra entry key", manifest_json("null", R"([{"name": "context.md", "sha256": ")" + SHA + R"(", "size": 3, "x": 1}])"), MK::Json},
      {"duplicate key", manifest_json("null", ctx, R"(, "entries": [])"), MK::Json},
      {"trailing text", manifest_json("null", ctx) + " x", MK::Json},
      {"upper-case digest", manifest_json("null", "[" + entry("context.md", std::string(64, 'A')) + "]"), MK::InvalidSha256},
      {"short digest", manifest_json("null", "[" + entry("context.md", std::string(63, 'a')) + "]"), MK::InvalidSha256},
      {"unknown entry", manifest_json("null", "[" + entry("run.sh") + "]"), MK::UnknownEntry},
      {"listed twice", manifest_json("null", "[" + entry("context.md") + ", " + entry("context.md") + "]"), MK::DuplicateEntry},
      {"bundle without git", manifest_json("null", both), MK::CodeBundleWithoutGit},
      {"git without bundle", manifest_json(git_json(), ctx), MK::GitWithoutCodeBundle},
      {"empty share id", manifest_json(git_json("b", "refs/tarnwick/share/"), both), MK::InvalidBundleRef},
      {"underscore in id", manifest_json(git_json("b", "refs/tarnwick/share/a_b"), both), MK::InvalidBundleRef},
      {"slash in id", manifest_json(git_json("b", "refs/tarnwick/share/a/b"), both), MK::InvalidBundleRef},
      {"empty branch", manifest_json(git_json(""), both), MK::InvalidBranch},
      {"hyphen branch", manifest_json(git_json("-x"), both), MK::InvalidBranch},
      {"dots branch", manifest_json(git_json("a..b"), both), MK::InvalidBranch},
      {"tab branch", manifest_json(git_json("a\\tb"), both), MK::InvalidBranch},
      {"non-ASCII branch", manifest_json(git_json("feature/ñandú"), both), std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = mf::Manifest::parse(c.json);
    if (!c.error) {
      EXPECT_TRUE(m) << c.name << ": " << (m ? "" : m.error().text());
      continue;
    }
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().kind, *c.error) << c.name << ": " << m.error().text();
  }
  EXPECT_EQ(mf::Manifest::parse(manifest_json(git_json(), "[]")).error().text(), "the package manifest does not list context.md");
}

TEST(ShareManifest, WrittenManifestsReadBackAndBlankNamesAreRefused) {
  auto m = mf::Manifest::parse(manifest_json(git_json(), "[" + entry("context.md") + ", " + entry("code.bundle") + "]"));
  ASSERT_TRUE(m);
  m->session_name = "  keeps its blanks";
  m->git->remote_url = "git@example.com:a/b.git";
  auto text = m->to_json();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("}\n"));
  EXPECT_NE(text->find("\n  \"format_version\": 1,\n"), std::string::npos);
  EXPECT_EQ(mf::Manifest::parse(*text), *m);
  m->session_name = "   ";
  EXPECT_EQ(m->to_json().error().text(), "the package session name is empty");
}

TEST(ShareManifest, MembersAreCheckedBySizeFirstThenDigest) {
  TempDir tmp;
  write_file(tmp.path / "empty", "");
  auto empty = mf::hash_file(tmp.path / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->second, 0u);
  write_file(tmp.path / "ctx", "abc");
  mf::Manifest m;
  m.entries = {{"context.md", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3}};
  EXPECT_TRUE(m.verify_entry("context.md", tmp.path / "ctx"));
  write_file(tmp.path / "ctx", "abcd");
  EXPECT_EQ(m.verify_entry("context.md", tmp.path / "ctx").error().text(), "entry \"context.md\" has 4 bytes, the manifest says 3");
  write_file(tmp.path / "ctx", "abd");
  EXPECT_EQ(m.verify_entry("context.md", tmp.path / "ctx").error().text(),
            "entry \"context.md\" has SHA-256 " + mf::hash_file(tmp.path / "ctx")->first +
                ", the manifest says ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(m.verify_entry("code.bundle", tmp.path / "ctx").error().kind, MK::MissingEntry);
}

std::vector<SecretKind> kinds(std::string_view text) { return scan::kinds_of(scan::scan_text(text)); }

std::string run_tool(std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  EXPECT_TRUE(r && r->ok()) << c.argv[0] << ": " << (r ? r->err : r.error().text());
  return r ? r->out : std::string();
}

TEST(ShareScan, RealKeysAreFoundAndPublicMaterialIsNot) {
  TempDir tmp;
  run_tool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", (tmp.path / "rsa.pem").string()});
  run_tool({"openssl", "genpkey", "-algorithm", "ED25519", "-out", (tmp.path / "ed.pem").string()});
  run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (tmp.path / "id").string()});
  run_tool({"openssl", "req", "-x509", "-key", (tmp.path / "ed.pem").string(), "-subj", "/CN=x", "-days", "1", "-out",
            (tmp.path / "cert.pem").string()});
  for (const char* file : {"rsa.pem", "ed.pem", "id"}) {
    const std::string text = "here it is:\n" + read_file(tmp.path / file) + "thanks";
    const auto found = scan::scan_text(text);
    ASSERT_EQ(found.size(), 1u) << file;
    EXPECT_EQ(found[0].kind, SecretKind::PrivateKey) << file;
    EXPECT_EQ(text.substr(found[0].start, 10), "-----BEGIN");
    EXPECT_TRUE(text.substr(0, found[0].end).ends_with("PRIVATE KEY-----")) << file;
  }
  EXPECT_TRUE(kinds(read_file(tmp.path / "cert.pem")).empty());
  EXPECT_TRUE(kinds(read_file(tmp.path / "id.pub")).empty());
  // Without its end line the block runs to the end of the text.
  const std::string cut = read_file(tmp.path / "rsa.pem").substr(0, 200);
  EXPECT_EQ(scan::scan_text(cut).at(0).end, cut.size());
}

TEST(ShareScan, TheRulesAndTheirEdges) {
  struct Case {
    std::string text;
    std::vector<SecretKind> want;
  };
  const std::string gh = "ghp_" + std::string(36, 'a');
  const std::vector<Case> cases = {
      {"", {}},
      {"nothing here at all", {}},
      {"id AKIAIOSFODNN7EXAMPLE end", {SecretKind::AwsAccessKey}},
      {"AKIAIOSFODNN7EXAMPLEx", {SecretKind::AwsAccessKey}},
      {"AKIAIOSFODNN7EXAMPLEA", {}},  // 17 after the prefix
      {"AKIAIOSFODNN7EXAMPL", {}},    // 15
      {"xAKIAIOSFODNN7EXAMPLE", {}},  // not at a word boundary
      {"\xc3\xa9" "AKIAIOSFODNN7EXAMPLE", {SecretKind::AwsAccessKey}},
      {gh, {SecretKind::GitHubToken}},
      {"_" + gh, {}},
      {"github_pat_" + std::string(40, 'B'), {SecretKind::GitHubToken}},
      {"sk-ant-api03-" + std::string(30, 'x'), {SecretKind::AnthropicKey}},
      {"sk-proj-" + std::string(30, 'x'), {SecretKind::OpenAiKey}},
      {"xoxb-1234567890-abc", {SecretKind::SlackToken}},
      {"sk_live_" + std::string(24, '9'), {SecretKind::StripeKey}},
      {"0x" + std::string(64, 'f'), {SecretKind::HexPrivateKey}},
      {"0x" + std::string(63, 'f'), {}},
      {"0x" + std::string(65, 'f'), {}},
      {"0X" + std::string(64, 'f'), {}},
      {"Authorization: BeArEr " + std::string(20, 't'), {SecretKind::BearerToken}},
      {"Authorization: Bearer " + std::string(19, 't'), {}},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlMTIz", {SecretKind::Jwt}},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiO.c2lnbmF0dXJlMTIz", {}},
      {"API_KEY=abcdefgh", {SecretKind::SecretVariable}},
      {"API_KEY=abcdefg", {}},
      {"password: \"hunter22\"", {SecretKind::SecretVariable}},
      {"password = hunter22", {}},
      {"TOKEN=$HOME_TOKEN_VALUE", {}},
      {"TOKEN=<your token here>", {}},
      {"TOKEN={{secret_token}}", {}},
      {"TOKEN=xxxxxxxx", {}},
      {"TOKEN=********", {}},
      {"TOKEN=your_token_here", {}},
      {"TOKEN=ChangeMe", {}},
      {"secret='abc def gh\nnext", {SecretKind::SecretVariable}},
      {"GITHUB_TOKEN=" + gh, {SecretKind::SecretVariable}},
      {"BEARER " + std::string(20, 't'), {SecretKind::BearerToken}},
      {"a turn that ends in sk", {}},
      {"ends in a cut prefix xox", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.text), c.want) << c.text;
  // An assignment holding a token is one match from the name; prefixes at one byte keep the longer.
  EXPECT_EQ(scan::scan_text("GITHUB_TOKEN=" + gh).size(), 1u);
  const auto anthropic = scan::scan_text("sk-ant-" + std::string(25, 'k'));
  ASSERT_EQ(anthropic.size(), 1u);
  EXPECT_EQ(anthropic[0].kind, SecretKind::AnthropicKey);
  // A prefix inside a match's run starts no match of its own.
  EXPECT_EQ(scan::scan_text("AKIAAKIAIOSFODNN7EXA").size(), 1u);
  const auto bearer = scan::scan_text("x Bearer " + std::string(20, 't'));
  ASSERT_EQ(bearer.size(), 1u);
  EXPECT_EQ(bearer[0].start, 2u);
  // A turn with two AWS keys and a token lists each kind once, in the kinds' order.
  const std::vector<tarnwick_core::handoff::Turn> turns = {
      {tarnwick_core::handoff::Role::User, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlMTIz AKIAIOSFODNN7EXAMPLE ASIAIOSFODNN7EXAMPLE"},
      {tarnwick_core::handoff::Role::Agent, "fine"}};
  const auto pairs = scan::scan_turns(turns);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, 0u);
  EXPECT_EQ(kinds(turns[0].text), (std::vector<SecretKind>{SecretKind::AwsAccessKey, SecretKind::Jwt}));
}

TEST(ShareScan, AMegabyteTurnIsScannedWhole) {
  std::string text;
  while (text.size() < (1 << 20)) text += "plain words and sk-almost 0x12 eyJ.x bearer short AKIA ";
  text += "AKIAIOSFODNN7EXAMPLE";
  const auto found = scan::scan_text(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].end, text.size());
}

}  // namespace
