/*
 * Searches the settings boxes by the words a user types. Query and entries go through the same
 * wordsOf(), so both are cut and lowercased alike before they are compared. An entry is a hit when
 * each query word begins at least one of its words, whatever their order. settingsIndex() supplies
 * the window's own table, but searchSettings() takes the index as an argument and works on any
 * other list too. Nothing is ranked or cached: entries are split again on each search.
 */
#include "SettingsIndex.hpp"

#include <cctype>
#include <utility>

namespace pemma {

namespace {

// Cuts text at every ASCII character that is neither letter nor digit, so "Cal.com" gives "cal"
// and "com", and "hands-free" gives "hands" and "free". Lowercasing goes byte by byte, so it does
// not fold letters that UTF-8 spells with several bytes.
std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    // std::isalnum and std::tolower are undefined for negative values other than EOF, which a
    // plain char above 0x7F can be.
    const auto u = static_cast<unsigned char>(c);
    // Bytes of UTF-8 sequences stay inside words.
    if (std::isalnum(u) || u >= 0x80) word += char(std::tolower(u));
    else if (!word.empty()) out.push_back(std::exchange(word, {}));
  }
  // The last word has no separator after it to push it out.
  if (!word.empty()) out.push_back(word);
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so pointers that searchSettings()
// returns into this table stay valid.
const std::vector<SettingsIndexEntry>& settingsIndex() {
  static const std::vector<SettingsIndexEntry> index{
      {"general", "general.demo", "Demo mode", "demo mode start stop sample sessions"},
      {"general", "general.sound", "Sound", "sound sounds enable volume folder reload custom"},
      {"general", "general.behavior", "Behavior", "behavior behaviour open on hover alerts every pill close after hide after"},
      {"general", "general.display", "Display", "display screen monitor show tarnwick on follow the mouse island position placement corner"},
      {"general", "general.vitals", "Machine vitals", "machine vitals mascot feels cpu memory battery"},
      {"general", "general.hotkey", "Hotkey", "hotkey hot key shortcut show island with shortcut"},
      {"general", "general.update", "Updates", "updates update version check install"},
      {"general", "general.recap", "Weekly recap", "weekly recap history coding sessions hide project names clear history"},
      {"general", "general.language", "Language", "language languages restart tarnwick system english"},
      {"general", "general.android", "Phone link", "phone link android pair"},
      {"dictation", "dictation.main", "Dictation", "dictation dictate hold key speak paste pill hands-free mute clean up prompt translate style history call notes summary record meeting"},
      {"dictation", "dictation.voice", "Voice", "voice spoken answers weather city web search speaking voice male female elevenlabs speech key"},
      {"activepills", "pills.main", "Active pills", "active pills main pill colour color palette"},
      {"agents", "agents.claude", "Claude Code", "agents claude code hooks relay lk-hook install update remove outdated terminal questions permissions"},
      {"agents", "agents.claude-desktop", "Claude desktop chat", "agents claude desktop chat app reply ready accessibility"},
      {"agents", "agents.gemini", "Gemini CLI", "agents gemini cli hooks relay install remove"},
      {"agents", "agents.antigravity", "Antigravity", "agents antigravity agy hooks relay install remove approvals commands"},
      {"agents", "agents.codex", "Codex", "agents codex hooks relay install remove"},
      {"agents", "agents.copilot", "Copilot CLI", "agents copilot cli github hooks relay install remove"},
      {"agents", "agents.muse", "Muse Code", "agents muse code hooks relay install remove"},
      {"agents", "agents.opencode", "OpenCode", "agents opencode plug-in plugin relay install remove"},
      {"agents", "agents.amp", "Amp", "agents amp plug-in plugin relay install remove"},
      {"agents", "agents.hermes", "Hermes", "agents hermes plug-in plugin relay install remove approvals config"},
      {"agents", "agents.plan", "Plan usage", "agents plan usage status line relay claude codex show in the island"},
      {"chat", "chat.subscriptions", "Subscriptions", "subscriptions subscription command line claude codex gemini chat"},
      {"chat", "chat.anthropic", "Anthropic API", "anthropic api key model claude"},
      {"chat", "chat.others", "Other providers", "other providers openai google gemini deepseek qwen moonshot api key"},
      {"chat", "chat.local", "Local models", "local models ollama lm studio server connect disconnect"},
      {"integrations", "integrations.resend", "Resend", "resend mail email api key from address"},
      {"integrations", "integrations.n8n", "n8n", "n8n workflows instance url api key"},
      {"integrations", "integrations.vercel", "Vercel", "vercel token projects deployments"},
      {"integrations", "integrations.github", "GitHub", "github personal access token"},
      {"integrations", "integrations.stripe", "Stripe", "stripe secret key payments"},
      {"integrations", "integrations.calcom", "Cal.com", "cal com calcom api key bookings"},
      {"integrations", "integrations.notion", "Notion", "notion integration token"},
      {"integrations", "integrations.crypto", "Crypto", "crypto coins bitcoin exchange coinbase okx currency eur usd alert"},
      {"integrations", "integrations.raruridida", "Raruridida", "raruridida focus timer work rest minutes pomodoro"},
      {"shortcuts", "shortcuts.screenshots", "Screenshots", "screenshots screenshot capture zone shortcuts"},
      {"shortcuts", "shortcuts.global", "Global shortcuts", "global shortcuts hot keys keyboard record reset"},
      {"shortcuts", "shortcuts.island", "Island keys", "island keys keyboard arrows return escape"},
  };
  return index;
}

// The hits point into `index`: the caller must keep that vector alive and unchanged while using
// them, and must not pass a temporary.
std::vector<const SettingsIndexEntry*> searchSettings(std::string_view query,
                                                      const std::vector<SettingsIndexEntry>& index) {
  std::vector<const SettingsIndexEntry*> hits;
  const std::vector<std::string> wanted = wordsOf(query);
  // Without this return `all` would stay true for each entry, and a blank query would list the
  // whole index.
  if (wanted.empty()) return hits;
  for (const SettingsIndexEntry& e : index) {
    // The space keeps the title's last word from fusing with the first of `words`.
    const std::vector<std::string> have = wordsOf(e.title + " " + e.words);
    bool all = true;
    for (const std::string& w : wanted) {
      bool found = false;
      // "git tok" finds the GitHub box, since "git" begins "github" and "tok" begins "token";
      // "hub" does not, as it only sits inside a word. One entry word may satisfy several query
      // words.
      for (const std::string& h : have) found = found || h.starts_with(w);
      all = all && found;
    }
    if (all) hits.push_back(&e);
  }
  return hits;
}

}  // namespace pemma
