#include <tarnwick_core/usage/parse.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <unordered_set>
#include <variant>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include <platform/rfc3339.hpp>
#include <platform/utf8.hpp>

#include <tarnwick_core/json/json.hpp>

namespace json_reader = tarnwick_core::json;

namespace tarnwick_core::usage::parse {

namespace {

using event::FileUsage;
using event::Source;
using event::Time;
using event::TurnSpan;
using event::UsageEvent;
using nlohmann::json;
using namespace std::string_view_literals;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finding lines and the words that make a line worth reading, in one pass.
//
// Most of a transcript is tool output that gives nothing, so a line is read
// only when it holds one of a few words. The text is looked at 32 bytes at a
// time: a block is quiet when it holds no line feed and no place where a
// word's first byte stands with its last byte at the word's length; in the
// rare other blocks only those places are checked. Real tool output is full
// of the words' first letters, which a search for each word by its first
// letter would stop at again and again.

/// The words of one format: a line holding none of them gives nothing once
/// the session is known. Lines written with escapes may spell any key or
/// value, so "\u" is always one of them.
template <std::size_t N>
struct Words {
  std::array<std::string_view, N> list;
  std::size_t longest = 0;
  constexpr explicit Words(std::array<std::string_view, N> words) : list(words) {
    for (auto w : words) longest = std::max(longest, w.size());
  }
};

constexpr Words<3> CLAUDE_WORDS({"assistant", "turn_duration", "\\u"});
constexpr Words<4> CODEX_WORDS({"session_meta", "turn_context", "event_msg", "\\u"});

constexpr std::size_t BLOCK = 32;

/// The first block from `at` on that is not quiet: its line feeds and the
/// places where a word may start, one bit per byte. Both masks are empty
/// when every block up to `last` (the last block start whose reads stay in
/// the text) was quiet; `at` is then the first block not looked at.
struct Hits {
  std::size_t at = 0;
  std::uint32_t lines = 0, words = 0;
};

#if defined(__x86_64__)
// The words are constants, so each probe's offset and bytes are built into
// the loop.
template <const auto& W, std::size_t... K>
__attribute__((target("avx2"), always_inline)) inline __m256i word_starts_avx2(const char* p, __m256i b,
                                                                              std::index_sequence<K...>) {
  return (_mm256_and_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(W.list[K].front())),
                           _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + W.list[K].size() - 1)),
                                             _mm256_set1_epi8(W.list[K].back()))) |
          ...);
}

/// One block's line feeds and word starts, as byte masks.
struct Block256 {
  __m256i lines, starts;
};

template <const auto& W>
__attribute__((target("avx2"), always_inline)) inline Block256 block_avx2(const char* p) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {_mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n')),
          word_starts_avx2<W>(p, b, std::make_index_sequence<W.list.size()>())};
}

__attribute__((target("avx2"), always_inline)) inline Hits found_avx2(std::size_t at, Block256 h) {
  return {at, std::uint32_t(_mm256_movemask_epi8(h.lines)), std::uint32_t(_mm256_movemask_epi8(h.starts))};
}

template <const auto& W>
__attribute__((target("avx2"))) Hits next_hits_avx2(const char* s, std::size_t at, std::size_t last) {
  // Two blocks a round while both fit, with one test for the pair.
  for (; at + BLOCK <= last; at += 2 * BLOCK) {
    const auto a = block_avx2<W>(s + at), b = block_avx2<W>(s + at + BLOCK);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a.lines, a.starts), _mm256_or_si256(b.lines, b.starts));
    if (_mm256_testz_si256(any, any)) continue;
    const Hits h = found_avx2(at, a);
    return h.lines | h.words ? h : found_avx2(at + BLOCK, b);
  }
  for (; at <= last; at += BLOCK) {
    const Hits h = found_avx2(at, block_avx2<W>(s + at));
    if (h.lines | h.words) return h;
  }
  return {at, 0, 0};
}

