#pragma once
// A folder path kept as its text only, for the path members of rows stored
// thousands of times (a session's folder, a project's folder). The standard
// path keeps a list of its components beside the text, a heap block per
// absolute path; this keeps the text and builds a `std::filesystem::path`
// only where one is asked for. It compares, orders and hashes as a path does.

#include <compare>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarnwick_core::model {

class PathText {
 public:
  PathText() = default;
  PathText(const std::filesystem::path& p) : text_(p.native()) {}
  PathText(std::string text) noexcept : text_(std::move(text)) {}
  PathText(std::string_view text) : text_(text) {}
  PathText(const char* text) : text_(text) {}

  operator std::filesystem::path() const { return std::filesystem::path(text_); }
  /// The path, built now (the conversion, spelled out where it reads better).
  auto to_path() const -> std::filesystem::path { return std::filesystem::path(text_); }

  auto native() const noexcept -> const std::string& { return text_; }
  auto string() const noexcept -> const std::string& { return text_; }
  auto c_str() const noexcept -> const char* { return text_.c_str(); }
  auto empty() const noexcept -> bool { return text_.empty(); }
  void clear() noexcept { text_.clear(); }
  auto filename() const -> std::filesystem::path { return to_path().filename(); }
  auto parent_path() const -> std::filesystem::path { return to_path().parent_path(); }

  friend auto operator/(const PathText& a, const std::filesystem::path& b) -> std::filesystem::path {
    return a.to_path() / b;
  }

  /// Equal as paths: "/a//b" is "/a/b", "/a/" is not "/a".
  friend auto operator==(const PathText& a, const PathText& b) -> bool { return same_path(a.text_, b.text_); }
  friend auto operator==(const PathText& a, const std::filesystem::path& b) -> bool {
    return same_path(a.text_, b.native());
  }
  // A text compares as the path it names; without this, a literal or a
  // string would convert to either side and the comparison be ambiguous.
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  friend auto operator==(const PathText& a, const S& b) -> bool {
    return same_path(a.text_, std::string_view(b));
  }
  friend auto operator<=>(const PathText& a, const PathText& b) -> std::weak_ordering {
    return a.to_path().compare(b.to_path()) <=> 0;
  }
  friend auto operator<=>(const PathText& a, const std::filesystem::path& b) -> std::weak_ordering {
    return a.to_path().compare(b) <=> 0;
  }

  /// A hash that agrees with `==` (runs of "/" count as one).
  auto hash() const noexcept -> std::size_t {
    std::size_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '/' && i > 0 && text_[i - 1] == '/') continue;
      h = (h ^ static_cast<unsigned char>(text_[i])) * 1099511628211ull;
    }
    return h;
  }

 private:
  // Two texts are the same path when they are the same text, or differ only
  // in runs of separators; only then is a path built to decide.
  static auto same_path(std::string_view a, std::string_view b) -> bool {
    if (a == b) return true;
    if (a.find("//") == std::string_view::npos && b.find("//") == std::string_view::npos) return false;
    return std::filesystem::path(a) == std::filesystem::path(b);
  }

  std::string text_;
};

}  // namespace tarnwick_core::model

template <>
struct std::hash<tarnwick_core::model::PathText> {
  auto operator()(const tarnwick_core::model::PathText& p) const noexcept -> std::size_t { return p.hash(); }
};

template <>
struct fmt::formatter<tarnwick_core::model::PathText> : fmt::formatter<std::string_view> {
  auto format(const tarnwick_core::model::PathText& p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.native(), ctx);
  }
};
