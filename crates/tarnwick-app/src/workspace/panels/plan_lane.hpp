#pragma once
// The metrics panel's plan lane: on its own thread it finds the selected
// session's plan among the Markdown files of its "docs/plans" folder, and
// chooses again only when that folder or one of its plan files changed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::plan_lane {

/// How often the selected session's plan is looked for again.
inline constexpr std::chrono::seconds EVERY{3};

/// One session's plans folder and its id, whose first eight characters
/// name its own plan files.
struct Request {
  std::string session_id;
  std::filesystem::path dir;
  bool operator==(const Request&) const = default;
};

/// What the lane found: the chosen plan, none, or why the plans could not
/// be read ("could not read the plan: I/O error in <path>: <reason>").
struct Reply {
  std::string session_id;
  std::expected<std::optional<tarnwick_core::progress::PickedPlan>, metrics_panel::Absent> plan;
  bool operator==(const Reply&) const = default;
};

/// The request for a session: its working folder's "docs/plans".
Request request_for(const tarnwick_core::model::Session& s);

/// One entry of a folder's signature: a path and its modification time.
struct Stamp {
  std::filesystem::path path;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const Stamp&) const = default;
};
/// The plans folder's signature: none when the folder does not exist, else
/// the folder's own stamp followed by one per regular "*.md" file, by path.
using Signature = std::optional<std::vector<Stamp>>;

/// Takes the folder's signature; the error of the first status or listing
/// that failed.
std::expected<Signature, std::error_code> signature(const std::filesystem::path& dir);

/// The lane's memory: the last choice per (plans folder, session id) and
/// the signature it was made under.
struct Memo {
  struct Entry {
    Signature signature;
    std::optional<tarnwick_core::progress::PickedPlan> choice;
  };
  std::map<std::pair<std::filesystem::path, std::string>, Entry> entries;
  std::size_t picks = 0;  ///< how many times the plan was chosen afresh; for tests
};

/// Answers a request (on the lane's thread): the memo's choice while the
/// folder's signature stands, a fresh choice otherwise. A failure leaves the
/// memo as it was, so the next request chooses again.
Reply read(Memo& memo, const Request& request);

/// Files a reply among the readings of the session it belongs to; false
/// (nothing changed) when it was read for another session.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why)}; }

using Exchange = app::Exchange<Request, Reply>;

/// Starts the lane's thread, named `name`, with an empty memo, and gives
/// the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace tarnwick::plan_lane
