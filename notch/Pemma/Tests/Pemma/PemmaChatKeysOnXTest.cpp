// The Anthropic key typed into the real `pemma`'s settings window, with the
// keys in a real Secret Service (gnome-keyring in a private session bus):
// Save stores it there, and it is never written into defaults.json.
// Screenshots: build/screenshots/pemma-chat-key-*.png.

#include <gtest/gtest.h>

#include <cstdio>

#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;

using tw_test::result;

/// What secret-tool reads for Pemma's `account`, "none" when absent.
std::string lookup(const std::string& account) { return tw_test::secret_lookup("dev.tarnwick.Pemma", account); }

TEST(PemmaChatKeysChild, Run) {
  if (tw_test::bus_child_role() != "chat-keys") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  SettingsPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  if (!pemma.openSettings()) return result("no settings window");
  if (!pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) return result("no pane");
  if (!pemma.revealBySearch("anthropic api key")) return result("the group was not revealed");
  // At the top: the key field, its Save button under it. Both are found again before each step:
  // the status line under the pane ("Key saved.") scrolls it as it comes.
  std::optional<Box> field;
  std::optional<std::pair<int, int>> save;
  const auto locate = [&] {
    field = pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
      for (const Box& b : boxes)
        if (b.w >= 300) return b;
      return std::nullopt;
    });
    save.reset();
    if (field)
      for (const auto& row : pemma.buttonRows())
        if (!save && row.first > field->y + field->h) save = row;
    return field && save;
  };
  if (!locate()) return result((pemma.shot("pemma-chat-key-failed.png"), "no key field or Save button"));
  const std::string account = "anthropic-api-key";
  auto saved = [&](const std::string& want) {
    std::string now;
    const bool ok = pemma.waitFor([&] { return (now = lookup(account)) == want; }, 60s);
    return ok ? want : "\"" + now + "\"";
  };
  // The field filled, Save clicked, the store read back.
  pemma.typeInField(*field, "sk-ant-first-key");
  pemma.clickIn(save->second + 4, save->first);
  result("stored " + saved("sk-ant-first-key"));
  pemma.shot("pemma-chat-key-saved.png");
  result(pemma.defaultsText().find("sk-ant") == std::string::npos ? "not in defaults.json" : "in defaults.json");
  // Replaced: the field emptied, another key typed and saved.
  std::this_thread::sleep_for(1s);  // the status line's frame, then the field stands still
  if (!locate()) return result("no key field after the save");
  pemma.clearField(*field);
  pemma.typeInField(*field, "sk-ant-second-key");
  pemma.clickIn(save->second + 4, save->first);
  result("replaced by " + saved("sk-ant-second-key"));
  // Removed: the field emptied and saved.
  std::this_thread::sleep_for(1s);
  if (!locate()) return result("no key field after the second save");
  pemma.clearField(*field);
  pemma.clickIn(save->second + 4, save->first);
  result("removed: " + saved("none"));
  pemma.shot("pemma-chat-key-removed.png");
}

TEST(PemmaChatKeysOnX, AKeyTypedInTheWindowIsSavedInTheSecretServiceAndNotInTheDefaults) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaChatKeysChild.Run", "chat-keys", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"stored sk-ant-first-key", "not in defaults.json", "replaced by sk-ant-second-key",
                                      "removed: none"}));
}

}  // namespace
