#pragma once
// What the screens' open buttons start: the editor for a diff, the n8n page
// in the browser, a terminal in the session's folder. Only web addresses
// with http or https reach the opener, and no argument can pass as an
// option.

#include <atomic>
#include <chrono>
#include <functional>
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
  std::string fallbackPage;  ///< for an application: the web page opened when no desktop entry answers
  bool operator==(const PillTarget&) const = default;
};
PillTarget pillTarget(const AgentTask& task);

/// How the page opener (xdg-open) answered: it opened the page (or still
/// runs, waiting on a browser it started), could not start, or ended with a
/// failing status.
struct PageOpening {
  enum class Outcome { opened, notStarted, failed };
  Outcome outcome = Outcome::opened;
  int status = 0;  ///< the opener's exit status (`failed`), -1 when a signal ended it
  bool operator==(const PageOpening&) const = default;
};

/// Starts xdg-open on `url` in a session of its own and waits up to `grace`
/// (or until `stopping` is raised) for its answer. Blocks: call it off the
/// main thread.
PageOpening openPageAndWait(const std::string& url, std::chrono::milliseconds grace, const std::atomic<bool>& stopping);

/// Opens `url` in the browser from a thread of the main queue's ("open-page")
/// and runs `failed` on the main thread when the opener could not.
void openPageOffMain(const std::string& url, std::function<void(PageOpening)> failed);

/// What the island says when `name` opened neither as an application nor as
/// its page `url` (English or Spanish, as the interface).
std::string cannotOpenText(std::string_view name, std::string_view url, const PageOpening& opening);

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
