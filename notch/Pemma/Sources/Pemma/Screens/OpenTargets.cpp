#include "OpenTargets.hpp"

#include <algorithm>
#include <cctype>


#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>

namespace pemma {

PillTarget pillTarget(const AgentTask& task) {
  using K = PillTarget::Kind;
  const std::string_view kind = std::string_view(task.id).substr(0, task.id.find('#'));
  struct Row {
    std::string_view kind;
    PillTarget target;
  };
  static const Row rows[] = {
      {"integration_claude", {K::claudeHost}},
      {"integration_resend", {K::webPage, "https://resend.com/emails"}},
      {"integration_mail", {}},
      {"integration_whatsapp", {K::app, "whatsapp-desktop"}},
      {"integration_raruridida", {}},
      {"integration_portfolio", {}},
      {"integration_vercel", {K::webPage, "https://vercel.com/dashboard"}},
      {"integration_github", {K::webPage, "https://github.com/pulls"}},
      {"integration_n8n", {K::n8n}},
      {"integration_stripe", {K::webPage, "https://dashboard.stripe.com/payments"}},
      {"integration_notion", {K::webPage, "https://www.notion.so"}},
      {"integration_calcom", {K::webPage, "https://app.cal.com/bookings"}},
      {"agent_cursor", {K::app, "cursor"}},
      {"agent_codex", {K::app, "codex"}},
      {"agent_claude-desktop", {K::app, "claude-desktop"}},
      {"agent_gemini", {K::terminal}},
      {"agent_antigravity", {K::terminal}},
      {"agent_copilot", {K::terminal}},
      {"agent_muse", {K::terminal}},
      {"agent_opencode", {K::terminal}},
      {"agent_amp", {K::terminal}},
      {"ai_anthropic", {K::chatProvider, "", ChatProvider::anthropic}},
      {"ai_google", {K::chatProvider, "", ChatProvider::google}},
      {"ai_openai", {K::chatProvider, "", ChatProvider::openai}},
      {"ai_ollama", {K::chatProvider, "", ChatProvider::ollama}},
      {"ai_lmstudio", {K::chatProvider, "", ChatProvider::lmstudio}},
      {"integration_music", {}},
      {"integration_spotify", {}},
  };
  if (kind == "integration_crypto") return cryptoPillTarget(Defaults::shared());
  for (const Row& row : rows)
    if (row.kind == kind) return row.target;
  if (task.source == AgentSource::n8n) return {K::n8n};
  return {.kind = K::terminal, .withSessionBundle = true};
}

bool safeWebURL(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  const auto address = webAddress(url);
  return address && (address->scheme == "https" || address->scheme == "http");
}

std::optional<platform::process::Command> openCommand(const ScreenEvent& event, const std::optional<DiffCard>& diff,
                                                      const std::optional<std::string>& cwd, std::string_view home,
                                                      bool (*exists)(const std::string&)) {
  using Kind = ScreenEvent::Kind;
  platform::process::Command command;
  command.new_session = true;
  switch (event.kind) {
    case Kind::openInEditor: {
      if (!diff) return std::nullopt;
      auto argv = editorCommand(*diff, editorCandidates(home), exists);
      if (!argv) return std::nullopt;
      command.argv = std::move(*argv);
      return command;
    }
    case Kind::openN8n:
    case Kind::openLink:
      if (!safeWebURL(event.text)) return std::nullopt;
      command.argv = {"xdg-open", event.text};
      return command;
    case Kind::openTerminal:
      command.argv = {"x-terminal-emulator"};
      if (cwd && cwd->starts_with('/') && exists(*cwd)) command.cwd = *cwd;
      return command;
    default: return std::nullopt;
  }
}

}  // namespace pemma
