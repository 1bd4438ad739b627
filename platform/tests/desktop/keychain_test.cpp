/*
 * Checks that keychain::get reads saved API keys through the desktop secret service and turns each
 * failure into a readable message. The KeychainTest cases start KeychainChild.Run on a private
 * session bus with a role name. The child prepares the keyring for that role and prints one RESULT
 * line per lookup. The parent then compares those lines, so their text and order form the contract
 * between the two halves.
 */
#include <platform/desktop/keychain.hpp>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <unistd.h>

#include <cstdio>

#include <platform/process.hpp>
#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

using namespace platform::desktop;

namespace {

// The schema is a function-local static, so the returned pointer stays valid for the whole
// process. Value-initialising it zeroes the unused attribute slots, and libsecret takes the first
// null name as the end of the list.
const SecretSchema* test_schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "test.Writer";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

// Stores bytes the way another program would (its own schema name).
bool store(const std::string& account, const std::string& bytes) {
  // The length is passed explicitly, so bytes that are not text, such as the "\xff\xfe" stored
  // below, go in unchanged.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  bool ok = secret_password_store_binary_sync(test_schema(), SECRET_COLLECTION_DEFAULT, "test item", value, nullptr,
                                              &error, "service", platform::desktop::keychain::SERVICE, "account", account.c_str(),
                                              nullptr);
  if (error) std::printf("RESULT store failed: %s\n", error->message);
  g_clear_error(&error);
  secret_value_unref(value);
  return ok;
}

void report(const char* what, const std::expected<std::optional<std::string>, std::string>& got) {
  if (!got) std::printf("RESULT %s error: %s\n", what, got.error().c_str());
  else if (!*got) std::printf("RESULT %s none\n", what);
  else std::printf("RESULT %s value: %s\n", what, (*got)->c_str());
  std::fflush(stdout);
}

bool lock_all() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) return false;
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  // An empty GList is a null pointer, so this is true only if at least one collection was really
  // locked.
  bool ok = locked != nullptr;
  g_list_free_full(collections, g_object_unref);
  g_list_free_full(locked, g_object_unref);
  g_clear_error(&error);
  g_object_unref(service);
  return ok;
}

}  // namespace

// Runs inside a private bus (see KeychainTest below); does nothing otherwise.
TEST(KeychainChild, Run) {
  const std::string role = tw_test::bus_child_role();
  if (role.empty()) GTEST_SKIP() << "runs only inside its private bus";
  // This role returns before a Keyring is created, which leaves the bus without a secret service.
  if (role == "absent") {
    report("absent", platform::desktop::keychain::get("openrouter-api-key"));
    return;
  }
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(store("openrouter-api-key", " sk-or-secret "));
  ASSERT_TRUE(store("bad-bytes", "\xff\xfe"));
  report("stored", platform::desktop::keychain::get("openrouter-api-key"));
  report("missing", platform::desktop::keychain::get("no-such-account"));
  report("binary", platform::desktop::keychain::get("bad-bytes"));
  if (role == "locked") {
    // Locking comes after the three ordinary lookups, so the failure is the fourth line,
    // results[3] in the parent.
    ASSERT_TRUE(lock_all());
    report("locked", platform::desktop::keychain::get("openrouter-api-key"));
  }
}

TEST(KeychainTest, ReadsFromARealSecretService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("KeychainChild.Run", "unlocked", home.path());
  // The two spaces after "value:" are one from the format string and one from the stored "
  // sk-or-secret ", which shows that get does not trim the key.
  EXPECT_EQ(results, (std::vector<std::string>{"stored value:  sk-or-secret ", "missing none",
                                               "binary error: The API key in the Keychain is not valid text"}));
}

TEST(KeychainTest, ALockedKeyringGivesTheReadFailure) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("KeychainChild.Run", "locked", home.path());
  // This has to be an ASSERT, because the next line indexes results[3].
  ASSERT_EQ(results.size(), 4u) << ::testing::PrintToString(results);
  EXPECT_TRUE(results[3].starts_with("locked error: Could not read the API key from the Keychain: ")) << results[3];
}

TEST(KeychainTest, NoSecretServiceGivesTheReadFailure) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("KeychainChild.Run", "absent", home.path());
  ASSERT_EQ(results.size(), 1u) << ::testing::PrintToString(results);
  // Named as a missing keyring, with what to start; not a raw bus error.
  EXPECT_TRUE(results[0].starts_with("absent error: No keyring is running, so saved API keys cannot be read: start "
                                     "GNOME Keyring"))
      << results[0];
}
