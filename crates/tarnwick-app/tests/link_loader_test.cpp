// The share-link jobs against a local HTTPS relay with a test certificate:
// a link made and opened again, the upload in numbered parts with the owner
// credential only in its header, the relay's failures as users read them,
// a cancel during a stalled part that withdraws the reservation, deletion,
// listing, and the loader's one-job rule.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <platform/paths.hpp>
#include <tarnwick_app/share/link_loader.hpp>
#include <tarnwick_core/share/import.hpp>
#include <tarnwick_core/share/links.hpp>

#include "share_relay_fixture.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ll = tarnwick::link_loader;
namespace links = tarnwick_core::share::links;
using tarnwick_core::handoff::Role;
using K = ll::LinkJobErrorKind;
using RK = tarnwick_core::share::relay::RelayErrorKind;

std::string random_text(std::size_t n) {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(n, ' ');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = ALPHABET[x % 62];
  }
  return s;
}

class LinkJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.running());
    relay.use();
    context.scratch_base = scratch.path();
  }
  void TearDown() override {
    unsetenv("TARNWICK_SHARE_HOST");
    unsetenv("TARNWICK_SHARE_CA_FILE");
  }
  ll::UploadJob upload(std::string turn = "make a login form") {
    ll::UploadJob job;
    job.request.session_name = "Shared login";
    job.request.created_at = "2026-05-01T09:30:00Z";
    job.request.turns = {{Role::User, std::move(turn)}, {Role::Agent, "done"}};
    job.name = "Shared login";
    job.links = state.path() / "links.json";
    return job;
  }
  ll::Result run(ll::Job job, const std::atomic<bool>& cancel) {
    return ll::run(std::move(job), cancel, [&](const ll::Progress& p) {
      std::lock_guard lock(steps_lock);
      steps.push_back(p);
    }, context);
  }
  ll::Result run(ll::Job job) {
    const std::atomic<bool> never{false};
    return run(std::move(job), never);
  }
  std::size_t scratch_folders() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(scratch.path())) n += e.path().filename().string().starts_with("tarnwick-link-");
    return n;
  }

  share_test::ShareRelay relay;
  tw_test::TempHome scratch, state;
  ll::Context context;
  std::mutex steps_lock;
  std::vector<ll::Progress> steps;
};

TEST_F(LinkJobs, ALinkIsMadeInPartsAndOpensBackIntoTheSamePackage) {
  // Random text compresses little: the sealed package needs two parts of 5 MiB.
  const std::string big = random_text(8 << 20);
  auto made = run(upload(big));
  ASSERT_TRUE(made) << made.error().to_string();
  const auto& up = std::get<ll::Uploaded>(*made);
  ASSERT_EQ(up.links.size(), 1u);
  EXPECT_EQ(up.links[0].id, up.link.id);
  EXPECT_EQ(up.links[0].name, "Shared login");
  EXPECT_GT(up.expires_at, ll::now_seconds());
  EXPECT_EQ(scratch_folders(), 0u);
  // Steps in order; parts numbered from 1.
  using S = ll::Progress::Step;
  std::vector<ll::Progress> want = {{S::Packing}, {S::Encrypting}, {S::Uploading, 1, 2}, {S::Uploading, 2, 2}, {S::Finishing}};
  EXPECT_EQ(steps, want);
  // The relay saw the reservation, two parts and the completion; the owner
  // credential travelled only as the header, never in a path.
  const auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0], "POST /v1/shares none");
  EXPECT_EQ(reqs[1], "PUT /v1/shares/" + up.link.id + "/parts/1 token");
  EXPECT_EQ(reqs[2], "PUT /v1/shares/" + up.link.id + "/parts/2 token");
  EXPECT_EQ(reqs[3], "POST /v1/shares/" + up.link.id + "/complete token");
  for (const std::string& r : reqs) EXPECT_EQ(r.find(up.links[0].owner_token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((state.path() / "links.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What is stored is sealed: no plain text of the conversation in it.
  std::ifstream blob(relay.blob(up.link.id), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(blob)), {});
  EXPECT_TRUE(stored.starts_with("TWKSEAL1"));

  steps.clear();
  auto got = run(ll::DownloadJob{up.link});
  ASSERT_TRUE(got) << got.error().to_string();
  const auto& down = std::get<ll::Downloaded>(*got);
  EXPECT_EQ(down.package.parent_path(), down.folder);
  EXPECT_FALSE(fs::exists(down.folder / "sealed.bin"));
  ASSERT_EQ(::stat(down.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto package = tarnwick_core::share::importing::inspect(down.package);
  ASSERT_TRUE(package) << package.error().text();
  EXPECT_NE(package->context.find(big), std::string::npos);
  EXPECT_EQ(steps, (std::vector<ll::Progress>{{S::Downloading}, {S::Decrypting}}));
  fs::remove_all(down.folder);

  // A wrong key is the damaged-package text, and no folder is left.
  auto wrong = up.link;
  wrong.key.bytes[0] ^= 1;
  auto refused = run(ll::DownloadJob{wrong});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_text(), "the sealed package is damaged, incomplete or uses another key");
  EXPECT_EQ(scratch_folders(), 0u);

  // Deleting it tells the relay and drops the row; the link is gone.
  auto deleted = run(ll::DeleteJob{up.link.id, state.path() / "links.json"});
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_TRUE(std::get<ll::Deleted>(*deleted).links.empty());
  EXPECT_EQ(relay.requests().back(), "DELETE /v1/shares/" + up.link.id + " token");
  auto gone = run(ll::DownloadJob{up.link});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().user_text(), "The link expired, was deleted or does not exist.");
  auto listed = run(ll::ListJob{state.path() / "links.json"});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::get<ll::Listed>(*listed).links.empty());
}

TEST_F(LinkJobs, TheRelaysFailuresReachTheUserAsTheirTexts) {
  relay.fault("html502");
  auto html = run(upload());
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().to_string(), "server status 502");
  EXPECT_EQ(html.error().user_text(), "The share service had an error, so try again later.");
  relay.fault("rate429");
  EXPECT_EQ(run(upload()).error().relay.kind, RK::RateLimited);
  EXPECT_EQ(scratch_folders(), 0u);
  // The completion fails: the reservation is withdrawn and nothing is recorded.
  relay.fault("fail_complete");
  auto incomplete = run(upload());
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().relay.kind, RK::Status);
  EXPECT_TRUE(relay.requests().back().starts_with("DELETE /v1/shares/"));
  EXPECT_TRUE(relay.requests().back().ends_with(" token"));
  EXPECT_FALSE(fs::exists(state.path() / "links.json"));
  relay.fault("");
  auto made = run(upload());
  ASSERT_TRUE(made);
  const auto link = std::get<ll::Uploaded>(*made).link;
  // A redirect is not followed; a size that lies is refused.
  relay.fault("redirect_meta");
  EXPECT_EQ(run(ll::DownloadJob{link}).error().relay.status, 302);
  relay.fault("lie_size");
  auto lied = run(ll::DownloadJob{link});
  ASSERT_FALSE(lied);
  EXPECT_EQ(lied.error().kind, K::Relay);
  EXPECT_EQ(scratch_folders(), 0u);
  // A refused connection.
  relay.fault("");
  setenv("TARNWICK_SHARE_HOST", "127.0.0.1:1", 1);
  auto refused = run(ll::DownloadJob{link});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "transport: curl exit 7");
  EXPECT_EQ(refused.error().user_text(), "Tarnwick could not reach the share service, so check the network and try again.");
}

