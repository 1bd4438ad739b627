// The phone link's secrets in a real Secret Service: gnome-keyring-daemon
// in a private session bus keeps the key, the certificate and the pairing
// code the link makes at its first start, a second start pairs with the same
// ones, pairing again replaces the code in place; once the keyring is
// locked its refused writes are reported (pairing again keeps the old code
// and says why; a first start says it has no secure storage); with no
// Secret Service on the bus the link says it has no secure storage.

#include <Pemma/AndroidLink/AndroidLinkKeychain.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include <platform/desktop/keychain.hpp>

#include "AndroidLinkRig.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace pemma::test {
namespace {

namespace keychain = platform::desktop::keychain;

using tw_test::result;

std::string item(const char* account) {
  auto v = keychain::get(account, keychain::SERVICE);
  return v ? v->value_or("none") : "error " + v.error();
}

TEST(AndroidLinkKeyringChild, Run) {
  const std::string role = tw_test::bus_child_role();
  if (role.empty()) GTEST_SKIP() << "runs only inside its private bus";
  std::optional<tw_test::Keyring> keyring;
  if (role == "keyring" || role == "locked") {
    keyring.emplace();
    result(keyring->ready() ? "keyring" : "no keyring");
  }
  LinkRig rig;
  rig.service = std::make_unique<AndroidLinkService>([&] {
    AndroidLinkParts parts;
    parts.state = &rig.state;
    parts.queue = &rig.mainQueue;
    parts.defaults = &rig.defaults;
    parts.store = androidLinkKeychain();
    parts.lanAddress = [] { return std::optional<std::string>("192.168.7.9"); };
    parts.serverOptions.firstPort = 0;
    parts.serverOptions.bindAddress = "127.0.0.1";
    return parts;
  }());
  const bool started = rig.startLink();
  result(started && rig.service->running() ? "running" : "error " + rig.service->error().value_or("none"));
  if (!rig.service->running()) return;
  const std::string fingerprint = rig.service->identity()->fingerprint;
  const std::string cert = item("android-link-cert");
  result(AndroidLinkIdentity::fingerprintOf(*AndroidLinkIdentity::unhex(cert)) == fingerprint ? "cert kept" : "cert " + cert);
  result(item("android-link-key").size() == 64 ? "key kept" : "key " + item("android-link-key"));
  const std::string token = item("android-link-token");
  result(rig.pairing()["token"] == token ? "token kept" : "token " + token);
  rig.service->stop();
  rig.startLink();
  result(rig.service->identity() && rig.service->identity()->fingerprint == fingerprint &&
                 rig.pairing()["token"] == token
             ? "same after a restart"
             : "changed after a restart");
  if (role == "locked") {
    result(keyring->lock() ? "locked" : "not locked");
    rig.service->pairAgain();
    rig.pump([&] { return !rig.service->renewing(); });
    const std::string said = rig.service->pairError().value_or("nothing");
    result(said.rfind("Could not renew the pairing code: ", 0) == 0 ? "renewal refused" : "renewal said " + said);
    result(rig.pairing()["token"] == token ? "old code kept" : "code changed to " + rig.pairing()["token"]);
    // A first start with the keyring locked: the new identity cannot be kept.
    rig.service->stop();
    keychain::remove("android-link-cert", keychain::SERVICE);
    rig.startLink();
    result(rig.service->running() ? "running without a kept identity"
                                  : "error " + rig.service->error().value_or("none"));
    return;
  }
  rig.service->pairAgain();
  rig.pump([&] { return !rig.service->renewing(); });
  const std::string fresh = item("android-link-token");
  result(fresh != token && rig.pairing()["token"] == fresh ? "renewed" : "not renewed " + fresh);
}

TEST(AndroidLinkKeyring, KeepsTheIdentityInTheSecretService) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("AndroidLinkKeyringChild.Run", "keyring", home.path()),
            (std::vector<std::string>{"keyring", "running", "cert kept", "key kept", "token kept",
                                      "same after a restart", "renewed"}));
}

TEST(AndroidLinkKeyring, ALockedKeyringsRefusedWritesAreReported) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("AndroidLinkKeyringChild.Run", "locked", home.path()),
            (std::vector<std::string>{"keyring", "running", "cert kept", "key kept", "token kept",
                                      "same after a restart", "locked", "renewal refused", "old code kept",
                                      "error no secure storage for the certificate or the pairing code"}));
}

TEST(AndroidLinkKeyring, WithoutASecretServiceThereIsNoSecureStorage) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("AndroidLinkKeyringChild.Run", "absent", home.path()),
            (std::vector<std::string>{"error no secure storage for the certificate or the pairing code"}));
}

}  // namespace
}  // namespace pemma::test
