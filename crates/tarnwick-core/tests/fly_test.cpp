// The Fly.io client core: requests built, errors read, answers and flyctl
// output parsed, host keys picked out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <platform/lang.hpp>
#include <tarnwick_core/fly/fly.hpp>

namespace fly = tarnwick_core::fly;
using K = fly::RequestError::Kind;

namespace {

// Pins the message language for one test, since the expected texts are English. It must be a named
// local to last until the end of the scope; the destructor clears the override instead of putting
// back an earlier value.
struct English {
  English() { platform::lang::OVERRIDE = platform::lang::Lang::En; }
  ~English() { platform::lang::OVERRIDE.reset(); }
};

// Names are compared with exact case and the first match wins. An absent header and an empty one
// both give "".
std::string header(const fly::CurlRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

}  // namespace

TEST(FlyRequest, TokenIsTrimmedCheckedAndOnlyInTheHeader) {
  English en;
  // A value inherited from the environment would change the host in the URLs below.
  unsetenv("TARNWICK_FLY_HOST");
  // Trimming comes before the check for emptiness, so blanks alone count as no token, not as a bad
  // one.
  EXPECT_EQ(fly::current_token_request("   ").error().kind, K::NoToken);
  EXPECT_EQ(fly::current_token_request("").error().text(), "There is no Fly.io token. Add one in Settings \u2192 Cloud.");
  // Quotes, backslashes and control characters are refused, including U+0085, which takes two
  // bytes in UTF-8. The last literal is split because \x01 would otherwise take the following c as
  // another hex digit.
  for (std::string bad : {"ab\"cd", "ab\\cd", "ab\tcd", "ab\u0085cd", "ab\x01" "cd"})
    EXPECT_EQ(fly::current_token_request(bad).error().kind, K::BadToken) << bad;
  // Outer blanks and the newline go; the inner space and the comma belong to the token and stay.
  auto r = fly::current_token_request("  FlyV1 fm2_abc,def\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(header(*r, "Authorization"), "Bearer FlyV1 fm2_abc,def");
  EXPECT_EQ(r->url, "https://api.machines.dev/v1/tokens/current");
  EXPECT_EQ(r->method, fly::Method::Get);
  EXPECT_FALSE(r->body);
  // Without a body there is no Content-Type, so the authorization is the one header.
  EXPECT_EQ(r->headers.size(), 1u);
  EXPECT_EQ(r->url.find("fm2"), std::string::npos);
  // The override replaces host and port, while the scheme stays https.
  setenv("TARNWICK_FLY_HOST", "127.0.0.1:4443", 1);
  EXPECT_EQ(fly::current_token_request("t")->url, "https://127.0.0.1:4443/v1/tokens/current");
  unsetenv("TARNWICK_FLY_HOST");
  // This builder takes no token and therefore sends no headers.
  const auto regions = fly::regions_request();
  EXPECT_TRUE(regions.headers.empty());
  EXPECT_EQ(regions.url, "https://api.machines.dev/v1/platform/regions");
}

TEST(FlyRequest, IdentifierRules) {
  English en;
  struct Case { std::string app; bool ok; };
  // The length limit is tested on both sides: 63 characters pass and 64 do not. Hyphens are
  // allowed inside a name but not at either end.
  for (const Case& c : {Case{"", false}, {"-app", false}, {"app-", false}, {"App", false}, {std::string(64, 'a'), false},
                        {"a", true}, {std::string(63, 'a'), true}, {"tarnwick-0a1b2c", true}}) {
    EXPECT_EQ(bool(fly::app_path(c.app)), c.ok) << c.app;
  }
  EXPECT_EQ(*fly::machine_path("app", "m_1A"), "/apps/app/machines/m_1A");
  EXPECT_EQ(fly::machine_path("app", "m-1").error().kind, K::BadMachine);
  // Both arguments are wrong here; the result shows that the app is checked before the machine.
  EXPECT_EQ(fly::machine_path("Bad", "m-1").error().kind, K::BadApp);
  // The app name is invalid too, yet the address is what gets reported, so it is checked first.
  // The cases cover a leading zero, a missing part, stray blanks, a part above 255 and IPv6.
  for (std::string bad : {"01.2.3.4", "1.2.3", "1.2.3.4 ", "255.255.255.2555", "1.2.3.256", " 1.2.3.4", "::1"})
    EXPECT_EQ(fly::release_ip_request("t", "Bad", bad).error().kind, K::BadAddress) << bad;
  auto release = fly::release_ip_request("t", "app", "10.0.0.1");
  ASSERT_TRUE(release);
  EXPECT_TRUE(release->url.ends_with("/apps/app/ip_assignments/10.0.0.1"));
  EXPECT_EQ(release->method, fly::Method::Delete);
  EXPECT_EQ(fly::create_volume_request("t", "app", "ia-d").error().kind, K::BadRegion);
  EXPECT_EQ(fly::create_volume_request("t", "app", "IAD").error().kind, K::BadRegion);
  EXPECT_EQ(fly::create_volume_request("t", "app", "abcdefghi").error().kind, K::BadRegion);
  // The fields are region, image, volume id and minimum secrets version, as the machine body
  // further down shows.
  auto empty_volume = fly::create_machine_request("t", "app", {"iad", "img", "", 1});
  EXPECT_EQ(empty_volume.error().text(), "The Fly.io volume id \"\" is not valid.");
  // 0 and 61 lie just outside the range of 1 to 60, and the range is checked before the app name.
  EXPECT_EQ(fly::wait_started_request("t", "Bad", "m", 0).error().kind, K::BadWait);
  EXPECT_EQ(fly::wait_started_request("t", "Bad", "m", 61).error().text(), "The wait time 61 s is out of range (1 to 60).");
  EXPECT_EQ(fly::exec_request("t", "app", "m", {}, 20).error().kind, K::NoCommand);
  // For exec the order is the other way round: a bad app is reported before the empty command.
  EXPECT_EQ(fly::exec_request("t", "Bad", "m", {}, 20).error().kind, K::BadApp);
  // A builder's own checks come before the token's.
  EXPECT_EQ(fly::delete_app_request("", "Bad").error().kind, K::BadApp);
}

TEST(FlyRequest, BodiesKeepTheirMemberOrder) {
  auto app = fly::create_app_request("t", "tarnwick-0a0b0c", "my-org");
  // Bodies are compared as whole strings, so the member order and the absence of spaces are part
  // of the expectation.
  EXPECT_EQ(*app->body, R"({"name":"tarnwick-0a0b0c","org_slug":"my-org"})");
  EXPECT_EQ(header(*app, "Content-Type"), "application/json");
  auto volume = fly::create_volume_request("t", "a", "iad");
  EXPECT_EQ(*volume->body,
            R"({"name":"tarnwick_data","region":"iad","size_gb":10,"compute":{"cpu_kind":"shared","cpus":2,"memory_mb":4096}})");
  auto machine = fly::create_machine_request("t", "a", {"iad", "ghcr.io/o/tarnwick-cloud:1", "vol_1", 7});
  EXPECT_EQ(*machine->body,
            R"({"region":"iad","min_secrets_version":7,"config":{"image":"ghcr.io/o/tarnwick-cloud:1",)"
            R"("guest":{"cpu_kind":"shared","cpus":2,"memory_mb":4096},"mounts":[{"volume":"vol_1","path":"/data"}],)"
            R"("services":[{"protocol":"tcp","internal_port":22,"autostop":"off","autostart":false,)"
            R"("min_machines_running":0,"ports":[{"port":22}]}],"restart":{"policy":"always"}}})");
  // The key contains a quote and a backslash; the raw literal below shows each with the escape
  // that JSON needs.
  auto secret = fly::set_secret_request("t", "a", "TARNWICK_AUTHORIZED_KEY", "ssh-ed25519 A\"B\\C");
  EXPECT_EQ(*secret->body, R"({"values":{"TARNWICK_AUTHORIZED_KEY":"ssh-ed25519 A\"B\\C"}})");
  auto wait = fly::wait_started_request("t", "a", "m", 60);
  EXPECT_TRUE(wait->url.ends_with("/apps/a/machines/m/wait?state=started&timeout=60"));
  // The request's own limit is ten seconds above the wait asked of the server, 60 + 10 here and 20
  // + 10 for exec below, which leaves the server time to answer first.
  EXPECT_EQ(wait->timeout_secs, 70);
  auto exec = fly::exec_request("t", "a", "m", {"cat", "/data/ssh/ssh_host_ed25519_key.pub"}, 20);
  EXPECT_EQ(*exec->body, R"({"command":["cat","/data/ssh/ssh_host_ed25519_key.pub"],"timeout":20})");
  EXPECT_EQ(exec->timeout_secs, 30);
  EXPECT_TRUE(fly::delete_machine_request("t", "a", "m")->url.ends_with("/apps/a/machines/m?force=true"));
  EXPECT_FALSE(fly::stop_machine_request("t", "a", "m")->body);
  // Each number becomes two lowercase hex digits with a leading zero: 0, 0xab and 0x0f give
  // 00ab0f.
  EXPECT_EQ(fly::app_name(0, 0xab, 0x0f), "tarnwick-00ab0f");
}

