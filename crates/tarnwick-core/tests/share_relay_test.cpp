// The relay client's calls and answers, and the record of the user's links.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/share/links.hpp>
#include <tarnwick_core/share/relay.hpp>

#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace relay = tarnwick_core::share::relay;
namespace links = tarnwick_core::share::links;
using RK = relay::RelayErrorKind;
using session_test::read_file;
using session_test::TempDir;
using session_test::write_file;

relay::Answer answer(long status, std::string body) { return relay::Answer{status, std::move(body)}; }

// Runs a table of answers through data_of, which all the JSON answers share, and then checks where
// the parsers built for one call differ in what they need.
TEST(ShareRelay, AnswersAreReadByStatusAndEnvelope) {
  struct Case {
    long status;
    std::string body;
    std::optional<RK> error;  ///< none: success
    // The HTTP status the error must carry. It stays 0 for all kinds but Status.
    std::uint16_t code = 0;
  };
  const std::string not_found = R"({"success":false,"error":{"code":"not_found"}})";
  // An HTTP status has three digits, so 0, 20 and 2000 are malformed whatever the body says. A
  // known error code in the body counts for more than the status: not_found under 200 is still
  // NotFound. Codes are compared with their case, so RATE_LIMITED under 429 is only a Status
  // error, and a body that claims success does not rescue a 500.
  const std::vector<Case> cases = {
      {0, "{}", RK::Malformed},  // no HTTP answer at all
      {20, R"({"success":true})", RK::Malformed},
      {2000, R"({"success":true})", RK::Malformed},
      {200, R"({"success":true,"data":{"size":7,"expires_at":1}})", std::nullopt},
      {502, "<html><body>Bad Gateway</body></html>", RK::Status, 502},
      {200, "<html><body>Bad Gateway</body></html>", RK::Malformed},
      {204, "", RK::Malformed},
      {404, not_found, RK::NotFound},
      {200, not_found, RK::NotFound},
      {429, R"({"success":false,"error":{"code":"rate_limited"}})", RK::RateLimited},
      {429, R"({"success":false,"error":{"code":"RATE_LIMITED"}})", RK::Status, 429},
      {500, R"({"success":true})", RK::Status, 500},
      {200, R"({"success":false})", RK::Malformed},
      {200, R"({"success":true} trailing)", RK::Malformed},
  };
  for (const Case& c : cases) {
    auto data = relay::data_of(answer(c.status, c.body));
    // A successful result holds no error, so the loop moves on before the error is read.
    if (!c.error) {
      EXPECT_TRUE(data) << c.status << " " << c.body;
      continue;
    }
    ASSERT_FALSE(data) << c.status << " " << c.body;
    EXPECT_EQ(data.error().kind, *c.error) << c.status << " " << c.body;
    EXPECT_EQ(data.error().status, c.code) << c.status << " " << c.body;
  }
  auto meta = relay::parse_meta(answer(200, R"({"success":true,"data":{"size":7,"expires_at":1}})"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 7u);
  EXPECT_TRUE(relay::parse_done(answer(200, R"({"success":true})")));
  // The same body is enough for parse_done, but parse_meta also needs the data object.
  EXPECT_EQ(relay::parse_meta(answer(200, R"({"success":true})")).error().kind, RK::Malformed);
}

// Doubled braces are how fmt writes a literal brace. The id and token are inserted without JSON
// escaping, so callers must pass text that needs none.
std::string created_body(std::string_view id, std::string_view token, std::uint64_t part) {
  return fmt::format(R"({{"success":true,"data":{{"id":"{}","owner_token":"{}","part_size":{},"expires_at":99}}}})", id, token,
                     part);
}

TEST(ShareRelay, TheReservationIsCheckedAgainstTheLimits) {
  const std::string id = "AARBQzMONluMUJxQMD0THd", token = "tok_en-1";
  // Tells only whether the reservation is accepted. The size is that of the package to upload,
  // which together with the part size gives the number of parts.
  auto ok = [&](std::string_view i, std::string_view t, std::uint64_t part, std::uint64_t size) {
    return relay::parse_created(answer(200, created_body(i, t, part)), size).has_value();
  };
  // Part sizes from 5 MiB (5242880) to 64 MiB (67108864) are accepted, both ends included, and one
  // byte beyond either end is refused.
  EXPECT_TRUE(ok(id, token, 5242880, 1));
  EXPECT_TRUE(ok(id, token, 67108864, 1));
  EXPECT_FALSE(ok(id, token, 5242879, 1));
  EXPECT_FALSE(ok(id, token, 67108865, 1));
  // At most 10000 parts are allowed. 10000 * 5242880 = 52428800000 bytes just fits, and one more
  // byte would need part 10001. The ull suffix keeps the product from overflowing 32 bits.
  EXPECT_TRUE(ok(id, token, 5242880, 10000ull * 5242880));
  EXPECT_FALSE(ok(id, token, 5242880, 10000ull * 5242880 + 1));
  EXPECT_TRUE(ok(id, std::string(128, 'a'), 5242880, 1));
  // A token has 1 to 128 characters; "_" and "-" are accepted, "=" and "." are not.
  for (const std::string& bad : std::vector<std::string>{std::string(129, 'a'), "", "a=b", "a.b"})
    EXPECT_FALSE(ok(id, bad, 5242880, 1)) << bad;
  // An id has exactly 22 characters, so 21 and 23 fail, and "+" and "/" are refused even at the
  // right length.
  for (const std::string& bad : std::vector<std::string>{id.substr(1), id + "A", "AAECAwQFBgcICQoLDA0O+w", "AAECAwQFBgcICQoLDA0O/w"})
    EXPECT_FALSE(ok(bad, token, 5242880, 1)) << bad;
  // A stored package has at least one byte and at most 2 GiB: 2147483648 passes and 2147483649
  // does not.
  EXPECT_FALSE(relay::parse_meta(answer(200, R"({"success":true,"data":{"size":0,"expires_at":1}})")));
  EXPECT_FALSE(relay::parse_meta(answer(200, R"({"success":true,"data":{"size":2147483649,"expires_at":1}})")));
  EXPECT_TRUE(relay::parse_meta(answer(200, R"({"success":true,"data":{"size":2147483648,"expires_at":1}})")));
  // A download is judged by its status alone, so an empty body is fine here though data_of would
  // call it malformed. A redirect counts as an error.
  EXPECT_TRUE(relay::parse_download(answer(200, "")));
  EXPECT_EQ(relay::parse_download(answer(404, "")).error().kind, RK::NotFound);
  EXPECT_EQ(relay::parse_download(answer(302, "")).error().status, 302);
  EXPECT_EQ(relay::parse_download(answer(0, "")).error().kind, RK::Malformed);
}

TEST(ShareRelay, CallsCarryTheTokenOnlyAsACredentialAndRefuseBadInput) {
  // This variable can change the host, and the URLs below expect the default one.
  unsetenv("TARNWICK_SHARE_HOST");
  const std::string id = "AARBQzMONluMUJxQMD0THd", token = "secret-owner-token";
  auto complete = relay::complete_call(id, token);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->method, "POST");
  EXPECT_EQ(complete->url, "https://share.tarnwick.app/v1/shares/" + id + "/complete");
  EXPECT_EQ(complete->token, token);
  EXPECT_EQ(complete->timeout, std::chrono::seconds(30));
  auto part = relay::part_call(id, 3, token, "/tmp/part.bin");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->url, "https://share.tarnwick.app/v1/shares/" + id + "/parts/3");
  EXPECT_EQ(part->timeout, std::chrono::seconds(1800));
  // The token may stand only in the call's own token field, because URLs and headers are easily
  // copied into logs.
  for (const relay::Call& c : {*complete, *part, *relay::delete_call(id, token)}) {
    EXPECT_EQ(c.url.find(token), std::string::npos);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(value.find(token), std::string::npos);
  }
  EXPECT_EQ(relay::create_call(42).body, R"({"size":42})");
  // The time allowed grows with the size but does not fall below 1800 seconds. The figures fit
  // 65536 bytes per second: 209715200 / 65536 = 3200, while 104857600 / 65536 = 1600 is raised to
  // 1800.
  EXPECT_EQ(relay::download_call(id, "/tmp/s", 104857600)->timeout, std::chrono::seconds(1800));
  EXPECT_EQ(relay::download_call(id, "/tmp/s", 209715200)->timeout, std::chrono::seconds(3200));
  // The announced size is also the cap on what may be received.
  EXPECT_EQ(relay::download_call(id, "/tmp/s", 7)->max_filesize, 7u);
  EXPECT_FALSE(relay::part_call("short", 1, token, "/tmp/p"));
  EXPECT_FALSE(relay::delete_call(id, "bad token"));
  // The byte 0xff never occurs in valid UTF-8, so this path is refused.
  EXPECT_FALSE(relay::download_call(id, fs::path("/tmp/\xff"), 1));
  EXPECT_FALSE(relay::meta_call(id + "x"));
}

