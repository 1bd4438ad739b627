// Pemma's user defaults ("defaults.json", which the user or another version
// may have edited): read as the program reads it at start, then through the
// settings' readers, each of which takes what it finds there. No crash, no
// hang; a file that did not parse is set aside, never read in part.

#include <OlvaneKit/Agents/ClaudeDesktopChat.hpp>
#include <OlvaneKit/Feeds/CryptoExchange.hpp>
#include <OlvaneKit/Feeds/RarurididaEngine.hpp>
#include <OlvaneKit/Flow/FlowHub.hpp>
#include <OlvaneKit/Flow/FlowSettings.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Mail/MailSend.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <OlvaneKit/Settings/GeneralSettings.hpp>
#include <OlvaneKit/Settings/StoredSettings.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

namespace {

void readSettings(const Defaults& d) {
  (void)CryptoSettings::exchange(d);
  (void)CryptoSettings::currency(d);
  (void)CryptoSettings::coins(d);
  (void)RarurididaSettings::config(d);
  (void)FlowHubController::showInDock(d);
  (void)FlowDictationSettings::read(d);
  (void)FlowShortcut::order(d);
  (void)VoiceSettings::speakEnabled(d);
  (void)VoiceSettings::weatherCity(d);
  (void)VoiceSettings::gender(d);
  (void)VoiceSettings::rateFactor(d);
  (void)cryptoAlertThreshold(d);
  (void)voicePitch(d);
  (void)voiceRateFactor(d);
  (void)storedLanguage(d);
  (void)storedSummaryEngine(d);
  (void)PillColors::stored(d);
  (void)resendHost(d);
  (void)readMailAccounts(d);
  (void)ClaudeDesktopChat::watchEnabled(d);
  if (auto wallets = d.dataValue(PortfolioSettings::WALLETS_KEY)) (void)decodeWallets(*wallets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_support::clear("defaults");
  const auto file = fuzz_support::write("defaults/defaults.json", text);
  MainQueue queue;
  Defaults defaults(file, queue);
  readSettings(defaults);
  // A write after the load keeps what was read, and reads back.
  defaults.setString("fuzzWritten", "é");
  if (defaults.stringValue("fuzzWritten") != "é") fuzz_support::fault("pemma_defaults", "a written string does not read back", text);
  Defaults reread(file, queue);
  if (reread.setAside()) fuzz_support::fault("pemma_defaults", "the file the store wrote does not read", text);
  readSettings(reread);
  return 0;
}
