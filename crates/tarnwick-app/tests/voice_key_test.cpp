// The ElevenLabs key in a real Secret Service (gnome-keyring in a private
// session bus): saved, replaced, read and deleted.

#include <tarnwick_app/voice/api_key.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using tw_test::result;

}  // namespace

// Runs inside a private bus (see VoiceKey below); does nothing otherwise.
TEST(VoiceKeyChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  using namespace tarnwick::voice;
  result(delete_api_key() ? "delete-absent ok" : "delete-absent failed");
  auto none = get_api_key();
  result(none && !*none ? "get none" : "get wrong");
  result(set_api_key("sk_first") ? "save ok" : "save failed");
  result(set_api_key("sk_second") ? "replace ok" : "replace failed");
  auto got = get_api_key();
  result(got && *got && **got == "sk_second" ? "get second" : "get wrong");
  result(delete_api_key() ? "delete ok" : "delete failed");
  auto gone = get_api_key();
  result(gone && !*gone ? "get none" : "get wrong");
}

TEST(VoiceKey, SaveReplaceReadAndDeleteInARealSecretService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("VoiceKeyChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"delete-absent ok", "get none", "save ok", "replace ok", "get second",
                                               "delete ok", "get none"}));
}
