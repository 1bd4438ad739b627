/*
 * Holds what the quota readers share: windows_in turns a JSON object of rate limits into a sorted
 * list, and read_with_time loads a file together with its modification time. The callers supply
 * what differs between them, namely the key of the used percentage and an optional rule for the
 * window length.
 */
#include <tarnwick_core/quota/quota.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/files.hpp>

namespace tarnwick_core::quota {

std::string_view provider_name(Provider p) { return p == Provider::Claude ? "Claude" : "Codex"; }

std::expected<std::vector<QuotaWindow>, IoError> windows_in(const nlohmann::json& rate_limits, std::string_view used_key,
                                                           const WindowRule& rule) {
  std::vector<QuotaWindow> out;
  for (auto it = rate_limits.begin(); it != rate_limits.end(); ++it) {
    const auto& value = *it;
    if (!value.is_object()) continue;
    auto used = value.find(used_key);
    // A member without a numeric percentage is not a window and is skipped. Once it has one, a bad
    // resets_at fails the whole call.
    if (used == value.end() || !used->is_number()) continue;
    auto resets = value.find("resets_at");
    // The upper bound keeps the cast to a signed count below from turning a huge value into a
    // negative time.
    if (resets == value.end() || !resets->is_number_unsigned() ||
        resets->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
      return std::unexpected(IoError{agent_state::IoKind::InvalidData,
                                     fmt::format("rate limit window \"{}\": resets_at is missing or not an integer", it.key())});
    out.push_back(QuotaWindow{it.key(), used->get<double>(),
                              std::chrono::sys_seconds(std::chrono::seconds(std::int64_t(resets->get<std::uint64_t>()))),
                              rule ? rule(value) : std::nullopt});
  }
  std::stable_sort(out.begin(), out.end(), [](const QuotaWindow& a, const QuotaWindow& b) { return a.name < b.name; });
  return out;
}

std::expected<std::pair<std::string, std::chrono::system_clock::time_point>, IoError> read_with_time(
    const std::filesystem::path& path) {
  auto fail = [](int err) {
    agent_state::IoKind kind = err == ENOENT                  ? agent_state::IoKind::NotFound
                               : err == EACCES || err == EPERM ? agent_state::IoKind::PermissionDenied
                                                               : agent_state::IoKind::Other;
    return std::unexpected(IoError{kind, std::strerror(err)});
  };
  // Reading and fstat use the same descriptor, so text and time belong to the same file even if
  // another one is renamed over the path meanwhile, as the status-line script does with mv.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string text;
  auto r = platform::files::read_to_end(fd, text);
  struct stat st {};
  // errno is saved at once because close may overwrite it. Both results are examined after the
  // close, so no error path leaks the descriptor.
  int stat_err = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (!r) return fail(r.error().value());
  if (stat_err) return fail(stat_err);
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::pair{std::move(text), mtime};
}

}  // namespace tarnwick_core::quota
