/*
 * Parses Markdown with md4c and edits the source by byte ranges, so text outside the replaced
 * stretches is copied as it stands. images_of and mermaid_blocks each run one parse whose
 * callbacks fill a scan structure, passed as the user pointer, with what was found and where. The
 * callbacks turn md4c's pointers into offsets by subtracting the start of the text, so the text
 * scanned must be the buffer given to md_parse. rewrite_mermaid swaps the fenced blocks for links
 * or annotated code, shaped by as_block, and its edited copy then goes through neutralize_except.
 */
#include <tarnwick_app/viewer/doc_markdown.hpp>

#include <md4c.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/host/remote.hpp>

namespace tarnwick::doc_markdown {
namespace {

// `end` is one past the closing ")". `located` turns true when "![" is found and false again when
// no ")" follows, so the range holds only while it is true.
struct Found {
  std::string destination;
  std::size_t start = 0, end = 0;  // the image's source range
  bool located = false;
};

struct Scan {
  std::string_view text;
  std::vector<Found> images;
  // Raised on entering an image and lowered on leaving. Only the step from 0 to 1 records an image
  // and only the step back to 0 closes it, so an image inside alt text belongs to the outer one's
  // range.
  int depth = 0;            // images inside images' alt text
  std::size_t last_end = 0;  // where the last text reported ends
  std::optional<std::size_t> src_end;  // where the open image's address ends, when md4c points into the text
};

// md4c hands an attribute over in pieces whose offset list ends with the total size. Offsets 0, 5,
// 9 with size 9 give [0, 5) and [5, 9), and the loop stops at the 9.
std::string attribute(const MD_ATTRIBUTE& a) {
  if (!a.substr_offsets) return std::string(a.text, a.size);
  std::string out;
  for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
    const MD_OFFSET from = a.substr_offsets[i], to = a.substr_offsets[i + 1];
    out.append(a.text + from, to - from);
  }
  return out;
}

// md4c may report text from its own buffers or constants, such as a line break, and an offset
// computed from such a pointer would be meaningless. The end of the text counts as inside.
bool inside(std::string_view text, const char* p) { return p >= text.data() && p <= text.data() + text.size(); }

// An image runs from its "![" (the first after the text before it) to the
// ")" after its address.
int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& s = *static_cast<Scan*>(user);
  // A callback that returns anything but 0 stops the parse, so uninteresting spans return 0 too.
  if (type != MD_SPAN_IMG) return 0;
  if (s.depth++ > 0) return 0;
  const auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
  Found f;
  f.destination = attribute(img->src);
  // Plain text before the image has already moved last_end up to it. In "a ![b](c.png)" the text
  // "a " sets it to 2, which is where "![" is found.
  const std::size_t open = s.text.find("![", s.last_end);
  if (open != std::string_view::npos) {
    f.start = open;
    f.located = true;
  }
  // Cleared first, so that an address md4c built in its own buffer does not inherit the end of the
  // previous image's address.
  s.src_end.reset();
  if (img->src.text && img->src.size > 0 && inside(s.text, img->src.text))
    s.src_end = std::size_t(img->src.text - s.text.data()) + img->src.size;
  s.images.push_back(std::move(f));
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& s = *static_cast<Scan*>(user);
  // The alt text has been reported by now, so last_end lies past it and brackets within it are not
  // taken for the address.
  if (type != MD_SPAN_IMG || --s.depth > 0) return 0;
  Found& f = s.images.back();
  std::size_t from = s.src_end.value_or(std::string_view::npos);
  if (from == std::string_view::npos) {
    // Without a pointer into the text, the address is taken to begin after the first "](" past the
    // alt text.
    const std::size_t bracket = s.text.find("](", std::max(s.last_end, f.start));
    from = bracket == std::string_view::npos ? bracket : bracket + 2;
  }
  // In "a ![b](c.png)" the address ends at 12, where the ")" stands, so `end` becomes 13.
  const std::size_t close = from == std::string_view::npos ? from : s.text.find(')', from);
  if (close == std::string_view::npos) f.located = false;
  else f.end = close + 1;
  // The next image's "![" is searched from here, which keeps two images from claiming the same
  // one.
  if (f.located) s.last_end = f.end;
  return 0;
}

