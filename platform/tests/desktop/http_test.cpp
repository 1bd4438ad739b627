// One HTTPS request against a local server that records what it got: the
// method, path, headers and body arrive as given, the status comes back, an
// HTTP error fails only when asked to, and what is refused before any
// connection (a plain http address) or cut short (a long answer) is an
// error that names the address and never a header's value. The answer's
// headers come back with it.

#include <platform/desktop/http.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "https_recorder.hpp"

namespace {

using platform::desktop::http::Request;
using platform::desktop::http::send;

TEST(Http, SendsWhatItIsGivenAndReturnsTheStatus) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  Request post;
  post.method = "POST";
  post.url = "https://" + server.host() + "/emails?x=1";
  post.headers = {{"Authorization", "Bearer secret-key-123"}, {"Content-Type", "text/plain"}};
  post.body = std::string("line one\nline two ") + std::string(100000, 'z');
  post.ca_file = server.cert().string();
  server.reply(201, "created");
  auto got = send(post);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, "created");
  // The answer's headers come back, names in lower case, values trimmed.
  const auto header = [&](const std::string& name) -> std::string {
    for (const auto& [key, value] : got->headers)
      if (key == name) return value;
    return "<absent>";
  };
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("content-length"), "7");
  auto seen = server.request(0);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find(R"("method": "POST")"), std::string::npos) << *seen;
  EXPECT_NE(seen->find(R"("path": "/emails?x=1")"), std::string::npos) << *seen;
  EXPECT_NE(seen->find(R"("authorization": "Bearer secret-key-123")"), std::string::npos) << *seen;
  EXPECT_NE(seen->find(R"("content-type": "text/plain")"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("line one\\nline two " + std::string(100000, 'z') + "\""), std::string::npos);

  // An error status is an answer unless the caller asks for a failure.
  server.reply(422, R"({"message":"bad sender"})");
  got = send(post);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 422);
  post.fail_on_http_error = true;
  got = send(post);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("curl " + post.url + " failed"), std::string::npos) << got.error();

  // A GET carries no body.
  Request get;
  get.url = "https://" + server.host() + "/latest.json";
  get.ca_file = server.cert().string();
  server.reply(200, "{\"version\":\"1\"}");
  got = send(get);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "{\"version\":\"1\"}");
  seen = server.request(3);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find(R"("method": "GET")"), std::string::npos);
}

TEST(Http, RefusesPlainHttpUntrustedPeersAndLongAnswers) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  struct Case {
    const char* what;
    std::string url;
    bool trusted;
    std::size_t limit;
  };
  server.reply(200, std::string(5000, 'a'));
  const Case cases[] = {
      {"plain http", "http://" + server.host() + "/emails", true, 1u << 20},
      {"no scheme it allows", "ftp://" + server.host() + "/emails", true, 1u << 20},
      {"a certificate nobody vouches for", "https://" + server.host() + "/emails", false, 1u << 20},
      {"an answer over the limit", "https://" + server.host() + "/emails", true, 1000},
  };
  for (const Case& c : cases) {
    Request post;
    post.method = "POST";
    post.url = c.url;
    post.headers = {{"Authorization", "Bearer secret-key-123"}};
    post.body = "{}";
    if (c.trusted) post.ca_file = server.cert().string();
    post.max_response = c.limit;
    auto got = send(post);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().find("curl " + c.url + " failed"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("secret-key-123"), std::string::npos) << c.what;
  }
  // Only the long answer's request reached the server: no other scheme was
  // tried and nothing was sent to the untrusted peer.
  EXPECT_TRUE(server.request(0));
  EXPECT_FALSE(server.request(1));
}

