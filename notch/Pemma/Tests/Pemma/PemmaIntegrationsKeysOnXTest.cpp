// The integrations pane of the real `pemma` over a real Secret Service
// (gnome-keyring in a private session bus) that answers late: the window
// opens and a Vercel token is typed while the keyring is held still, then
// the keyring answers. The stored n8n address fills its field, and Save
// writes the token alone: the n8n address and key and the GitHub, Stripe
// and Notion keys the user never touched stay stored.
// Screenshots: build/screenshots/pemma-integrations-keys-*.png.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;

using tw_test::result;

std::string lookup(const std::string& account) { return tw_test::secret_lookup("dev.tarnwick.Pemma", account); }

/// The process that owns the Secret Service's name on the session bus.
pid_t secretServicePid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                 g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (answer) {
    g_variant_get(answer, "(u)", &pid);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return pid_t(pid);
}

const std::vector<std::pair<std::string, std::string>> HELD{
    {"n8n-url", "https://n8n.example.org/"}, {"n8n-api-key", "n8n_key_kept"}, {"github-token", "ghp_kept"},
    {"stripe-api-key", "sk_test_kept"},       {"notion-api-key", "ntn_kept"}};

TEST(PemmaIntegrationsKeysChild, Run) {
  if (tw_test::bus_child_role() != "integrations-keys") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  for (const auto& [account, value] : HELD)
    if (!tw_test::secret_store("dev.tarnwick.Pemma", account, value)) return result("could not store " + account);
  const pid_t keys = secretServicePid();
  if (keys <= 1) return result("no keyring process");
  // The keyring holds still: Pemma's first read of its keys waits.
  ::kill(keys, SIGSTOP);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{keys};
  SettingsPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "settingsSection": "integrations"})");
  if (!pemma.openSettings()) return result("no settings window");
  const auto token = pemma.stillText([&] { return pemma.labelInGroup("Vercel", "Token"); });
  if (!token) return result((pemma.shot("pemma-integrations-keys-failed.png"), "no Vercel token field"));
  const auto field = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    for (const Box& b : boxes)
      if (b.w >= 300 && b.y > token->y && b.y < token->y + 40) return b;
    return std::nullopt;
  });
  if (!field) return result((pemma.shot("pemma-integrations-keys-failed.png"), "no field under Token"));
  pemma.typeInField(*field, "vc_typed_late");
  result(pemma.showsWords("https://n8n.example.org/") ? "the address showed before the keyring answered"
                                                      : "the fields wait for the keyring");
  ::kill(keys, SIGCONT);
  // The keyring's answer reaches the pane: the address no one typed in shows.
  result(pemma.waitFor([&] { return pemma.showsWords("https://n8n.example.org/"); }, 120s)
             ? "the stored address filled in"
             : "the stored address never showed");
  pemma.shot("pemma-integrations-keys-loaded.png");
  const auto save = pemma.scrollTo([&] { return SettingsPemma::labelIn(pemma.windowTexts(), "Save"); });
  if (!save) return result((pemma.shot("pemma-integrations-keys-failed.png"), "no Save"));
  pemma.clickOn(*save);
  result(pemma.waitFor([&] { return pemma.showsWords("Integrations saved."); }, 60s) ? "saved" : "no status");
  pemma.shot("pemma-integrations-keys-saved.png");
  result("vercel-token " + lookup("vercel-token"));
  for (const auto& [account, value] : HELD)
    result(account + (lookup(account) == value ? " kept" : " is now \"" + lookup(account) + "\""));
}

TEST(PemmaIntegrationsKeysOnX, SaveAfterTheKeyringAnsweredLateWritesOnlyWhatWasTyped) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaIntegrationsKeysChild.Run", "integrations-keys", home.path(),
                                        std::chrono::seconds(400)),
            (std::vector<std::string>{"the fields wait for the keyring", "the stored address filled in", "saved",
                                      "vercel-token vc_typed_late", "n8n-url kept", "n8n-api-key kept",
                                      "github-token kept", "stripe-api-key kept", "notion-api-key kept"}));
}

}  // namespace
