#pragma once
// Files for the window tests that show a conversation: a file written whole,
// and Claude Code transcript lines of a user or an assistant.

#include <filesystem>
#include <fstream>
#include <string>

namespace tw_test {

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

/// One transcript line; `text` goes in as it is (no JSON escaping).
inline std::string claude_line(const char* role, const std::string& text) {
  if (std::string(role) == "user") return R"({"type":"user","message":{"role":"user","content":")" + text + "\"}}\n";
  return R"({"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" +
         text + "\"}]}}\n";
}

}  // namespace tw_test
