/*
 * Checks a feedback draft, turns it into a payload with its JSON text, and prepares the log cut
 * and system version that can go along. payload runs validate before it copies anything, then
 * trims the texts again, because validate returns only a verdict. The log cut works purely on its
 * arguments, while os_version reads a file and leaves the parsing to os_version_from.
 */
#include <tarnwick_core/feedback/feedback.hpp>

#include <fstream>
#include <iterator>

#include <platform/text.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/lang/lang.hpp>

namespace tarnwick_core::feedback {

namespace {

namespace at = agent_text;

bool has_space_inside(std::string_view text) {
  // The loop has no step of its own: next_code_point moves i past the character it decodes.
  for (size_t i = 0; i < text.size();) {
    if (at::is_space(at::next_code_point(text, i))) return true;
  }
  return false;
}

std::expected<void, FeedbackError> check_email(std::string_view raw) {
  std::string_view email = at::trim(raw);
  // The address is optional, so a blank one passes.
  if (email.empty()) return {};
  if (at::code_points(email) > MAX_EMAIL_CHARS || has_space_inside(email))
    return std::unexpected(FeedbackError::InvalidEmail);
  size_t at_sign = email.find('@');
  if (at_sign == std::string_view::npos || at_sign == 0) return std::unexpected(FeedbackError::InvalidEmail);
  std::string_view domain = email.substr(at_sign + 1);
  // The search above stops at the first @, so a second one shows up in the domain. The length test
  // also keeps size() - 2 below from wrapping round.
  if (domain.find('@') != std::string_view::npos || domain.size() < 3)
    return std::unexpected(FeedbackError::InvalidEmail);
  // Looks for a dot with the domain's first and last bytes left out: "b.c" leaves "." and passes,
  // while ".bc" leaves "b" and "bc." leaves "c", both refused.
  if (domain.substr(1, domain.size() - 2).find('.') == std::string_view::npos)
    return std::unexpected(FeedbackError::InvalidEmail);
  return {};
}

}  // namespace

std::string_view wire_name(Category c) {
  switch (c) {
    case Category::Bug: return "bug";
    case Category::Idea: return "idea";
    case Category::Other: return "other";
  }
  return "bug";
}

std::string text(FeedbackError e) {
  const bool es = lang::spanish();
  switch (e) {
    case FeedbackError::EmptyMessage: return es ? "Escribe un mensaje." : "Write a message.";
    case FeedbackError::MessageTooLong: return es ? "El mensaje es demasiado largo." : "The message is too long.";
    case FeedbackError::InvalidEmail: return es ? "Este correo no es válido." : "This email is not valid.";
  }
  return {};
}

std::string Payload::to_json() const {
  std::string out = "{\"v\":" + std::to_string(v);
  // The leading comma is right because v is written before any member. Keys go out unescaped, so
  // they must be plain literals; values pass through json_quote.
  auto member = [&](std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += at::json_quote(value);
  };
  member("category", wire_name(category));
  member("message", message);
  if (email) member("email", *email);
  member("app_version", app_version);
  member("os_version", os_version);
  member("arch", arch);
  if (log) member("log", *log);
  out += '}';
  return out;
}

std::expected<void, FeedbackError> validate(const FeedbackDraft& draft) {
  // Trimmed before the tests, so a message of blanks counts as empty and outer blanks don't use up
  // the limit.
  std::string_view message = at::trim(draft.message);
  if (message.empty()) return std::unexpected(FeedbackError::EmptyMessage);
  if (at::code_points(message) > MAX_MESSAGE_CHARS) return std::unexpected(FeedbackError::MessageTooLong);
  return check_email(draft.email);
}

std::expected<Payload, FeedbackError> payload(const FeedbackDraft& draft, SystemInfo info,
                                              std::optional<std::string> log) {
  if (auto ok = validate(draft); !ok) return std::unexpected(ok.error());
  Payload p;
  p.category = draft.category;
  p.message = std::string(at::trim(draft.message));
  std::string_view email = at::trim(draft.email);
  if (!email.empty()) p.email = std::string(email);
  p.app_version = std::move(info.app_version);
  p.os_version = std::move(info.os_version);
  p.arch = std::move(info.arch);
  if (draft.include_log && log) p.log = std::move(*log);
  return p;
}

std::string log_excerpt(std::string_view text, std::optional<std::string_view> home, std::size_t max_bytes) {
  std::string replaced;
  // An empty home would match at every position without moving i on, and the loop would never end.
  if (home && !home->empty()) {
    replaced.reserve(text.size());
    for (size_t i = 0;;) {
      size_t hit = text.find(*home, i);
      if (hit == std::string_view::npos) {
        replaced.append(text.substr(i));
        break;
      }
      replaced.append(text.substr(i, hit - i));
      replaced += '~';
      i = hit + home->size();
    }
  } else {
    replaced.assign(text);
  }
  // The cut comes after the replacement, so it can't split a home path and leave a piece of it
  // unreplaced.
  if (replaced.size() <= max_bytes) return replaced;
  const size_t start = replaced.size() - max_bytes;
  // Looking at the byte before pos keeps a line that begins exactly at the window. With "ab\ncd\n"
  // and 4 bytes, start is 2, and pos 3 follows a newline, giving "cd\n".
  for (size_t pos = start; pos < replaced.size() && pos - start < max_bytes; ++pos) {
    if (pos > 0 && replaced[pos - 1] == '\n') return replaced.substr(pos);
  }
  // No line starts in the window, so only UTF-8 continuation bytes (10xxxxxx) are skipped, lest
  // the text begin inside a character.
  size_t pos = start;
  while (pos < replaced.size() && (static_cast<unsigned char>(replaced[pos]) & 0xC0) == 0x80) ++pos;
  return replaced.substr(pos);
}

std::string os_version_from(std::string_view os_release) {
  for (size_t start = 0; start < os_release.size();) {
    size_t end = os_release.find('\n', start);
    std::string_view line = os_release.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moved on before the tests below, so that continue reaches the next line.
    start = end == std::string_view::npos ? os_release.size() : end + 1;
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = platform::text::trim(line.substr(11));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The first two dot-separated numbers.
    size_t cut = value.find('.');
    // "22.04.3" is cut at its second dot to "22.04"; "12" has none and stays whole.
    if (cut != std::string_view::npos) {
      size_t second = value.find('.', cut + 1);
      if (second != std::string_view::npos) value = value.substr(0, second);
    }
    if (!value.empty()) return std::string(value);
  }
  return "unknown";
}

std::string os_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    // The first file that opens decides, even when it yields "unknown"; the second is tried only
    // if the first can't be opened.
    if (!in) continue;
    return os_version_from(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  return "unknown";
}

}  // namespace tarnwick_core::feedback
