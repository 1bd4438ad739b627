#include "OpenTargets.hpp"

#include <algorithm>
#include <cctype>

#include <platform/text.hpp>

namespace pemma {

bool safeWebURL(std::string_view url) {
  const std::string lower = platform::text::ascii_lower(url.substr(0, 8));
  std::size_t rest = 0;
  if (lower.starts_with("https://")) rest = 8;
  else if (lower.starts_with("http://")) rest = 7;
  else return false;
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  const std::string_view host = url.substr(rest, url.find_first_of("/?#", rest) - rest);
  return !host.empty() && host.front() != '@' && host.front() != ':';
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