template <const auto& W, std::size_t... K>
inline __m128i word_starts_sse2(const char* p, __m128i b, std::index_sequence<K...>) {
  return (_mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(W.list[K].front())),
                        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + W.list[K].size() - 1)),
                                       _mm_set1_epi8(W.list[K].back()))) |
          ...);
}

template <const auto& W>
Hits next_hits_sse2(const char* s, std::size_t at, std::size_t last) {
  constexpr auto probes = std::make_index_sequence<W.list.size()>();
  const __m128i feed = _mm_set1_epi8('\n');
  for (; at <= last; at += BLOCK) {
    const char* p = s + at;
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i w0 = word_starts_sse2<W>(p, b0, probes), w1 = word_starts_sse2<W>(p + 16, b1, probes);
    const __m128i l0 = _mm_cmpeq_epi8(b0, feed), l1 = _mm_cmpeq_epi8(b1, feed);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(w0, w1), _mm_or_si128(l0, l1))))
      return {at, std::uint32_t(_mm_movemask_epi8(l0)) | std::uint32_t(_mm_movemask_epi8(l1)) << 16,
              std::uint32_t(_mm_movemask_epi8(w0)) | std::uint32_t(_mm_movemask_epi8(w1)) << 16};
  }
  return {at, 0, 0};
}

template <const auto& W>
Hits next_hits(std::string_view text, std::size_t at, std::size_t last) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? next_hits_avx2<W>(text.data(), at, last) : next_hits_sse2<W>(text.data(), at, last);
}
#endif

template <std::size_t N>
bool word_at(std::string_view text, std::size_t at, const Words<N>& words) {
  for (auto w : words.list)
    if (text.substr(at).starts_with(w)) return true;
  return false;
}

template <std::size_t N>
bool holds_word(std::string_view part, const Words<N>& words) {
  for (auto w : words.list)
    if (part.find(w) != std::string_view::npos) return true;
  return false;
}

/// Calls `f(line, wanted)` with every line that holds something other than
/// white space, a CR before the LF removed; `wanted` tells whether the line
/// holds one of `words`.
template <const auto& words, class F>
void each_line(std::string_view text, F&& f) {
  std::size_t start = 0;  // of the current line
  bool wanted = false;    // a word was seen in the current line
  auto end_line = [&](std::size_t end) {
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const bool had = wanted;
    wanted = false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line)
      if (!json_space(c)) {
        f(line, had);
        return;
      }
  };
  std::size_t at = 0;  // bytes before it are looked at
#if defined(__x86_64__)
  // Blocks whose reads, the words' last bytes among them, stay in the text.
  const std::size_t reach = BLOCK + words.longest - 1;
  if (text.size() >= reach) {
    const std::size_t last = text.size() - reach;
    while (at <= last) {
      const Hits h = next_hits<words>(text, at, last);
      at = h.at;
      if (!h.lines && !h.words) break;
      for (std::uint32_t m = h.lines | h.words; m; m &= m - 1) {
        const unsigned j = unsigned(__builtin_ctz(m));
        if (h.lines >> j & 1) end_line(h.at + j);
        else if (!wanted) wanted = word_at(text, h.at + j, words);
      }
      at += BLOCK;
    }
  }
#endif
  // The rest, line by line: a word seen there starts at or after `at`.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (!wanted) wanted = holds_word(text.substr(at, end - at), words);
    at = end + 1;
    end_line(end);
  }
  if (start < text.size()) end_line(text.size());
}

/// The line itself when it is valid UTF-8, else its copy in `fixed` with
/// each invalid byte replaced, as replacing them in the whole text would.
std::string_view valid_line(std::string_view line, std::string& fixed) {
  if (platform::utf8::valid(line)) return line;
  fixed = platform::utf8::lossy(line);
  return fixed;
}