TEST(ShareRelay, PartsAreFullButTheLast) {
  using R = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Each pair is an offset and a length. 10485761 is 2 * 5242880 + 1, so a third part of one byte
  // starts at 10485760; the exact multiple in the next check must not end in an empty part.
  EXPECT_EQ(relay::part_ranges(10485761, 5242880), (R{{0, 5242880}, {5242880, 5242880}, {10485760, 1}}));
  EXPECT_EQ(relay::part_ranges(10485760, 5242880), (R{{0, 5242880}, {5242880, 5242880}}));
  EXPECT_TRUE(relay::part_ranges(0, 5242880).empty());
  // A part size of zero gives no parts instead of a division by zero or an endless loop.
  EXPECT_TRUE(relay::part_ranges(10, 0).empty());
}

TEST(ShareRelay, UsersReadTheirLanguageAndLogsTheTechnicalText) {
  // The guard lives until the test ends, so the text() checks below also run under Spanish and
  // still expect English.
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  EXPECT_EQ(relay::message(relay::RelayError{.kind = RK::NotFound}), "El enlace caducó, se borró o no existe.");
  const relay::RelayError refused{.kind = RK::Transport, .detail = "curl exit 7"};
  EXPECT_EQ(refused.text(), "transport: curl exit 7");
  const relay::RelayError status{.kind = RK::Status, .status = 502};
  EXPECT_EQ(status.text(), "server status 502");
}

