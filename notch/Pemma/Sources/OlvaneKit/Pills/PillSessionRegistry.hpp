#pragma once
// Which agent sessions stand behind each pill: in the order they first
// reported, which are inside a turn, and the project, folder and terminal of
// each. From that the pill learns how many sessions work, whose project it
// shows, and whether the end of one session's turn (or of one session) ends
// the pill. A plain value, main thread only; it forgets long-silent sessions
// by itself and never reads the clock (times come from the caller).

#include <OlvaneKit/Shared/Instant.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

/// What an ending ends: the whole pill, or only the one session's part.
enum class TerminalScope { pill, session };

struct PillSessionRegistry {
  /// A session as the pill shows it.
  struct Display {
    std::string session;
    std::string projectName;
    std::string cwd;
    std::optional<std::string> hostApp;
    std::string bundleId;
    bool operator==(const Display&) const = default;
  };
  struct Session {
    std::string projectName;
    std::string cwd;
    std::optional<std::string> hostApp;
    std::string bundleId;
    bool isWorking = false;
    Instant lastSeen{};
    Instant lastWorked = Instant::min();
    bool operator==(const Session&) const = default;
  };
  struct Pill {
    std::vector<std::string> order;  ///< session ids, first noted first
    std::map<std::string, Session> sessions;
    bool operator==(const Pill&) const = default;
  };

  /// A session silent this long is forgotten.
  static constexpr double forgetAfter = 43200;
  /// A working session silent this long no longer counts as working.
  static constexpr double idleAfter = 1800;

  std::map<std::string, Pill> pills;

  /// Records an event of the display's session under the pill; `working`
  /// starts or continues its turn (a non-working event never ends one).
  void note(const std::string& pill, const Display& display, bool working, Instant now);
  /// The session's turn ended.
  TerminalScope endTurn(const std::string& pill, const std::string& session, Instant now);
  /// The session ended.
  TerminalScope end(const std::string& pill, const std::string& session, Instant now);
  int workingCount(const std::string& pill) const;
  std::optional<Display> display(const std::string& pill, const std::string& session) const;
  /// The first working session, else the one that worked last (the earlier
  /// noted on a tie); nothing for an unknown pill.
  std::optional<Display> displayOwner(const std::string& pill) const;

  bool operator==(const PillSessionRegistry&) const = default;
};

}  // namespace pemma