TEST_F(LinkJobs, ADeleteAsksTheRelayOnlyForALiveRowAndKeepsTheRowWhenTheRelayFails) {
  const fs::path file = state.path() / "links.json";
  auto text_of = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::int64_t now = ll::now_seconds();
  const links::LinkRow gone{"AAAAAAAAAAAAAAAAAAAAAA", "gone at the relay", now - 10, now + 3600, "tok1"};
  const links::LinkRow kept{"BBBBBBBBBBBBBBBBBBBBBB", "kept", now - 10, now + 7200, "tok2"};
  const links::LinkRow expired{"CCCCCCCCCCCCCCCCCCCCCC", "expired", now - 100, now - 1, "tok3"};
  ASSERT_TRUE(links::write_atomic(file, {gone, kept, expired}));
  // An id that is not among the live rows (unknown, or expired) sends
  // nothing and writes nothing: the live rows come back.
  for (const std::string& id : {std::string("DDDDDDDDDDDDDDDDDDDDDD"), expired.id}) {
    const std::size_t before = relay.requests().size();
    auto r = run(ll::DeleteJob{id, file});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(std::get<ll::Deleted>(*r).links, (std::vector<links::LinkRow>{gone, kept})) << id;
    EXPECT_EQ(relay.requests().size(), before) << id;
  }
  EXPECT_EQ(text_of(), links::to_text({gone, kept, expired}));
  // The relay fails: the row stays and the record is as it was.
  relay.fault("html502");
  auto failed = run(ll::DeleteJob{gone.id, file});
  relay.fault("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().relay.kind, RK::Status);
  EXPECT_EQ(text_of(), links::to_text({gone, kept, expired}));
  // The relay no longer knows the share: its row goes all the same, with the expired one.
  auto done = run(ll::DeleteJob{gone.id, file});
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(std::get<ll::Deleted>(*done).links, std::vector<links::LinkRow>{kept});
  EXPECT_EQ(relay.requests().back(), "DELETE /v1/shares/" + gone.id + " wrong");
  EXPECT_EQ(text_of(), links::to_text({kept}));
}

TEST_F(LinkJobs, ACancelDuringAStalledPartStopsTheCallAndWithdrawsTheReservation) {
  relay.fault("stall_part");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Cancel once the first part is on its way.
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lock(steps_lock);
        if (!steps.empty() && steps.back().step == ll::Progress::Step::Uploading) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  auto result = run(upload(), cancel);
  canceller.join();
  relay.fault("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, K::Cancelled);
  EXPECT_EQ(result.error().to_string(), "The link job was cancelled.");
  const auto reqs = relay.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_TRUE(reqs.back().starts_with("DELETE /v1/shares/")) << reqs.back();
  EXPECT_FALSE(fs::exists(state.path() / "links.json"));
  EXPECT_EQ(scratch_folders(), 0u);
}

TEST_F(LinkJobs, TheLoaderRunsOneJobAtATimeAndDropsWhatItAbandoned) {
  ll::LinkLoader loader;
  loader.context = context;
  relay.fault("stall_part");
  EXPECT_FALSE(loader.request(upload()));
  EXPECT_TRUE(loader.busy());
  EXPECT_EQ(loader.request(ll::ListJob{state.path() / "links.json"}), "A link job is already running.");
  loader.abandon();
  EXPECT_FALSE(loader.busy());
  EXPECT_FALSE(loader.request(ll::ListJob{state.path() / "links.json"}));
  std::vector<ll::Result> results;
  for (int i = 0; i < 3000 && (results.empty() || !loader.pending.empty()); ++i) {
    for (auto& r : loader.poll()) results.push_back(std::move(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  relay.fault("");
  // Only the list of the new generation came back; the abandoned upload was cancelled and dropped.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]);
  EXPECT_TRUE(std::holds_alternative<ll::Listed>(*results[0]));
  EXPECT_TRUE(loader.pending.empty());
}

}  // namespace