links::LinkRow row(std::string id, std::int64_t expires) {
  return links::LinkRow{.id = std::move(id), .name = "n", .created_at = 1, .expires_at = expires, .owner_token = "tok"};
}

TEST(ShareLinks, TheRecordKeepsLiveRowsInOrderInAnOwnerOnlyFile) {
  TempDir tmp;
  const fs::path path = tmp.path / "state" / "links.json";
  EXPECT_EQ(links::path_beside(tmp.path / "state" / "state.json"), path);
  // A file that does not exist reads as an empty record and not as an error, so the first add can
  // start from it.
  EXPECT_TRUE(links::read_all(path)->empty());
  ASSERT_TRUE(links::add(path, row("a", 100), 10));
  ASSERT_TRUE(links::add(path, row("b", 100), 10));
  // An id already in the record is replaced where it stands, so "a" stays ahead of "b".
  auto replaced = links::add(path, links::LinkRow{.id = "a", .name = "again", .created_at = 2, .expires_at = 200, .owner_token = "t2"}, 10);
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->size(), 2u);
  EXPECT_EQ((*replaced)[0].name, "again");
  EXPECT_EQ((*replaced)[1].id, "b");
  // A row that has already expired is not written; one expiring now is dropped.
  EXPECT_EQ(links::add(path, row("c", 10), 10)->size(), 2u);
  // The last argument is the current time. A row must expire after it to be kept: 10 at time 10 is
  // dropped, 11 stays.
  EXPECT_EQ(links::live({row("x", 10), row("y", 11)}, 10), std::vector<links::LinkRow>{row("y", 11)});
  EXPECT_EQ(links::remove(path, "missing", 10)->size(), 2u);
  EXPECT_EQ(links::remove(path, "a", 10)->size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The rows hold owner tokens, so nobody but the owner may read the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path),
            "{\n  \"version\": 1,\n  \"links\": [\n    {\n      \"id\": \"b\",\n      \"name\": \"n\",\n      \"created_at\": 1,\n"
            "      \"expires_at\": 100,\n      \"owner_token\": \"tok\"\n    }\n  ]\n}");
  // Writing must not leave a temporary file next to the record.
  for (const auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path().filename(), "links.json");
  EXPECT_EQ(links::to_text({}), "{\n  \"version\": 1,\n  \"links\": []\n}");
}

TEST(ShareLinks, AnUnreadableRecordIsRefusedAndLeftAsItIs) {
  TempDir tmp;
  const fs::path path = tmp.path / "links.json";
  write_file(path, "");
  // An empty file is an error, unlike a missing one.
  EXPECT_EQ(links::read_all(path).error().text(), "links file: not valid at line 1 column 0");
  write_file(path, R"({"version": 2, "links": []})");
  EXPECT_EQ(links::read_all(path).error().text(), "links file: unknown version 2");
  // Adding reads the record first and stops at the unknown version, so a file in another format is
  // not overwritten.
  EXPECT_FALSE(links::add(path, row("a", 100), 1));
  EXPECT_EQ(read_file(path), R"({"version": 2, "links": []})");
  // The only row lacks its owner_token, and that makes the whole file invalid; the row is not
  // skipped.
  write_file(path, R"({"version": 1, "links": [{"id": "a", "name": "n", "created_at": 1, "expires_at": 5}]})");
  EXPECT_EQ(links::read_all(path).error().kind, links::LinksErrorKind::Invalid);
  // An extra key is read past and gone after the next change.
  write_file(path, R"({"version": 1, "extra": 0, "links": [{"id": "a", "name": "n", "created_at": 1, "expires_at": 50, "owner_token": "t", "x": 1}]})");
  ASSERT_EQ(links::read_all(path)->size(), 1u);
  // Removing an id that is not there still rewrites the file, and that rewrite is what drops the
  // extra keys. The row itself expires at 50, after the time 1 given here, and is kept.
  ASSERT_TRUE(links::remove(path, "none", 1));
  EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
  EXPECT_EQ(read_file(path).find("\"x\""), std::string::npos);
}

}  // namespace