int none(MD_BLOCKTYPE, void*, void*) { return 0; }
int seen_text(MD_TEXTTYPE, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& s = *static_cast<Scan*>(user);
  // Text from outside the buffer is ignored, and the maximum keeps the mark from moving back.
  if (inside(s.text, data)) s.last_end = std::max(s.last_end, std::size_t(data - s.text.data()) + size);
  return 0;
}

std::vector<Found> images_of(std::string_view text) {
  Scan s{text, {}, 0, 0, std::nullopt};
  MD_PARSER parser{};
  // The extensions decide what counts as an image or a code block, so mermaid_blocks uses the same
  // set.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = none;
  parser.leave_block = none;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = seen_text;
  md_parse(text.data(), MD_SIZE(text.size()), &parser, &s);
  return std::move(s.images);
}

struct FenceScan {
  std::string_view text;
  std::vector<MermaidBlock> blocks;
  bool in_mermaid = false;
  char fence = 0;
  // Starts at the line after the opening fence and moves past each content line seen, so at the
  // end it marks where a closing fence would stand.
  std::size_t content_end = 0;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t offset_of(std::string_view text, const char* p) { return std::size_t(p - text.data()); }

// The line that starts at `at`: a closing fence of `fence` once the
// container's marks are passed over.
bool closing_fence(std::string_view line, char fence) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
  std::size_t run = 0;
  while (i < line.size() && line[i] == fence) ++i, ++run;
  // "> ```" passes: the mark and space are skipped, the run is 3 and nothing follows. Text after
  // the run makes it an ordinary line.
  if (run < 3) return false;
  for (; i < line.size(); ++i)
    if (!space(line[i])) return false;
  return true;
}

int fence_enter(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& s = *static_cast<FenceScan*>(user);
  if (type != MD_BLOCK_CODE) return 0;
  const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
  // fence_char is 0 for code made by indentation, which has no info string.
  if (code->fence_char == 0 || !code->lang.text || code->lang.size == 0) return 0;
  if (std::string_view(code->lang.text, code->lang.size) != "mermaid") return 0;
  const char* begin = s.text.data();
  // The search for the fence starts at the info string, so it must point into the text.
  if (code->info.text < begin || code->info.text > begin + s.text.size()) return 0;
  // From the info string back over the fence.
  std::size_t start = offset_of(s.text, code->info.text);
  while (start > 0 && s.text[start - 1] != code->fence_char && s.text[start - 1] != '\n') --start;
  while (start > 0 && s.text[start - 1] == code->fence_char) --start;
  MermaidBlock b;
  // The block starts at its first fence character, leaving container marks such as "> " before the
  // range; as_block relies on that.
  b.start = start;
  const std::size_t line_end = s.text.find('\n', start);
  s.content_end = line_end == std::string_view::npos ? s.text.size() : line_end + 1;
  s.blocks.push_back(std::move(b));
  s.in_mermaid = true;
  s.fence = code->fence_char;
  return 0;
}

int fence_leave(MD_BLOCKTYPE type, void*, void* user) {
  auto& s = *static_cast<FenceScan*>(user);
  if (type != MD_BLOCK_CODE || !s.in_mermaid) return 0;
  s.in_mermaid = false;
  std::size_t end = s.content_end;
  const std::size_t next = s.text.find('\n', end);
  const std::string_view line = s.text.substr(end, next == std::string_view::npos ? std::string_view::npos : next - end);
  // A fence left open has no closing line, so the block then ends with its content. For
  // "```mermaid\nA\n```\nx" content_end is 13, the closing line is [13, 16) and `end` becomes 17,
  // the offset of "x".
  if (end < s.text.size() && closing_fence(line, s.fence)) end = next == std::string_view::npos ? s.text.size() : next + 1;
  s.blocks.back().end = end;
  return 0;
}