TEST(FlyErrors, RefusalsAndRedaction) {
  English en;
  const std::string token = "FlyV1 fm2_lengthypart,short,another_long_one";
  EXPECT_EQ(fly::parse_error(401, R"({"error":"x"})", token).user_text(), "The Fly.io token is not valid.");
  // The special text needs both the 422 code and the name_taken status; the same body with 400
  // falls back to the general message.
  EXPECT_EQ(fly::parse_error(422, R"({"error":"taken","status":"name_taken"})", token).user_text(),
            "Fly.io already has an app with that name.");
  EXPECT_EQ(fly::parse_error(400, R"({"error":"taken","status":"name_taken"})", token).user_text(),
            "Fly.io rejected the request (HTTP 400): taken");
  // With an empty reason the sentence ends after the code, without a colon.
  EXPECT_EQ(fly::parse_error(403, R"({"error":""})", token).user_text(), "Fly.io rejected the request (HTTP 403).");
  const std::string page = "<html>" + std::string(2000, 'x') + "</html>";
  const auto long_page = fly::parse_error(500, "\n" + page + "\n", token);
  // Surrounding newlines are trimmed before the cut to 300 characters, so the message starts at
  // <html> and not at a line break.
  EXPECT_EQ(long_page.message, page.substr(0, 300));
  // The token, and each long part of it, never shows.
  const auto quoted = fly::parse_error(400, R"({"error":"bad FlyV1 fm2_lengthypart,short,another_long_one and fm2_lengthypart"})", token);
  // The full token collapses into one mark, commas included, and its long part is also replaced
  // where it stands alone.
  EXPECT_EQ(quoted.message, "bad [token] and [token]");
  // "short" is one of the token's comma-separated parts but stays, since masking such small parts
  // would damage ordinary words.
  EXPECT_EQ(fly::redact("a short b", token), "a short b");
  // A short token is still replaced as a whole; its piece "ab" alone is not.
  EXPECT_EQ(fly::redact("ab cd and ab", "ab cd"), "[token] and ab");
  // With no token there is nothing to search for, and the text comes back unchanged.
  EXPECT_EQ(fly::redact("keep", ""), "keep");
  // A body that is not one RawError object is its own message.
  EXPECT_EQ(fly::parse_error(502, R"({"error":1})", token).message, R"({"error":1})");
}

