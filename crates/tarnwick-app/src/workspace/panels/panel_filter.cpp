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

}  // namespace

std::string lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = utf8proc_int32_t(tarnwick_core::agent_text::next_code_point(text, i));
    if (cp == 0x130) {  // İ lower-cases to i and a combining dot above
      append(out, 'i');
      append(out, 0x307);
    } else {
      append(out, utf8proc_tolower(cp));
    }
  }
  return out;
}

bool matches(std::string_view filter, const std::vector<std::string_view>& texts) {
  const std::string_view needle = tarnwick_core::agent_text::trim(filter);
  if (needle.empty()) return true;
  const std::string low = lowered(needle);
  return std::any_of(texts.begin(), texts.end(),
                     [&](std::string_view text) { return lowered(text).find(low) != std::string::npos; });
}

}  // namespace tarnwick::panel_filter