int fence_text(MD_TEXTTYPE, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& s = *static_cast<FenceScan*>(user);
  if (!s.in_mermaid) return 0;
  // Container marks are not part of what md4c reports, so `source` holds the diagram's code alone,
  // even inside a quote.
  s.blocks.back().source.append(data, size);
  const char* begin = s.text.data();
  if (data >= begin && data + size <= begin + s.text.size()) {
    std::size_t to = offset_of(s.text, data) + size;
    // A content line's break ends it in the source too.
    if (to < s.text.size() && s.text[to] == '\n' && (size == 0 || data[size - 1] != '\n')) ++to;
    s.content_end = std::max(s.content_end, to);
  }
  return 0;
}

int no_span_at_all(MD_SPANTYPE, void*, void*) { return 0; }

}  // namespace

std::vector<MermaidBlock> mermaid_blocks(std::string_view text) {
  FenceScan s{text, {}, false, 0, 0};
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = fence_enter;
  parser.leave_block = fence_leave;
  parser.enter_span = no_span_at_all;
  parser.leave_span = no_span_at_all;
  parser.text = fence_text;
  md_parse(text.data(), MD_SIZE(text.size()), &parser, &s);
  return std::move(s.blocks);
}

std::string diagram_uri(std::string_view source, bool dark) {
  std::string bytes(source);
  // 0xFF occurs in no valid UTF-8, so it marks the end of the code. The theme stays out of the
  // hash: both variants of a diagram share their digits.
  bytes += char(0xFF);
  return fmt::format("tarnwick-mermaid://{}/{:016x}", dark ? "dark" : "light", tarnwick_core::remote::siphash13(bytes));
}

std::string syntax_note() {
  return std::string(platform::lang::tr("⚠ This Mermaid diagram has a syntax error. The code is shown instead.",
                                        "⚠ Este diagrama Mermaid tiene un error de sintaxis. Se muestra el código."));
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return space(c) || c == '>'; });
}

std::pair<std::string, bool> container_of(std::string_view text, std::size_t offset) {
  // The search starts before `offset`, so a line break standing at `offset` itself is not taken
  // for the line's start.
  const std::size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::string prefix;
  bool only = true;
  // Characters of several bytes become one space.
  for (std::size_t i = line_start; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes are skipped, so "é" adds one space. For "- " the prefix is two spaces and
    // the flag is false.
    if ((c & 0xC0) == 0x80) continue;
    if (space(char(c)) || c == '>') {
      prefix += char(c);
    } else {
      prefix += ' ';
      only = false;
    }
  }
  return {prefix, only};
}

std::string as_block(std::string_view text, std::size_t start, std::size_t end, std::string_view replacement) {
  const auto [prefix, flag] = container_of(text, start);
  std::string lead;
  const std::size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  // Text on the line right above would absorb the replacement into its paragraph, so an empty
  // container line is put between. After "Hello\n" the result reads "Hello\n\n" and then the
  // replacement. A list marker before the block clears the flag, and no line is added.
  if (flag && nl != std::string_view::npos) {
    const std::size_t before = nl == 0 ? std::string_view::npos : text.rfind('\n', nl - 1);
    const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
    if (!is_blank(text.substr(from, nl - from))) lead = "\n" + prefix;
  }
  // Tells whether the range swallowed its final line break, which the replacement must then give
  // back.
  const bool ends_break = end < text.size() ? (end > 0 && text[end - 1] == '\n') : (!text.empty() && text.back() == '\n');
  std::string_view next;
  if (ends_break) {
    const std::size_t stop = text.find('\n', end);
    next = end <= text.size() ? text.substr(end, stop == std::string_view::npos ? std::string_view::npos : stop - end)
                              : std::string_view();
  } else {
    const std::size_t stop = text.find('\n', end);
    if (stop != std::string_view::npos) {
      const std::size_t after = text.find('\n', stop + 1);
      next = text.substr(stop + 1, after == std::string_view::npos ? std::string_view::npos : after - stop - 1);
    }
  }
  // The separating line keeps ">" but drops trailing white space, so it stays in the quote while
  // being blank.
  std::string trimmed = prefix;
  while (!trimmed.empty() && space(trimmed.back())) trimmed.pop_back();
  std::string out = lead + std::string(replacement);
  const bool blank_next = is_blank(next);
  if (blank_next) return ends_break ? out + "\n" : out;
  return ends_break ? out + "\n" + trimmed + "\n" : out + "\n" + trimmed;
}

