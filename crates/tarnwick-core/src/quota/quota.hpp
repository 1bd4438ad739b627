#pragma once
// The rate-limit windows of the user's agents, as the quota bar shows them:
// Claude's from the status-line capture, Codex's from its newest rollout.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::quota {

/// Which agent a quota belongs to.
enum class Provider { Claude, Codex };

/// "Claude" / "Codex".
std::string_view provider_name(Provider p);

/// One rate-limit window.
struct QuotaWindow {
  std::string name;     ///< the window's key in the source
  double used_percent = 0;
  std::chrono::sys_seconds resets_at;
  std::optional<std::chrono::seconds> window;  ///< the length; absent for Claude
  bool operator==(const QuotaWindow&) const = default;
};

/// The windows of one agent, never empty, sorted by name.
struct ProviderQuota {
  Provider provider = Provider::Claude;
  std::vector<QuotaWindow> windows;
  std::chrono::system_clock::time_point updated;  ///< modification time of the file read
  bool operator==(const ProviderQuota&) const = default;
};

using IoError = agent_state::IoError;

/// How a provider reads a window's length from its object.
using WindowRule = std::function<std::optional<std::chrono::seconds>(const nlohmann::json& window)>;

/// The windows of a rate-limits object: members whose value holds a number
/// at `used_key`; such a member without a valid "resets_at" fails the call.
std::expected<std::vector<QuotaWindow>, IoError> windows_in(const nlohmann::json& rate_limits, std::string_view used_key,
                                                           const WindowRule& rule);

/// A whole file with its modification time; the error carries the system's text only.
std::expected<std::pair<std::string, std::chrono::system_clock::time_point>, IoError> read_with_time(
    const std::filesystem::path& path);

}  // namespace tarnwick_core::quota
