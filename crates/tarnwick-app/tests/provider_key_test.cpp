// The OpenRouter key's save, read and delete against a real Secret Service:
// gnome-keyring-daemon inside a private `dbus-run-session`.

#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <platform/process.hpp>
#include <tarnwick_app/settings/provider_section.hpp>
#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

using tarnwick::provider_section::KeyIo;

namespace {

using tw_test::result;

}  // namespace

// Runs inside a private bus (see ProviderKey below); does nothing otherwise.
TEST(ProviderKeyChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  const KeyIo& io = KeyIo::SYSTEM;
  result(io.remove() ? "delete-absent ok" : "delete-absent failed");
  result(io.save("sk-or-v1-first") ? "save ok" : "save failed");
  result(io.save("sk-or-v1-second") ? "replace ok" : "replace failed");
  auto got = io.get();
  result(got && *got && **got == "sk-or-v1-second" ? "get second" : "get wrong");
  result(io.remove() ? "delete ok" : "delete failed");
  auto gone = io.get();
  result(gone && !*gone ? "get none" : "get wrong");
}

TEST(ProviderKey, SaveReplaceDeleteInARealSecretService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("ProviderKeyChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"delete-absent ok", "save ok", "replace ok", "get second", "delete ok",
                                               "get none"}));
}