// PATCH and a PUT without a file send their body under their own method;
// a proxy named by the environment is passed by when the request says so.
TEST(Http, PatchAndPutCarryTheirBodyAndAProxyCanBeSkipped) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  server.reply(200, "{}");
  int n = 0;
  for (const char* method : {"PATCH", "PUT"}) {
    Request request;
    request.method = method;
    request.url = "https://" + server.host() + "/devices/d1/webhook";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"webhook_url":"http://127.0.0.1:47823/whatsapp"})";
    request.ca_file = server.cert().string();
    auto got = send(request);
    ASSERT_TRUE(got) << got.error();
    const auto seen = server.request(n++);
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find(std::string(R"("method": ")") + method + "\""), std::string::npos) << *seen;
    EXPECT_NE(seen->find(R"(webhook_url\":\"http://127.0.0.1:47823/whatsapp)"), std::string::npos) << *seen;
  }

  // A proxy on a closed port: the request fails through it, and reaches
  // the server past it.
  struct Env {
    const char* name;
    std::optional<std::string> was;
  };
  std::vector<Env> saved;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    ::unsetenv(name);
  }
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  Request get;
  get.url = "https://" + server.host() + "/devices";
  get.ca_file = server.cert().string();
  get.timeout = std::chrono::seconds(20);
  const auto proxied = send(get);
  get.no_proxy = true;
  const auto direct = send(get);
  for (const auto& env : saved) {
    if (env.was) ::setenv(env.name, env.was->c_str(), 1);
    else ::unsetenv(env.name);
  }
  EXPECT_FALSE(proxied);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status, 200);
}

}  // namespace

namespace {

TEST(Http, ConnectToKeepsTheAddressAndASessionKeepsNothingButItsConnections) {
  tw_test::HttpsRecorder server;
  ASSERT_TRUE(server.running());
  const std::string port = server.host().substr(server.host().find(':') + 1);
  platform::desktop::http::Session session;
  // Addressed to a port where nothing listens, taken to the server instead:
  // the Host header stays the address's.
  Request routed;
  routed.url = "https://127.0.0.1:1/v1/accounts/T1";
  routed.headers = {{"Authorization", "Bearer first-only"}};
  routed.ca_file = server.cert().string();
  routed.connect_to = {"::127.0.0.1:" + port};
  server.reply(200, "routed");
  auto got = session.transfer(routed);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, "routed");
  auto seen = server.request(0);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find(R"("host": "127.0.0.1:1")"), std::string::npos) << *seen;
  // Without the entry the same address is refused.
  Request direct = routed;
  direct.connect_to.clear();
  auto refused = session.transfer(direct);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 7);
  // The next request on the session carries only its own headers and body.
  Request plain;
  plain.url = "https://" + server.host() + "/next";
  plain.ca_file = server.cert().string();
  got = session.transfer(plain);
  ASSERT_TRUE(got) << got.error().text;
  seen = server.request(1);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find(R"("path": "/next")"), std::string::npos) << *seen;
  EXPECT_EQ(seen->find("first-only"), std::string::npos) << *seen;
  EXPECT_NE(seen->find(R"("method": "GET")"), std::string::npos) << *seen;
}

// The program's end stops what is under way: a transfer waiting on a server
// that never answers ends as cancelled at once, and a transfer asked for
// afterwards does not start. Run in a child, as the stop is for good; the
// child's exit code names the step that went wrong.
int stopEveryTransferInAChild() {
  namespace http = platform::desktop::http;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 10;
  Request silent;
  silent.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never";
  silent.timeout = std::chrono::seconds(120);
  std::promise<std::expected<http::Response, http::Failure>> ended;
  auto result = ended.get_future();
  std::thread waiting([&] { ended.set_value(http::transfer(silent)); });
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // the request is under way
  if (accepted < 0) return 11;
  if (!http::stop_all_transfers(std::chrono::seconds(30))) return 12;
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return 13;
  const auto stopped = result.get();
  waiting.join();
  if (stopped || !stopped.error().cancelled) return 14;
  const auto refused = http::transfer(silent);
  if (refused || !refused.error().cancelled) return 15;
  std::fprintf(stderr, "%s\n", refused.error().text.c_str());
  return 0;
}

TEST(HttpDeathTest, StoppingEveryTransferEndsTheOnesUnderWayAndRefusesNewOnes) {
  EXPECT_EXIT(std::_Exit(stopEveryTransferInAChild()), ::testing::ExitedWithCode(0), "the program is closing");
}

}  // namespace