Rewritten rewrite_mermaid(std::string_view text, bool dark, std::string_view note,
                          const std::function<bool(std::string_view)>& is_valid) {
  const std::vector<MermaidBlock> blocks = mermaid_blocks(text);
  if (blocks.empty()) return {std::string(text), {}};
  std::string copy(text);
  std::vector<Diagram> diagrams;
  // The ranges refer to `text`, so working from the last block keeps the earlier offsets valid in
  // `copy` whatever the replacements' lengths.
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    std::string replacement;
    if (is_valid(b->source)) {
      const std::string uri = diagram_uri(b->source, dark);
      replacement = as_block(text, b->start, b->end, "![Mermaid diagram](" + uri + ")");
      // Blocks A, B, A are met as A, B, A from the end and stored as A, B; the reversal below
      // gives B, A.
      if (std::none_of(diagrams.begin(), diagrams.end(), [&](const Diagram& d) { return d.uri == uri; }))
        diagrams.push_back({uri, b->source});
    } else {
      const auto [prefix, flag] = container_of(text, b->start);
      std::string own(text.substr(b->start, b->end - b->start));
      if (own.ends_with('\n')) own.pop_back();
      std::string trimmed = prefix;
      while (!trimmed.empty() && space(trimmed.back())) trimmed.pop_back();
      // The note needs the container's prefix and a blank line before it, or it would leave the
      // quote or list item.
      replacement = as_block(text, b->start, b->end, own + "\n" + trimmed + "\n" + prefix + std::string(note));
    }
    copy.replace(b->start, b->end - b->start, replacement);
  }
  std::reverse(diagrams.begin(), diagrams.end());
  // The diagram links contain "://" and would count as outside, so exactly the addresses made here
  // are kept.
  std::string safe = neutralize_except(copy, [&](std::string_view d) {
    return std::any_of(diagrams.begin(), diagrams.end(), [&](const Diagram& x) { return x.uri == d; });
  });
  return {std::move(safe), std::move(diagrams)};
}

bool outside(std::string_view destination) {
  std::string lower(destination);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find("://") != std::string::npos) return true;
  if (lower.size() >= 5 && (lower.starts_with("data:") || lower.starts_with("file:"))) return true;
  if (!lower.empty() && (lower[0] == '/' || lower[0] == '\\')) return true;
  // Catches drive paths such as "C:\a.png", while "img/a.png" reaches the final false.
  if (lower.size() >= 2 && std::isalpha(static_cast<unsigned char>(lower[0])) && lower[1] == ':') return true;
  return false;
}

std::string neutralize_except(std::string_view text, const std::function<bool(std::string_view)>& keep) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Found& f : images_of(text)) {
    if (!outside(f.destination) || (keep && keep(f.destination))) continue;
    if (!f.located) continue;
    // Ranges must ascend without overlap, since the loop below copies the gaps between them.
    if (!ranges.empty() && f.start < ranges.back().second) continue;
    ranges.emplace_back(f.start, f.end);
  }
  if (ranges.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end] : ranges) {
    // For "a ![b](data:x) c" the range is [2, 14): "a " is copied, the marker added, and " c"
    // follows from 14.
    out.append(text.substr(at, start - at));
    out.append(NOT_SHOWN);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

std::string neutralize_images(std::string_view text) { return neutralize_except(text, nullptr); }

std::vector<std::string> diagram_uris(std::string_view text) {
  std::vector<std::string> out;
  for (const Found& f : images_of(text))
    if (f.destination.starts_with("tarnwick-mermaid://") &&
        std::find(out.begin(), out.end(), f.destination) == out.end())
      out.push_back(f.destination);
  return out;
}

}  // namespace tarnwick::doc_markdown
