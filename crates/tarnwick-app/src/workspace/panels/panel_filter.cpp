#include <tarnwick_app/workspace/panels/panel_filter.hpp>

#include <utf8proc.h>

#include <algorithm>

#include <tarnwick_core/agent_text.hpp>

namespace tarnwick::panel_filter {
namespace {

void append(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

// Writes the text's lower case into `out`; plain ASCII takes the short way.
void lower_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : char(byte));
      ++i;
      continue;
    }
    const auto cp = utf8proc_int32_t(tarnwick_core::agent_text::next_code_point(text, i));
    if (cp == 0x130) {  // İ lower-cases to i and a combining dot above
      append(out, 'i');
      append(out, 0x307);
    } else {
      append(out, utf8proc_tolower(cp));
    }
  }
}

}  // namespace

std::string lowered(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

bool matches(std::string_view filter, const std::vector<std::string_view>& texts) {
  const std::string_view needle = tarnwick_core::agent_text::trim(filter);
  if (needle.empty()) return true;
  const std::string low = lowered(needle);
  return std::any_of(texts.begin(), texts.end(),
                     [&](std::string_view text) { return lowered(text).find(low) != std::string::npos; });
}

namespace {

using panel_blocks::Block;

// The rows' texts hold the lower-cased needle.
struct Needle {
  std::string low;
  mutable std::string scratch;  // the row's lower case, reused row after row
  bool in(std::string_view text) const {
    lower_into(text, scratch);
    return scratch.find(low) != std::string::npos;
  }
  bool in(const std::string& text) const { return in(std::string_view(text)); }
  bool in(const std::optional<std::string>& text) const { return text && in(std::string_view(*text)); }
};

bool any_row(Block block, const Needle& needle, const panel_data::SummaryInput& data, const std::vector<std::string>& fleet) {
  const panel_data::Readings& r = data.readings;
  const auto any = [&](const auto& list, auto&& hit) { return std::any_of(list.begin(), list.end(), hit); };
  switch (block) {
    case Block::Connectors: {
      if (data.agent != tarnwick_core::model::Agent::ClaudeCode || !r.connectors) return false;
      static const std::vector<std::string> none_configured;
      static const std::vector<panel_data::Connector> none_live;
      static const std::vector<panel_data::McpUse> no_uses;
      const auto rows = tarnwick_core::metrics::connectors::merge(
          r.connectors->configured ? *r.connectors->configured : none_configured,
          r.connectors->live ? *r.connectors->live : none_live, r.metrics ? r.metrics->mcp : no_uses);
      return any(rows, [&](const auto& c) { return needle.in(c.name); });
    }
    case Block::Changes:
      return any(r.changed_files, [&](const std::string& path) { return needle.in(path); });
    case Block::Subagents: {
      if (r.subagents) {
        const auto entry = r.subagents->find(data.session_id);
        if (entry != r.subagents->end() && entry->second &&
            any(*entry->second, [&](const panel_data::Subagent& s) {
              return needle.in(s.name) || needle.in(s.kind) || needle.in(s.description) || needle.in(s.detail);
            })) {
          return true;
        }
      }
      return any(fleet, [&](const std::string& name) { return needle.in(name); });
    }
    case Block::McpServers:
      return r.metrics && any(r.metrics->mcp, [&](const auto& use) { return needle.in(use.server) || needle.in(use.tool); });
    case Block::Skills:
      return r.metrics && r.metrics->skills_known &&
             any(r.metrics->skills, [&](const std::string& skill) { return needle.in(skill); });
    case Block::Commands:
      return r.commands && *r.commands && any(**r.commands, [&](const panel_data::Command& c) {
               return needle.in(c.command) || needle.in(c.folder) || needle.in(c.output);
             });
    default:
      return false;  // blocks without rows hide while a filter is active
  }
}

}  // namespace

std::vector<std::pair<panel_blocks::Block, bool>> shown_blocks(const panel_blocks::Blocks& blocks, std::string_view filter,
                                                               bool force_open, const panel_data::SummaryInput& data,
                                                               const std::vector<std::string>& fleet) {
  const std::string_view trimmed = tarnwick_core::agent_text::trim(filter);
  const Needle needle{lowered(trimmed), {}};
  std::vector<std::pair<Block, bool>> out;
  for (Block block : blocks.order) {
    if (block == Block::KnowledgeBase && !data.kb_shown) continue;
    if (!trimmed.empty() && !any_row(block, needle, data, fleet)) continue;
    const bool folded = std::find(blocks.collapsed.begin(), blocks.collapsed.end(), block) != blocks.collapsed.end();
    out.emplace_back(block, force_open || !folded);
  }
  return out;
}

}  // namespace tarnwick::panel_filter
