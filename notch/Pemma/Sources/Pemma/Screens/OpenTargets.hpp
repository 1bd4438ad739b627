#pragma once
// What the screens' open buttons start: the editor for a diff, the n8n page
// in the browser, a terminal in the session's folder. Only web addresses
// with http or https reach the opener, and no argument can pass as an
// option.

#include <optional>
#include <string>
#include <string_view>

#include <platform/process.hpp>

#include <OlvaneKit/Island/IslandModel.hpp>

#include "ScreenEvent.hpp"
#include "SessionScreen.hpp"

namespace pemma {

/// What opening a pill reaches, by its kind (the id up to any "#"): the
/// host of a Claude Code session (else the session in Tarnwick), a service's
/// web page, a desktop application by its desktop id, the terminal of a
/// session, the chat with one of its providers, the user's n8n address, or
/// nothing (the pills whose targets have no Linux counterpart here: Mail,
/// Apple Music, Spotify, and the two that open nothing). The crypto pill
/// opens the trading page of its first configured coin.
struct PillTarget {
  enum class Kind { nothing, claudeHost, webPage, app, terminal, chatProvider, n8n };
  Kind kind = Kind::nothing;
  std::string text;  ///< the page's address, or the application's desktop id
  ChatProvider provider = ChatProvider::anthropic;
  bool withSessionBundle = false;  ///< the terminal that hosts the task's own session
  bool operator==(const PillTarget&) const = default;
};
PillTarget pillTarget(const AgentTask& task);

/// True for an absolute http or https address with a host and no spaces or
/// control characters.
bool safeWebURL(std::string_view url);

/// The command an open event starts, or nothing (an unsafe address, a path
/// that is not absolute, no diff card, an event that opens nothing).
/// `diff` is the card on show; `cwd` the focused session's folder.
std::optional<platform::process::Command> openCommand(const ScreenEvent& event, const std::optional<DiffCard>& diff,
                                                      const std::optional<std::string>& cwd, std::string_view home,
                                                      bool (*exists)(const std::string&));

}  // namespace pemma
