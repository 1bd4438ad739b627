/*
 * Decides which panel blocks stay visible under a typed filter, and whether each is drawn open.
 * The filter is trimmed and lower-cased once into a needle, which is then tested against the row
 * texts of each block in the panel's order, stopping at the first hit. Plain ASCII rows are
 * compared in place and other rows go through Unicode lower-casing, so both paths ignore case. A
 * blank filter lets everything through except a knowledge base block that is not in use.
 */
#include <tarnwick_app/workspace/panels/panel_filter.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::panel_filter {
namespace {

// Four bytes are enough for any code point in UTF-8; the returned length says how many were
// written.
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
    // Decoding also moves `i` past the whole character, which is what advances the loop on this
    // path.
    const auto cp = utf8proc_int32_t(tarnwick_core::agent_text::next_code_point(text, i));
    // Handled apart because utf8proc_tolower returns a single code point and this lower case needs
    // two.
    if (cp == 0x130) {  // İ lower-cases to i and a combining dot above
      append(out, 'i');
      append(out, 0x307);
    } else {
      append(out, utf8proc_tolower(cp));
    }
  }
}

}  // namespace

// Callers must fold a needle with this before building a Needle, since rows are folded by the same
// rules and the needle is taken as given.
std::string lowered(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

namespace {

using panel_blocks::Block;

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  // Tests eight bytes at a time: the mask picks the top bit of each byte, which is set only
  // outside ASCII. The memcpy avoids an unaligned read, and the loop below takes the last zero to
  // seven bytes.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether the lower-case ASCII `low` occurs in the ASCII `text`, in any case.
bool ascii_find(std::string_view text, std::string_view low) {
  if (low.empty()) return true;
  if (low.size() > text.size()) return false;
  // The last start where the needle still fits; the size check above keeps this subtraction from
  // wrapping. For "adm" in "README" it is 3, and the match is found at 2.
  const std::size_t last = text.size() - low.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (ascii_lower(text[at]) != low[0]) continue;
    std::size_t k = 1;
    while (k < low.size() && ascii_lower(text[at + k]) == low[k]) ++k;
    if (k == low.size()) return true;
  }
  return false;
}

// The rows' texts hold the lower-cased needle. The needle is folded once;
// a row of plain ASCII is searched in place (only ASCII lowers to ASCII
// there, so a needle with other characters cannot occur in it), and any
// other row is lowered into one buffer reused row after row.
struct Needle {
  // `low` must stay declared before `ascii`: members are initialised in declaration order, and
  // `ascii` is computed from `low` after the argument has been moved into it.
  explicit Needle(std::string lowered) : low(std::move(lowered)), ascii(is_ascii(low)) {}
  std::string low;
  bool ascii = true;
  // Written by the const search, so one Needle must not be used from two threads at once.
  mutable std::string scratch;
  bool in(std::string_view text) const {
    if (is_ascii(text)) return ascii && ascii_find(text, low);
    lower_into(text, scratch);
    return scratch.find(low) != std::string::npos;
  }
  bool in(const std::string& text) const { return in(std::string_view(text)); }
  // An absent text does not match, even for an empty needle.
  bool in(const std::optional<std::string>& text) const { return text && in(std::string_view(*text)); }
};

// Tells whether a block has at least one row holding the needle. A reading that has not arrived or
// has failed counts as having no rows, so its block hides while a filter is active.
bool any_row(Block block, const Needle& needle, const panel_data::SummaryInput& data, const std::vector<std::string>& fleet) {
  const panel_data::Readings& r = data.readings;
  const auto any = [&](const auto& list, auto&& hit) { return std::any_of(list.begin(), list.end(), hit); };
  switch (block) {
    case Block::Connectors: {
      if (data.agent != tarnwick_core::model::Agent::ClaudeCode || !r.connectors) return false;
      // Empty lists take the place of a failed or absent source, so connectors known from the
      // other sources can still match. Being static, they let the conditionals below yield
      // references instead of copying vectors.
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
        // Only this session's own subagents are searched; a session without an entry or with a
        // failed one falls through to the fleet names.
        const auto entry = r.subagents->find(data.session_id);
        if (entry != r.subagents->end() && entry->second &&
            any(*entry->second, [&](const panel_data::Subagent& s) {
              return needle.in(s.name) || needle.in(s.kind) || needle.in(s.description) || needle.in(s.detail) ||
                     needle.in(s.model);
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
             any(r.metrics->skills, [&](const tarnwick_core::metrics::SkillUse& skill) { return needle.in(skill.name); });
    case Block::Commands:
      return r.commands && *r.commands && any(**r.commands, [&](const panel_data::Command& c) {
               return needle.in(c.command) || needle.in(c.description) || needle.in(c.subagent);
             });
    default:
      return false;  // blocks without rows hide while a filter is active
  }
}

}  // namespace

bool matches(std::string_view filter, const std::vector<std::string_view>& texts) {
  // Surrounding blanks do not count, and a filter of blanks alone matches even when `texts` is
  // empty.
  const std::string_view trimmed = tarnwick_core::agent_text::trim(filter);
  if (trimmed.empty()) return true;
  const Needle needle(lowered(trimmed));
  return std::any_of(texts.begin(), texts.end(), [&](std::string_view text) { return needle.in(text); });
}

// Pairs each visible block with whether it is open, keeping the panel's order. The filter itself
// does not unfold anything: a matching block that is folded stays closed unless the caller passes
// `force_open`, and the stored folds are left untouched.
std::vector<std::pair<panel_blocks::Block, bool>> shown_blocks(const panel_blocks::Blocks& blocks, std::string_view filter,
                                                               bool force_open, const panel_data::SummaryInput& data,
                                                               const std::vector<std::string>& fleet) {
  const std::string_view trimmed = tarnwick_core::agent_text::trim(filter);
  const Needle needle(lowered(trimmed));
  std::vector<std::pair<Block, bool>> out;
  for (Block block : blocks.order) {
    if (block == Block::KnowledgeBase && !data.kb_shown) continue;
    // The blank check comes first because an empty needle would still hide blocks that have no
    // rows, such as Status.
    if (!trimmed.empty() && !any_row(block, needle, data, fleet)) continue;
    const bool folded = std::find(blocks.collapsed.begin(), blocks.collapsed.end(), block) != blocks.collapsed.end();
    out.emplace_back(block, force_open || !folded);
  }
  return out;
}

}  // namespace tarnwick::panel_filter
