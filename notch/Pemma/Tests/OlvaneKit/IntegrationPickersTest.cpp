// The n8n and Vercel pickers: ticks where no choice means every name, the
// answers each service gives read into sorted names, the two n8n places
// tried in turn, and the status lines, over a scripted transport answering
// from another thread as the real one does.

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Settings/IntegrationPickers.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace pemma;

namespace {

// Checks the pure helpers behind the pickers first, then whole loads through PickerRig. A load
// looks up its keys, sends requests through the scripted transport, and is answered from another
// thread; the test thread runs the main queue in until() until the loading flag drops, and only
// then reads lists, status lines and sent requests. The rig's key table, answer table and status
// list are shared by the loads of one test, so steps build on earlier ones unless something is
// cleared between them.
TEST(IntegrationPickers, TicksWhereNoChoiceMeansEveryName) {
  const std::vector<std::string> items{"a", "b", "c"};
  std::set<std::string> filter;
  for (const auto& name : items) EXPECT_TRUE(pickerTicked(filter, name));
  // The empty filter stands for a, b and c, so it must be spelled out before b can be taken away,
  // leaving a and c.
  filter = pickerToggled(filter, items, "b", false);
  EXPECT_EQ(filter, (std::set<std::string>{"a", "c"})) << "unticking from every name keeps the others";
  EXPECT_FALSE(pickerTicked(filter, "b"));
  filter = pickerToggled(filter, items, "b", true);
  EXPECT_EQ(filter, (std::set<std::string>{"a", "b", "c"})) << "ticking all three keeps them named";
  // The result is the same empty set the test began with, so by the rule checked above every name
  // shows as ticked again.
  filter = pickerToggled({"a"}, items, "a", false);
  EXPECT_TRUE(filter.empty()) << "the last one unticked: an empty choice";
  // Three names remain of four, as many as are listed, so the choice falls back to empty. Ticking
  // b above also reached three names yet kept them, so this shortening belongs to unticking.
  filter = pickerToggled({"a", "b", "c", "gone"}, items, "gone", false);
  EXPECT_TRUE(filter.empty()) << "as many names as listed is every name";
}

TEST(IntegrationPickers, AnswersBecomeSortedNames) {
  // Sorting is by character code, so the capital in Api puts it before admin. Entries whose name
  // is missing or not a string are skipped without losing the others.
  EXPECT_EQ(vercelProjectNames(R"({"projects":[{"name":"web"},{"name":"Api"},{"id":"x"},{"name":7},{"name":"admin"}],
                                   "pagination":{"count":5}})"),
            (std::vector<std::string>{"Api", "admin", "web"}));
  // An error object, a page of HTML, an empty body and lists of the wrong shape all give an empty
  // list, so callers need no separate error path.
  for (const char* bad : {R"({"error":{"code":"forbidden","message":"Not authorized"}})", "<html>502</html>", "",
                          R"({"projects":{}})", R"({"projects":[1,2]})"})
    EXPECT_TRUE(vercelProjectNames(bad).empty()) << bad;

