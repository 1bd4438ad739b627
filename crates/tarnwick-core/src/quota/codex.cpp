#include <tarnwick_core/quota/codex.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::quota::codex {

namespace {

IoError sys_error(const std::filesystem::path& path, int err) {
  agent_state::IoKind kind = err == EACCES || err == EPERM ? agent_state::IoKind::PermissionDenied : agent_state::IoKind::Other;
  return IoError{kind, fmt::format("{}: {}", platform::utf8::lossy(path.native()), std::strerror(err))};
}

bool jsonl(const char* name) {
  std::string_view n(name);
  auto dot = n.rfind('.');
  return dot != std::string_view::npos && dot != 0 && n.substr(dot + 1) == "jsonl";
}

std::optional<std::chrono::seconds> minutes_rule(const nlohmann::json& window) {
  auto it = window.find("window_minutes");
  if (it == window.end() || !it->is_number_unsigned()) return std::nullopt;
  return std::chrono::seconds(std::int64_t(it->get<std::uint64_t>() * 60));
}

}  // namespace

std::expected<void, IoError> walk(const std::filesystem::path& folder, std::vector<FileEntry>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return {};
    return std::unexpected(sys_error(folder, errno));
  }
  std::vector<std::string> subfolders;
  std::optional<IoError> failure;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      failure = sys_error(folder / name, errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(name);
    } else if (S_ISREG(st.st_mode) && jsonl(name)) {
      auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      found.emplace_back(mtime, folder / name);
    }
  }
  ::closedir(dir);
  if (failure) return std::unexpected(*failure);
  for (const auto& sub : subfolders)
    if (auto r = walk(folder / sub, found); !r) return r;
  return {};
}

std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_codex_rollout(std::string_view text) {
  std::size_t end = text.size();
  while (true) {
    std::size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("\"token_count\"") != std::string_view::npos && !json::too_deep(line)) {
      auto doc = nlohmann::json::parse(line, nullptr, false);
      if (!doc.is_discarded() && doc.is_object()) {
        auto payload = doc.find("payload");
        if (payload != doc.end() && payload->is_object()) {
          auto type = payload->find("type");
          auto limits = payload->find("rate_limits");
          if (type != payload->end() && *type == "token_count" && limits != payload->end() && limits->is_object()) {
            auto windows = windows_in(*limits, "used_percent", minutes_rule);
            if (!windows) return std::unexpected(windows.error());
            if (!windows->empty()) return std::move(*windows);
          }
        }
      }
    }
    if (start == std::string_view::npos) break;
    end = start;
  }
  return std::nullopt;
}

std::expected<std::optional<ProviderQuota>, IoError> latest_codex(const std::filesystem::path& root) {
  std::vector<FileEntry> found;
  if (auto w = walk(root, found); !w) return std::unexpected(w.error());
  std::stable_sort(found.begin(), found.end(), [](const FileEntry& a, const FileEntry& b) { return a.first > b.first; });
  for (const auto& [mtime, path] : found) {
    auto read = read_with_time(path);
    if (!read) {
      if (read.error().kind == agent_state::IoKind::NotFound) continue;
      return std::unexpected(IoError{read.error().kind, fmt::format("{}: {}", platform::utf8::lossy(path.native()), read.error().message)});
    }
    std::string text = platform::utf8::valid(read->first) ? std::move(read->first) : platform::utf8::lossy(read->first);
    auto windows = parse_codex_rollout(text);
    if (!windows) return std::unexpected(windows.error());
    if (*windows) return ProviderQuota{Provider::Codex, std::move(**windows), mtime};
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::quota::codex
