/*
 * Exercises opening a session by two routes: run_open, which returns its result directly, and an
 * Opener, which accepts a request and hands the result back later through poll(). Both routes get
 * the same two injected functions, one reading the key and one opening, and the fakes here touch
 * neither a keychain nor tmux. The fakes write through pointers or references to locals of the
 * test body, so those locals are declared before the Opener and outlive it.
 */
#include <tarnwick_app/session/open.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/store/store.hpp>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tarnwick::open;
using namespace std::chrono_literals;
namespace core = tarnwick_core;

namespace {

// The first session alone is marked OpenRouter; the second keeps the default provider, so it
// stands for a session that needs no key.
core::store::Store store_with(const std::string& openrouter_id, const std::string& plain_id) {
  core::store::Store store;
  core::model::Session a;
  a.id = openrouter_id;
  a.provider = core::provider::Provider::OpenRouter;
  core::model::Session b;
  b.id = plain_id;
  store.state.sessions = {a, b};
  return store;
}

// Records the key each open saw and answers an attach command.
OpenFn recording_open(std::vector<std::optional<std::string>>* keys) {
  return [keys](const core::session::OpenInputs& inputs, const std::optional<std::string>& key) -> OpenResult {
    keys->push_back(key);
    return core::tmux::AttachCommand{"tmux", {"attach", "-t", inputs.session.id}};
  };
}

core::session::OpenInputs inputs_of(const core::store::Store& store, const std::string& id) {
  auto inputs = core::session::open_inputs(store, id);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value; a
  // failed lookup is recorded and the test goes on with empty inputs.
  EXPECT_TRUE(inputs.has_value()) << id;
  return inputs.value_or(core::session::OpenInputs{});
}

// Polls until `count` results arrived (or about a second passed).
std::vector<Opened> collect(Opener& opener, size_t count) {
  std::vector<Opened> done;
  // Results may come over several polls, so they add up here. On a timeout the list is shorter
  // than `count`, which is why callers check the size before indexing.
  for (int i = 0; i < 500 && done.size() < count; ++i) {
    for (auto& o : opener.poll()) done.push_back(std::move(o));
    if (done.size() < count) std::this_thread::sleep_for(2ms);
  }
  return done;
}

// The answer has three forms: a key, an empty optional for no stored key, and an error for a
// failed read.
KeyFn key_answer(std::expected<std::optional<std::string>, std::string> answer, int* reads) {
  return [answer, reads](const std::string& account) {
    EXPECT_EQ(account, "openrouter-api-key");
    ++*reads;
    return answer;
  };
}

}  // namespace

TEST(Opener, TheKeyIsReadOnlyForOpenRouterSessions) {
  auto store = store_with("or", "plain");
  std::vector<std::optional<std::string>> keys;
  int reads = 0;
  auto key = key_answer(std::optional<std::string>("sk-1"), &reads);
  EXPECT_TRUE(run_open(inputs_of(store, "or"), recording_open(&keys), key).has_value());
  EXPECT_TRUE(run_open(inputs_of(store, "plain"), recording_open(&keys), key).has_value());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"sk-1", std::nullopt}));
  // An unknown id reads no key and opens nothing: its result is SessionNotFound.
  Opener opener(recording_open(&keys), key);
  // The request is accepted even for an unknown id; the failure arrives through poll() like any
  // other result.
  EXPECT_EQ(opener.request(store, "unknown"), true);
  std::vector<Opened> done = collect(opener, 1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].session_id, "unknown");
  ASSERT_FALSE(done[0].result.has_value());
  EXPECT_EQ(done[0].result.error().kind, core::session::SessionErrorKind::SessionNotFound);
  EXPECT_FALSE(opener.in_flight("unknown"));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(keys.size(), 2u);
  // No stored key: opened without one.
  keys.clear();
  // An empty optional is a successful read, so the open still happens and sees nullopt.
  EXPECT_TRUE(run_open(inputs_of(store, "or"), recording_open(&keys), key_answer(std::optional<std::string>(), &reads)));
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(Opener, AKeychainFailureIsTheOpenFailure) {
  auto store = store_with("or", "plain");
  std::vector<std::optional<std::string>> keys;
  int reads = 0;
  const std::string refused = "Could not read the API key from the Keychain: the keyring is locked";
  auto result = run_open(inputs_of(store, "or"), recording_open(&keys), key_answer(std::unexpected(refused), &reads));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), refused);
  EXPECT_TRUE(keys.empty()) << "nothing is opened";
}

TEST(Opener, OneJobPerSessionAndResultsOverTheChannel) {
  std::atomic<bool> release{false};
  // Holds each job until `release` is set, so the first is certain to be running when the second
  // request for "a" comes.
  OpenFn slow = [&](const core::session::OpenInputs& inputs, const std::optional<std::string>&) -> OpenResult {
    while (!release) std::this_thread::sleep_for(1ms);
    return core::tmux::AttachCommand{"tmux", {inputs.session.id}};
  };
  int reads = 0;
  Opener opener(slow, key_answer(std::optional<std::string>(), &reads));
  // The store is a temporary that dies with this statement, so a job cannot lean on it once
  // request() has returned.
  EXPECT_EQ(opener.request(store_with("a", "b"), "a"), true);
  EXPECT_EQ(opener.request(store_with("a", "b"), "a"), false) << "already in flight";
  EXPECT_EQ(opener.request(store_with("a", "b"), "b"), true);
  EXPECT_TRUE(opener.poll().empty());
  // Must come before collect(), or both jobs would keep spinning until it gave up.
  release = true;
  std::vector<Opened> done = collect(opener, 2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(opener.in_flight("a"));
  EXPECT_FALSE(opener.in_flight("b"));
  EXPECT_EQ(opener.request(store_with("a", "b"), "a"), true);
  for (int i = 0; i < 500 && opener.in_flight("a"); ++i) {
    opener.poll();
    std::this_thread::sleep_for(2ms);
  }
}
