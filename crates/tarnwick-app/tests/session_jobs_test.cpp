/*
 * Checks that session jobs read the API key only when OpenRouter is the provider, and how a failed
 * read ends them. Each test passes a KeyReader in place of the real keychain and waits for the
 * job's result.
 */
#include <tarnwick_app/session/session_jobs.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace tarnwick::session_jobs;
using tarnwick_core::session::SessionErrorKind;

// Polls until the job ends, with no time limit. The outer expected tells whether the job itself
// ran; the session's own error stays inside the returned value.
template <typename T>
T wait(const platform::window::task::Task<T>& job) {
  for (;;) {
    if (auto polled = job.poll()) {
      EXPECT_TRUE(*polled);
      return std::move(**polled);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

KeyReader failing() {
  return [] { return std::expected<std::optional<std::string>, std::string>(std::unexpected("keyring locked")); };
}

// The project does not exist either, so getting KeyStore shows that the key is read before the
// project is looked up.
TEST(SessionJobs, KeychainFailureEndsEachJobWithKeyStore) {
  tarnwick_core::session::CreateParams params;
  params.project_id = "missing";
  params.provider = tarnwick_core::provider::Provider::OpenRouter;
  auto created = run_new_session({}, {}, params, failing());
  ASSERT_TRUE(created);
  auto r = wait(*created);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionErrorKind::KeyStore);
  EXPECT_EQ(r.error().text(), "keyring locked");
  auto resumed = start_resume({}, {}, params, "c1", failing());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(wait(*resumed).error().kind, SessionErrorKind::KeyStore);
}

TEST(SessionJobs, NoKeyIsReadWithoutOpenRouter) {
  // Captured by reference, so it must outlive both jobs; each is waited for before the final
  // check.
  bool asked = false;
  KeyReader reader = [&asked] {
    asked = true;
    return std::expected<std::optional<std::string>, std::string>(std::nullopt);
  };
  tarnwick_core::session::CreateParams params;
  params.project_id = "missing";
  auto created = run_new_session({}, {}, params, reader);
  ASSERT_TRUE(created);
  EXPECT_EQ(wait(*created).error().kind, SessionErrorKind::ProjectNotFound);
  tarnwick_core::session::SwitchRequest sw;
  sw.session_id = "nope";
  auto switched = start_switch({}, {}, sw, reader);
  ASSERT_TRUE(switched);
  EXPECT_EQ(wait(*switched).error().kind, SessionErrorKind::SessionNotFound);
  EXPECT_FALSE(asked);
}

}  // namespace
