// The fast transcript-line reader against the full JSON reader: for any
// text, both give the same turns or the same error, and every line the
// scan reads by itself is read alike by the full reader. The first byte
// picks the agent (even: Claude Code, odd: Codex); the rest is the text.

#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/supervision/turn_scan.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"

namespace tc = tarnwick_core;
using tc::turn_scan::Format;

namespace {

const std::filesystem::path PATH = "/home/ana/.claude/projects/-home-ana-app/t.jsonl";

std::optional<tc::handoff::Turn> full_turn(Format format, const nlohmann::json& value, std::set<std::string>& children) {
  return format == Format::Claude ? tc::handoff::claude_turn(value) : tc::handoff::codex_record(value, children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Format format = data[0] % 2 ? Format::Codex : Format::Claude;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto got = tc::turn_scan::read(format, text, PATH);
  auto values = tc::handoff::parse_lines(text, PATH);
  if (got.has_value() != values.has_value()) fuzz_support::fault("turn_scan", "one reader failed alone", text);
  if (!values) {
    if (got.error() != values.error()) fuzz_support::fault("turn_scan", "different errors", text);
  } else {
    std::vector<tc::handoff::Turn> want;
    std::set<std::string> children;
    for (const auto& v : *values)
      if (auto turn = full_turn(format, v, children)) want.push_back(std::move(*turn));
    if (got->turns != want) fuzz_support::fault("turn_scan", "different turns", text);
  }
  // Each line alone: what the scan reads, the full reader reads alike.
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    tc::turn_scan::CodexState state;
    auto scanned = tc::turn_scan::scan_line(format, line, state);
    if (!scanned) continue;
    nlohmann::json value;
    try {
      value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      fuzz_support::fault("turn_scan", "the scan read a line the full reader refuses", line);
    }
    std::set<std::string> children;
    if (*scanned != full_turn(format, value, children)) fuzz_support::fault("turn_scan", "a line read differently", line);
    if (children != state.children) fuzz_support::fault("turn_scan", "different nested tasks", line);
  }
  return 0;
}
