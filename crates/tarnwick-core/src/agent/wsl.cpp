/*
 * Translates a Windows path into the path the same file has inside one WSL distribution. It strips
 * the long-path prefix, then tries the drive form and after that the two WSL share forms; whatever
 * fits none of them gives nothing.
 */
#include <tarnwick_core/agent/wsl.hpp>

#include <utf8proc.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::wsl {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string slashes(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Unicode lower-casing of each code point.
std::u32string lower(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();)
    out += static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(agent_text::next_code_point(text, i))));
  return out;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> to_linux(std::string_view path_bytes, std::string_view distro) {
  if (!platform::utf8::valid(path_bytes)) return std::nullopt;
  std::string path(path_bytes);
  // Must be tested before the shorter prefix, which also matches it. The eight characters become
  // two backslashes, restoring the plain share form.
  if (starts_with_nocase(path, "\\\\?\\UNC\\")) path = "\\\\" + path.substr(8);
  else if (path.starts_with("\\\\?\\")) path = path.substr(4);

  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    std::string mount = "/mnt/";
    mount += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    if (path.size() == 2) return mount;
    // C:\Users\a becomes /mnt/c/Users/a. A drive-relative path such as C:a has no backslash here,
    // falls through to the share tests and gives nothing.
    if (path[2] == '\\') {
      auto rest = path.substr(3);
      if (rest.empty()) return mount;
      return mount + "/" + slashes(rest);
    }
  }
  std::string_view after;
  if (starts_with_nocase(path, "\\\\wsl$\\")) after = std::string_view(path).substr(7);
  else if (starts_with_nocase(path, "\\\\wsl.localhost\\")) after = std::string_view(path).substr(16);
  else return std::nullopt;
  // The distribution name ends at the next backslash; without one the remainder is empty and the
  // result is "/".
  size_t cut = after.find('\\');
  auto name = after.substr(0, cut);
  auto remainder = cut == std::string_view::npos ? std::string_view() : after.substr(cut + 1);
  // Names are compared without regard to case, and a share of another distribution gives nothing.
  if (lower(name) != lower(distro)) return std::nullopt;
  return "/" + slashes(remainder);
}

}  // namespace tarnwick_core::wsl