  EXPECT_EQ(n8nWorkflowNames(200, R"({"data":[{"name":"b"},{"name":"A"}],"nextCursor":"x"})"),
            (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(n8nWorkflowNames(200, R"([{"name":"z"},{"name":"a"}])"), (std::vector<std::string>{"a", "z"}));
  // An empty list and no value differ here: the empty list means this place answered and the
  // search stops, while no value, as for the 404 or the empty body below, lets the next place be
  // tried.
  EXPECT_EQ(n8nWorkflowNames(200, R"({"message":"hi"})"), std::vector<std::string>{}) << "a 200 ends the search";
  EXPECT_FALSE(n8nWorkflowNames(404, R"([{"name":"a"}])"));
  EXPECT_FALSE(n8nWorkflowNames(0, ""));
  EXPECT_FALSE(n8nWorkflowNames(200, ""));

  // All trailing slashes go, not just one, and the order of the two addresses is the order in
  // which they are tried.
  EXPECT_EQ(n8nCandidates("https://n8n.example.com///"),
            (std::vector<std::string>{"https://n8n.example.com/api/v1/workflows?limit=100",
                                      "https://n8n.example.com/rest/workflows?limit=100"}));
  EXPECT_EQ(n8nCandidates("http://127.0.0.1:5678")[0], "http://127.0.0.1:5678/api/v1/workflows?limit=100");
}

// A transport answering each URL from a table on a thread of its own.
struct Scripted {
  std::mutex lock;
  std::map<std::string, FeedAnswer> answers;
  std::vector<FeedRequest> sent;
  FeedTransport transport() {
    return [this](FeedRequest r, std::function<void(FeedAnswer)> done) {
      FeedAnswer a;
      {
        std::lock_guard g(lock);
        sent.push_back(r);
        // A URL missing from the table gets a default FeedAnswer, which the tests use as a failed
        // request.
        if (auto it = answers.find(r.url); it != answers.end()) a = it->second;
      }
      // The thread is detached and outlives this call, so it holds its own copies of the answer
      // and the callback.
      std::thread([a, done] { done(a); }).detach();
    };
  }
};

struct PickerRig : ::testing::Test {
  // The queue's clock stands still at zero, so nothing in these tests depends on time passing on
  // it.
  MainQueue queue{[] { return 0.0; }};
  Scripted server;
  std::map<std::string, std::string> keys;
  std::vector<std::string> status;
  // Declared after the queue, server and keys because its initializer uses them; members are built
  // in order of declaration and destroyed in reverse. Keys are looked up through the rig, so a
  // test can change them between loads.
  IntegrationPickers pickers{{&queue, server.transport(),
                              [this](const std::string& a) -> std::optional<std::string> {
                                if (auto it = keys.find(a); it != keys.end()) return it->second;
                                return std::nullopt;
                              },
                              "http://127.0.0.1:9"}};
  std::function<void(std::string)> say = [this](std::string s) { status.push_back(std::move(s)); };
  // Runs queued work on the test thread before each check, since nobody else drains this queue. It
  // gives up after 30 seconds and returns false, so callers assert on it.
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(PickerRig, VercelListsTheSavedAccountsProjects) {
  pickers.loadVercelProjects(say);
  // Without a token the load ends within the call: the message is there already, no flag is left
  // set and nothing was sent.
  EXPECT_EQ(status, std::vector<std::string>{"❌ Save Vercel token first."});
  EXPECT_FALSE(pickers.loadingVercel);
  EXPECT_TRUE(server.sent.empty());

  keys["vercel-token"] = "tok";
  server.answers["http://127.0.0.1:9/v9/projects?limit=100"] = {200, R"({"projects":[{"name":"web"},{"name":"api"}]})"};
  status.clear();
  pickers.loadVercelProjects(say);
  // The queue has not been run since the call, so the flag must still be set however quickly the
  // other thread answered.
  EXPECT_TRUE(pickers.loadingVercel);
  ASSERT_TRUE(until([&] { return !pickers.loadingVercel; }));
  EXPECT_EQ(pickers.vercelProjects, (std::vector<std::string>{"api", "web"}));
  EXPECT_TRUE(status.empty());
  ASSERT_EQ(server.sent.size(), 1u);
  EXPECT_EQ(server.sent[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}}));

  server.answers["http://127.0.0.1:9/v9/projects?limit=100"] = {401, R"({"error":{"code":"forbidden"}})"};
  pickers.loadVercelProjects(say);
  ASSERT_TRUE(until([&] { return !pickers.loadingVercel; }));
  EXPECT_TRUE(pickers.vercelProjects.empty()) << "an empty list replaces the earlier one";
  EXPECT_EQ(status, std::vector<std::string>{"❌ No Vercel projects found."});

  // Only a 200 answer lists projects, whatever another one's body holds.
  for (long code : {203L, 401L, 500L}) {
    // The body is a valid project list each time, so only the code can cause the refusal. 203 is
    // included because it is a success code that still is not 200.
    server.answers["http://127.0.0.1:9/v9/projects?limit=100"] = {code, R"({"projects":[{"name":"web"}]})"};
    status.clear();
    pickers.loadVercelProjects(say);
    ASSERT_TRUE(until([&] { return !pickers.loadingVercel; }));
    EXPECT_TRUE(pickers.vercelProjects.empty()) << code;
    EXPECT_EQ(status, std::vector<std::string>{"❌ No Vercel projects found."}) << code;
  }
}

// The n8n key goes over https, and over plain http only to this computer
// (a loopback host); elsewhere no request is made.
TEST_F(PickerRig, N8nSendsItsKeyOverPlainHttpOnlyToThisComputer) {
  struct Case {
    const char* url;
    bool sent;
  };
  // The transport takes plain http to a loopback host only: an address of
  // the local network is refused here, with the reason, before any request.
  const Case cases[] = {
      {"https://n8n.example.com", true},    {"https://203.0.113.7:5678", true}, {"http://127.0.0.1:5678", true},
      {"http://localhost:5678/", true},     {"http://[::1]:5678", true},        {"https://192.168.1.20:5678", true},
      {"http://10.1.2.3", false},           {"http://172.16.0.9:5678", false},  {"http://192.168.1.20:5678", false},
      {"http://n8n.local:5678", false},     {"http://[fd12:3456::1]:5678", false},
      {"http://n8n.example.com", false},    {"http://203.0.113.7:5678", false}, {"http://127.0.0.1.example.com", false},
      {"http://user@evil.example.com", false}, {"http://[2001:db8::1]:5678", false}, {"HTTP://n8n.example.com", false},
  };
  keys["n8n-api-key"] = "k";
  for (const Case& c : cases) {
    keys["n8n-url"] = c.url;
    server.sent.clear();
    status.clear();
    pickers.loadN8nWorkflows(say);
    ASSERT_TRUE(until([&] { return !pickers.loadingN8n; })) << c.url;
    // No answers are scripted, so even the permitted loads find no workflows; what counts is
    // whether a request went out. The exact reason is checked for the refused ones alone.
    EXPECT_EQ(!server.sent.empty(), c.sent) << c.url;
    if (!c.sent)
      EXPECT_EQ(status, std::vector<std::string>{"❌ The n8n API key goes only over https (plain http only to this computer)."})
          << c.url;
  }
}

TEST_F(PickerRig, N8nTriesItsApiThenItsOwnPath) {
  pickers.loadN8nWorkflows(say);
  keys["n8n-api-key"] = "k";
  // The second try has the key but no address and is refused like the first. Both messages are
  // expected because say appends.
  pickers.loadN8nWorkflows(say);
  EXPECT_EQ(status, (std::vector<std::string>{"❌ Save n8n URL and API key first.", "❌ Save n8n URL and API key first."}));
  EXPECT_TRUE(server.sent.empty());

  keys["n8n-url"] = "http://127.0.0.1:5678/";
  status.clear();
  // The saved address ends in a slash, yet the scripted URLs have a single one, so it must be
  // trimmed. The 404 sends the search on to the second place.
  server.answers["http://127.0.0.1:5678/api/v1/workflows?limit=100"] = {404, "Not found"};
  server.answers["http://127.0.0.1:5678/rest/workflows?limit=100"] = {200, R"([{"name":"b"},{"name":"Alerts"}])"};
  pickers.loadN8nWorkflows(say);
  ASSERT_TRUE(until([&] { return !pickers.loadingN8n; }));
  EXPECT_EQ(pickers.n8nWorkflows, (std::vector<std::string>{"Alerts", "b"}));
  // The first place's failure is not reported once the second has answered.
  EXPECT_TRUE(status.empty());
  ASSERT_EQ(server.sent.size(), 2u);
  EXPECT_EQ(server.sent[1].headers, (std::vector<std::pair<std::string, std::string>>{{"X-N8N-API-KEY", "k"}}));

  // Both places failing keeps the list and says so.
  server.answers.clear();
  pickers.loadN8nWorkflows(say);
  ASSERT_TRUE(until([&] { return !pickers.loadingN8n; }));
  // Unlike the Vercel list, which an empty result replaces, the earlier workflows stay.
  EXPECT_EQ(pickers.n8nWorkflows, (std::vector<std::string>{"Alerts", "b"}));
  EXPECT_EQ(status, std::vector<std::string>{"❌ No n8n workflows found."});
  // The log was not cleared: two requests from the load before and two from this one.
  EXPECT_EQ(server.sent.size(), 4u);

  // An address that is no web address ends the search at once.
  keys["n8n-url"] = "n8n.local";
  status.clear();
  pickers.loadN8nWorkflows(say);
  ASSERT_TRUE(until([&] { return !pickers.loadingN8n; }));
  // The address has no scheme, so the count stays at four: neither place was asked.
  EXPECT_EQ(server.sent.size(), 4u);
  EXPECT_EQ(status, std::vector<std::string>{"❌ No n8n workflows found."});
}

}  // namespace