const json* at_key(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_at(const json* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

}  // namespace

// Usage counts UTC times from 1970 on: "Z", "+00:00" or no zone at all.
std::optional<Time> parse_timestamp(std::string_view s) {
  std::size_t zone = 19;
  if (s.size() > zone && s[zone] == '.') {
    ++zone;
    while (zone < s.size() && s[zone] >= '0' && s[zone] <= '9') ++zone;
  }
  if (s.size() < 19) return std::nullopt;
  const std::string_view suffix = s.substr(zone);
  std::optional<platform::rfc3339::Instant> at;
  if (suffix.empty()) {
    std::array<char, 64> text{};
    if (s.size() + 1 > text.size()) return std::nullopt;
    std::copy(s.begin(), s.end(), text.begin());
    text[s.size()] = 'Z';
    at = platform::rfc3339::parse(std::string_view(text.data(), s.size() + 1));
  } else if (suffix == "Z" || suffix == "+00:00") {
    at = platform::rfc3339::parse(s);
  }
  if (!at || at->time_since_epoch().count() < 0) return std::nullopt;
  const auto secs = std::chrono::floor<std::chrono::seconds>(*at);
  return Time{std::uint64_t(secs.time_since_epoch().count()), std::uint32_t((*at - secs).count())};
}

std::optional<Time> timestamp(const json& record) {
  const std::string* s = string_at(at_key(record, "timestamp"));
  if (!s) return std::nullopt;
  return parse_timestamp(*s);
}

namespace {

/// Calls `f(key)` for each member of the object that comes next, which must
/// read the member's value; any other value is skipped. False when the value
/// was not an object.
template <class F>
bool each_member(json_reader::Reader& r, std::string& key, F&& f) {
  if (r.peek() != json_reader::Kind::Object) {
    r.skip_value();
    return false;
  }
  if (!r.begin_object("an object")) return false;
  while (r.next_key(key)) f();
  return true;
}

std::optional<std::string> take_string(json_reader::Reader& r) {
  std::string s;
  if (!r.take_string(s)) return std::nullopt;
  return s;
}

// What one line says, read in one pass. A key written twice counts by its
// last value, and the line counts only when the whole of it is valid JSON.
struct ClaudeUsage {
  std::optional<std::uint64_t> input, output, cache_write, cache_read;
};
struct ClaudeMessage {
  std::optional<std::string> model, id;
  std::optional<ClaudeUsage> usage;
};
struct ClaudeLine {
  std::optional<std::string> session_id, cwd, type, subtype, timestamp;
  std::optional<std::uint64_t> duration_ms;
  std::optional<ClaudeMessage> message;
};

bool read_claude_line(std::string_view line, ClaudeLine& out) {
  json_reader::Reader r(line);
  std::string key;
  each_member(r, key, [&] {
    if (key == "sessionId"sv) out.session_id = take_string(r);
    else if (key == "cwd"sv) out.cwd = take_string(r);
    else if (key == "type"sv) out.type = take_string(r);
    else if (key == "subtype"sv) out.subtype = take_string(r);
    else if (key == "timestamp"sv) out.timestamp = take_string(r);
    else if (key == "durationMs"sv) out.duration_ms = r.take_u64();
    else if (key == "message"sv) {
      ClaudeMessage m;
      std::string inner;
      if (each_member(r, inner, [&] {
            if (inner == "model"sv) m.model = take_string(r);
            else if (inner == "id"sv) m.id = take_string(r);
            else if (inner == "usage"sv) {
              ClaudeUsage u;
              std::string field;
              if (each_member(r, field, [&] {
                    if (field == "input_tokens"sv) u.input = r.take_u64();
                    else if (field == "output_tokens"sv) u.output = r.take_u64();
                    else if (field == "cache_creation_input_tokens"sv) u.cache_write = r.take_u64();
                    else if (field == "cache_read_input_tokens"sv) u.cache_read = r.take_u64();
                    else r.skip_value();
                  }))
                m.usage = u;
              else
                m.usage.reset();
            } else {
              r.skip_value();
            }
          }))
        out.message = std::move(m);
      else
        out.message.reset();
    } else {
      r.skip_value();
    }
  });
  r.finish();
  return r.ok();
}

struct CodexTotals {
  std::optional<std::uint64_t> input, cached, output;
};
struct CodexPayload {
  std::optional<std::string> id, cwd, model, type;
  std::optional<std::uint64_t> duration_ms;
  std::optional<CodexTotals> totals;  ///< info.total_token_usage, when both are objects
};
struct CodexLine {
  std::optional<std::string> type, timestamp;
  bool has_payload = false;  ///< present, of any kind
  CodexPayload payload;      ///< its fields when it is an object
};

bool read_codex_line(std::string_view line, CodexLine& out) {
  json_reader::Reader r(line);
  std::string key;
  each_member(r, key, [&] {
    if (key == "type"sv) out.type = take_string(r);
    else if (key == "timestamp"sv) out.timestamp = take_string(r);
    else if (key == "payload"sv) {
      out.has_payload = true;
      CodexPayload p;
      std::string inner;
      each_member(r, inner, [&] {
        if (inner == "id"sv) p.id = take_string(r);
        else if (inner == "cwd"sv) p.cwd = take_string(r);
        else if (inner == "model"sv) p.model = take_string(r);
        else if (inner == "type"sv) p.type = take_string(r);
        else if (inner == "duration_ms"sv) p.duration_ms = r.take_u64();
        else if (inner == "info"sv) {
          p.totals.reset();
          std::string info_key;
          each_member(r, info_key, [&] {
            if (info_key != "total_token_usage"sv) {
              r.skip_value();
              return;
            }
            CodexTotals t;
            std::string field;
            if (each_member(r, field, [&] {
                  if (field == "input_tokens"sv) t.input = r.take_u64();
                  else if (field == "cached_input_tokens"sv) t.cached = r.take_u64();
                  else if (field == "output_tokens"sv) t.output = r.take_u64();
                  else r.skip_value();
                }))
              p.totals = t;
            else
              p.totals.reset();
          });
        } else {
          r.skip_value();
        }
      });
      out.payload = std::move(p);
    } else {
      r.skip_value();
    }
  });
  r.finish();
  return r.ok();
}

std::optional<Time> time_of(const std::optional<std::string>& s) {
  return s ? parse_timestamp(*s) : std::nullopt;
}

}  // namespace

namespace {

/// What a Claude Code transcript's lines have given so far.
struct Claude {
  FileUsage out;
  std::unordered_set<std::string> taken;
  std::string fixed;

  Claude() { out.source = Source::Claude; }
  void feed(std::string_view text) {
    each_line<CLAUDE_WORDS>(text, [this](std::string_view line, bool wanted) { this->line(line, wanted); });
  }
  void line(std::string_view line, bool wanted) {
    // Most bytes are tool results, which give nothing once the session id
    // and folder are known: such lines are passed over unparsed.
    if (!wanted && out.session_id && out.project) return;
    ClaudeLine record;
    if (!read_claude_line(valid_line(line, fixed), record)) return;
    if (!out.session_id && record.session_id) out.session_id = std::move(record.session_id);
    if (!out.project && record.cwd) out.project = std::move(*record.cwd);
    if (!record.type) return;
    if (*record.type == "system") {
      if (!record.subtype || *record.subtype != "turn_duration") return;
      auto at = time_of(record.timestamp);
      if (at && record.duration_ms) out.turns.push_back(TurnSpan{*at, *record.duration_ms});
      return;
    }
    if (*record.type != "assistant" || !record.message) return;
    ClaudeMessage& message = *record.message;
    if (!message.model || *message.model == "<synthetic>") return;
    if (!message.usage) return;
    auto at = time_of(record.timestamp);
    if (!at) return;
    const ClaudeUsage& usage = *message.usage;
    if (!usage.input || !usage.output) return;
    UsageEvent e;
    e.at = *at;
    e.source = Source::Claude;
    e.model = std::move(*message.model);
    e.input = *usage.input;
    e.cache_write = usage.cache_write.value_or(0);
    e.cache_read = usage.cache_read.value_or(0);
    e.output = *usage.output;
    if (message.id) {
      if (!taken.insert(*message.id).second) return;
      e.message_id = std::move(message.id);
    }
    out.events.push_back(std::move(e));
  }
};

/// What a Codex rollout's lines have given so far.
struct Codex {
  FileUsage out;
  bool meta_taken = false;
  std::optional<std::string> model;
  std::uint64_t prev_input = 0, prev_cached = 0, prev_output = 0;
  std::string fixed;

  Codex() { out.source = Source::Codex; }
  void feed(std::string_view text) {
    each_line<CODEX_WORDS>(text, [this](std::string_view line, bool wanted) { this->line(line, wanted); });
  }
  void line(std::string_view line, bool wanted) {
    if (!wanted) return;
    CodexLine record;
    if (!read_codex_line(valid_line(line, fixed), record)) return;
    if (!record.type) return;
    const CodexPayload& payload = record.payload;
    if (*record.type == "session_meta") {
      if (meta_taken) return;
      meta_taken = true;
      out.session_id = payload.id;
      if (payload.cwd) out.project = *payload.cwd;
      return;
    }
    if (*record.type == "turn_context") {
      if (!record.has_payload) return;
      if (!out.project && payload.cwd) out.project = *payload.cwd;
      if (payload.model) model = *payload.model;
      return;
    }
    if (*record.type != "event_msg" || !record.has_payload || !payload.type) return;
    if (*payload.type == "task_complete") {
      auto at = time_of(record.timestamp);
      if (at && payload.duration_ms) out.turns.push_back(TurnSpan{*at, *payload.duration_ms});
      return;
    }
    if (*payload.type != "token_count" || !payload.totals) return;
    const CodexTotals& totals = *payload.totals;
    if (!totals.input || !totals.cached || !totals.output) return;
    const std::uint64_t input = *totals.input, cached = *totals.cached, output = *totals.output;
    if (input < prev_input || cached < prev_cached || output < prev_output) prev_input = prev_cached = prev_output = 0;
    if (input == prev_input && cached == prev_cached && output == prev_output) return;
    auto at = time_of(record.timestamp);
    if (model && at) {
      std::uint64_t d_input = input - prev_input, d_cached = cached - prev_cached;
      UsageEvent e;
      e.at = *at;
      e.source = Source::Codex;
      e.model = *model;
      e.input = d_input > d_cached ? d_input - d_cached : 0;
      e.cache_read = d_cached;
      e.output = output - prev_output;
      out.events.push_back(std::move(e));
    }
    prev_input = input;
    prev_cached = cached;
    prev_output = output;
  }
};

}  // namespace

struct FileParser::State {
  std::variant<Claude, Codex> parser;
};

FileParser::FileParser(Source source) : state_(std::make_unique<State>()) {
  if (source == Source::Codex) state_->parser.emplace<Codex>();
}

FileParser::~FileParser() = default;

void FileParser::feed(std::string_view lines) {
  std::visit([&](auto& p) { p.feed(lines); }, state_->parser);
}

FileUsage FileParser::finish() {
  return std::visit([](auto& p) { return std::move(p.out); }, state_->parser);
}

FileUsage parse_claude(std::string_view text) {
  FileParser p(Source::Claude);
  p.feed(text);
  return p.finish();
}

FileUsage parse_codex(std::string_view text) {
  FileParser p(Source::Codex);
  p.feed(text);
  return p.finish();
}


}  // namespace tarnwick_core::usage::parse