TEST(FlyAnswers, ReadersAndTheirReasons) {
  English en;
  // Unknown members are ignored, whereas a missing state is an error, as tested below.
  EXPECT_EQ(fly::parse_machine(R"({"id":"abc_1","state":"created","extra":1})")->first, "abc_1");
  EXPECT_EQ(fly::parse_machine(R"({"id":"a-b","state":"x"})").error(),
            "The Fly.io machine answer is not valid: The Fly.io machine id \"a-b\" is not valid.");
  // A machine id may have up to 64 characters; 65 are refused.
  EXPECT_TRUE(fly::parse_machine(R"({"id":")" + std::string(64, 'a') + R"(","state":"x"})"));
  EXPECT_FALSE(fly::parse_machine(R"({"id":")" + std::string(65, 'a') + R"(","state":"x"})"));
  EXPECT_TRUE(fly::parse_machine(R"({"id":"a"})").error().starts_with("The Fly.io machine answer is not valid: "));
  EXPECT_FALSE(fly::parse_volume_id(R"({"id":"vol-1"})"));
  EXPECT_EQ(*fly::parse_volume_id(R"({"id":"vol_1A"})"), "vol_1A");
  auto regions = fly::parse_regions(R"({"Regions":[{"code":"cdg","name":"Paris"},{"code":"ams","name":"Amsterdam","deprecated":false},
    {"code":"old","name":"Old","deprecated":true},{"code":"pay","name":"Paid","requires_paid_plan":true},
    {"code":"zz","name":"Zurich"},{"code":"aa","name":"amber"}],"HighlightedRegions":[]})");
  ASSERT_TRUE(regions);
  std::vector<std::string> codes;
  for (const auto& r : *regions) codes.push_back(r.code);
  // Deprecated and paid regions are dropped, and the rest is sorted by name, not code. The order
  // is by byte, so lowercase "amber" comes after "Zurich".
  EXPECT_EQ(codes, (std::vector<std::string>{"ams", "cdg", "zz", "aa"}));
  // A missing flag is accepted, but an explicit null is an error.
  EXPECT_FALSE(fly::parse_regions(R"({"Regions":[{"code":"a","name":"A","deprecated":null}]})"));
  // A list emptied by the filter is still a successful answer.
  EXPECT_TRUE(fly::parse_regions(R"({"Regions":[{"code":"a","name":"A","deprecated":true}]})")->empty());
  EXPECT_EQ(fly::parse_current_token(R"({"tokens":[]})").error(), "The Fly.io token answer is not valid: no token");
  auto token = fly::parse_current_token(R"({"tokens":[{"organization":"Mine","org_slug":"me","token_id":"t1","kind":"org"},
    {"organization":"Other name","org_slug":"me","token_id":"t2"}]})");
  // Two tokens of the same org_slug count as one organization, and the first supplies the name and
  // token id. Different slugs are refused below.
  EXPECT_EQ(*token, (fly::TokenInfo{"me", "Mine", "t1"}));
  EXPECT_EQ(fly::parse_current_token(R"({"tokens":[{"organization":"A","org_slug":"a","token_id":"1"},
    {"organization":"B","org_slug":"b","token_id":"2"}]})").error(),
            "The Fly.io token answer is not valid: more than one organization");
  EXPECT_EQ(fly::dotted(*fly::parse_ip(R"({"ip":"1.2.3.4","region":"global"})")), "1.2.3.4");
  for (std::string bad : {"01.2.3.4", "1.2.3", "1.2.3.4.5", "1.2.3.256", " 1.2.3.4", "2a09::1"})
    EXPECT_EQ(fly::parse_ip(R"({"ip":")" + bad + R"("})").error(), "The Fly.io IP address answer is not valid: not an IPv4 address");
  {
    // The language is switched by hand and set back to English in the same block, because the
    // guard acts only at the end of the test. The reason after the colon is not translated.
    platform::lang::OVERRIDE = platform::lang::Lang::Es;
    EXPECT_EQ(fly::parse_ip(R"({"ip":"x"})").error(), "La respuesta de Fly.io para IP address no es v\u00e1lida: not an IPv4 address");
    platform::lang::OVERRIDE = platform::lang::Lang::En;
  }
  // Anything but a true value counts as not started, including null and a missing member.
  for (std::string bad : {R"({"ok":false})", R"({"ok":null})", "{}"})
    EXPECT_EQ(fly::parse_wait(bad).error(), "The Fly.io wait answer is not valid: the machine did not start");
  EXPECT_TRUE(fly::parse_wait(R"({"ok":true})"));
  // Each member of the exec answer may be absent; an empty object gives the default output.
  EXPECT_EQ(*fly::parse_exec("{}"), fly::ExecOutput{});
  EXPECT_EQ(fly::parse_exec(R"({"stdout":"k\n","stderr":null,"exit_code":0})")->stdout_text, "k\n");
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold.
  EXPECT_FALSE(fly::parse_exec(R"({"exit_code":4294967296})"));
  EXPECT_EQ(*fly::parse_secrets_version(R"({"version":3})"), 3u);
  EXPECT_FALSE(fly::parse_secrets_version(R"({"version":-1})"));
  EXPECT_FALSE(fly::parse_secrets_version(R"({"version":1.5})"));
  // A second document after the first makes the whole answer invalid.
  EXPECT_FALSE(fly::parse_secrets_version(R"({"version":1}{"version":2})"));
}

TEST(FlyFlyctl, ArgumentsAndOutput) {
  English en;
  EXPECT_EQ(fly::flyctl_login_args(), (std::vector<std::string>{"auth", "login"}));
  EXPECT_EQ(fly::flyctl_orgs_args(), (std::vector<std::string>{"orgs", "list", "--json"}));
  // A trailing or doubled hyphen is fine in an organization slug, although app names may not end
  // in one.
  for (std::string ok : {"my-org", "a1-", "a--b"}) EXPECT_EQ(fly::flyctl_token_args(ok)->size(), 9u) << ok;
  // 8760h is 365 days of 24 hours.
  EXPECT_EQ(*fly::flyctl_token_args("me"),
            (std::vector<std::string>{"tokens", "create", "org", "-o", "me", "-x", "8760h", "-n", "tarnwick"}));
  for (std::string bad : {"", "-org", "Org", "my_org", "my.org", "my org"})
    EXPECT_EQ(fly::flyctl_token_args(bad).error().kind, K::BadOrganization) << bad;
  EXPECT_TRUE(fly::parse_flyctl_orgs("{}")->empty());
  auto orgs = fly::parse_flyctl_orgs(R"({"zeta":"Z","alpha":"A","zeta":"Later"})");
  // When a slug is repeated the last name wins, and the result is ordered by slug.
  EXPECT_EQ(*orgs, (std::vector<fly::FlyctlOrg>{{"alpha", "A"}, {"zeta", "Later"}}));
  for (std::string bad : {R"({"a":1})", R"({"a":null})", "[]", "not json"})
    EXPECT_TRUE(fly::parse_flyctl_orgs(bad).error().starts_with("The Fly.io organizations answer is not valid: ")) << bad;
  EXPECT_EQ(*fly::parse_flyctl_token("  FlyV1 fm2_abc,def \n"), "FlyV1 fm2_abc,def");
  // Two lines, a missing value, a quote, a backslash and empty output share one message, which
  // does not repeat the output and so cannot leak a token.
  for (std::string bad : {"FlyV1 a\nFlyV1 b", "FlyV1", "FlyV1 a\"b", "FlyV1 a\\b", ""})
    EXPECT_EQ(fly::parse_flyctl_token(bad).error(), "flyctl did not give one FlyV1 token line.") << bad;
}

TEST(FlyHostKey, OneEd25519Line) {
  English en;
  // The key type and the key are kept, and the trailing comment is dropped.
  EXPECT_EQ(*fly::host_key("ssh-ed25519 AAAAC3Nz+/= root@machine\n"), "ssh-ed25519 AAAAC3Nz+/=");
  // One final newline is accepted but a carriage return is not. The fields are separated by
  // exactly one space, and '-' and '.' are outside the base64 alphabet used for keys.
  for (std::string bad : {"ssh-ed25519 AAAA\r\n", "ssh-ed25519 A\nssh-ed25519 B\n", "ssh-rsa AAAA", "ecdsa-sha2-nistp256 AAAA",
                          "ssh-ed25519  AAAA", "ssh-ed25519", "ssh-ed25519 AA-A", "ssh-ed25519 AA.A"})
    EXPECT_EQ(fly::host_key(bad).error(), "The Fly.io host key answer is not valid: not one ssh-ed25519 line") << bad;
}
