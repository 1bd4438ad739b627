/*
 * Turns settings, session lists, send results and requests into small JSON files and back, and
 * holds the file operations that carry them. Record tables drive the shared reader and writer for
 * the feed files; hooks and show-settings requests are written by a compact builder but read
 * through the same kind of table. Incoming requests are parsed separately into one variant, whose
 * session text can then be matched to a stored session. On disk, bytes are signed together with
 * the file name, renamed into place, read up to a size limit and removed by file identity.
 */
#include <tarnwick_core/notch_link/notch_link.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using notch_link::FeedProject;
using notch_link::FeedSends;
using notch_link::FeedSession;
using notch_link::FeedSessions;
using notch_link::FeedSettings;
using notch_link::HooksRequest;
using notch_link::ShowSettings;
using notch_link::SendResult;

// Every entry is required, so a new setting added here makes files written without it unreadable.
// The enumerations are stored by name through their name arrays, which have to list the names in
// the order of the enum values.
template <>
struct record<FeedSettings> {
  static constexpr std::string_view name = "FeedSettings";
  static constexpr auto fields = std::tuple{
      field{"version", member<&FeedSettings::version>, Need::Required},
      field{"lang", member<&FeedSettings::lang>, Need::Required, via<lang::read_lang, lang::write_lang>},
      field{"sound", member<&FeedSettings::sound>, Need::Required},
      field{"volume", member<&FeedSettings::volume>, Need::Required},
      field{"open_on_hover", member<&FeedSettings::open_on_hover>, Need::Required},
      field{"close_after_s", member<&FeedSettings::close_after_s>, Need::Required},
      field{"hide_after_min", member<&FeedSettings::hide_after_min>, Need::Required},
      field{"display", member<&FeedSettings::display>, Need::Required},
      field{"placement", member<&FeedSettings::placement>, Need::Required},
      field{"alerts", member<&FeedSettings::alerts>, Need::Required},
      field{"dictation_key_enabled", member<&FeedSettings::dictation_key_enabled>, Need::Required},
      field{"dictation_key", member<&FeedSettings::dictation_key>, Need::Required,
            Enum<settings::DictationKey>{settings::DICTATION_KEY_NAMES, "enum DictationKey"}},
      field{"alerts_to", member<&FeedSettings::alerts_to>, Need::Required,
            Enum<settings::AlertsTo>{settings::ALERTS_TO_NAMES, "enum AlertsTo"}},
  };
};

// mark is stored by name, while agent, label and face have no converter and go through the shared
// handling of their member types.
template <>
struct record<FeedSession> {
  static constexpr std::string_view name = "FeedSession";
  static constexpr auto fields = std::tuple{
      field{"id", member<&FeedSession::id>, Need::Required},
      field{"name", member<&FeedSession::name>, Need::Required},
      field{"agent", member<&FeedSession::agent>, Need::Required},
      field{"mark", member<&FeedSession::mark>, Need::Required,
            Enum<notch_link::Mark>{notch_link::MARK_NAMES, "enum Mark"}},
      field{"label", member<&FeedSession::label>, Need::Required},
      field{"face", member<&FeedSession::face>, Need::Required},
      field{"alert_ms", member<&FeedSession::alert_ms>, Need::Required},
  };
};

// The nested sessions have no converter of their own: their elements are read and written through
// the FeedSession table, which therefore stands above this one. FeedSessions relies on this table
// in the same way.
template <>
struct record<FeedProject> {
  static constexpr std::string_view name = "FeedProject";
  static constexpr auto fields = std::tuple{
      field{"id", member<&FeedProject::id>, Need::Required},
      field{"name", member<&FeedProject::name>, Need::Required},
      field{"color", member<&FeedProject::color>, Need::Required},
      field{"sessions", member<&FeedProject::sessions>, Need::Required},
  };
};

template <>
struct record<FeedSessions> {
  static constexpr std::string_view name = "FeedSessions";
  static constexpr auto fields = std::tuple{
      field{"version", member<&FeedSessions::version>, Need::Required},
      field{"projects", member<&FeedSessions::projects>, Need::Required},
  };
};

// reason is required even when ok is true, so a successful result still has to carry one of the
// names in REFUSAL_NAMES.
template <>
struct record<SendResult> {
  static constexpr std::string_view name = "SendResult";
  static constexpr auto fields = std::tuple{
      field{"id", member<&SendResult::id>, Need::Required},
      field{"ok", member<&SendResult::ok>, Need::Required},
      field{"reason", member<&SendResult::reason>, Need::Required,
            Enum<notch_link::SendRefusal>{notch_link::REFUSAL_NAMES, "enum SendRefusal"}},
  };
};

template <>
struct record<FeedSends> {
  static constexpr std::string_view name = "FeedSends";
  static constexpr auto fields = std::tuple{
      field{"version", member<&FeedSends::version>, Need::Required},
      field{"results", member<&FeedSends::results>, Need::Required},
  };
};

// This table is used for reading; write_hooks() spells out the same keys by hand. A key added or
// renamed here must be changed there too, or read_hooks() refuses what write_hooks() produced.
// ShowSettings and write_show_settings() are tied in the same way.
template <>
struct record<HooksRequest> {
  static constexpr std::string_view name = "HooksRequest";
  static constexpr auto fields = std::tuple{
      field{"version", member<&HooksRequest::version>, Need::Required},
      field{"id", member<&HooksRequest::id>, Need::Required},
      field{"action", member<&HooksRequest::action>, Need::Required,
            Enum<notch_link::HooksAction>{notch_link::HOOKS_ACTION_NAMES, "enum HooksAction"}},
  };
};

template <>
struct record<ShowSettings> {
  static constexpr std::string_view name = "ShowSettings";
  static constexpr auto fields = std::tuple{
      field{"version", member<&ShowSettings::version>, Need::Required},
      field{"id", member<&ShowSettings::id>, Need::Required},
      field{"section", member<&ShowSettings::section>, Need::Required},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::notch_link {

namespace fs = std::filesystem;

namespace {

// The version is written as the caller set it; read_file() later accepts nothing but VERSION, so
// the record must be filled in with that value.
template <class R>
auto write_file(const R& v) -> std::string {
  json::Writer w;
  json::write_record(w, v);
  return w.take();
}

// finish() comes before ok() so that an error it records is still seen. The version is compared
// last, because the fields of v mean nothing after a failed read. R needs a version member.
template <class R>
auto read_file(std::string_view text) -> std::expected<R, std::string> {
  json::Reader r(text);
  auto v = json::read_record<R>(r);
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  if (v.version != VERSION) return std::unexpected(fmt::format("unsupported version {}", v.version));
  return v;
}

bool face_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/// The value of `key` when it is a string.
auto string_at(const nlohmann::json& o, const char* key) -> std::optional<std::string> {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A text that is blank or over SEND_TEXT_LIMIT bytes becomes a RefusedSend, so that the sender can
// be told why. That answer needs an id to refer to; without one the request is dropped like a
// malformed one. A missing session or text is dropped even when an id is there. A text of exactly
// the limit is still accepted.
auto parse_send(const nlohmann::json& o) -> std::optional<PemmaRequest> {
  auto session = string_at(o, "session");
  auto text = string_at(o, "text");
  if (!session || !text) return std::nullopt;
  auto id = string_at(o, "id");
  std::optional<SendRefusal> refusal;
  if (agent_text::trim(*text).empty()) refusal = SendRefusal::Empty;
  else if (text->size() > SEND_TEXT_LIMIT) refusal = SendRefusal::TooLong;
  if (!refusal) return Send{std::move(*session), std::move(*text), std::move(id)};
  if (!id) return std::nullopt;
  return RefusedSend{std::move(*id), *refusal};
}

// installed must be a real boolean. An absent error and a null one both mean no error, but an
// error of another type rejects the whole request. The message is shortened here, so later code
// handles a bounded text.
auto parse_hooks_status(const nlohmann::json& o) -> std::optional<PemmaRequest> {
  auto installed = o.find("installed");
  if (installed == o.end() || !installed->is_boolean()) return std::nullopt;
  HooksStatus status{installed->get<bool>(), std::nullopt};
  if (auto error = o.find("error"); error != o.end() && !error->is_null()) {
    if (!error->is_string()) return std::nullopt;
    status.error = cut_error(error->get<std::string>());
  }
  return status;
}

/// The requests that carry one string key, by their "kind".
template <class R>
auto parse_one(const nlohmann::json& o, const char* key) -> std::optional<PemmaRequest> {
  auto value = string_at(o, key);
  if (!value) return std::nullopt;
  return R{std::move(*value)};
}

/// A path's parts without the empty ones a trailing or repeated separator leaves.
auto parts(const fs::path& p) -> std::vector<std::string> {
  std::vector<std::string> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part.string());
  return out;
}

/// One flat object in the compact form of "hooks.json" and the request
/// files: no white space, strings quoted as the shared writer quotes them.
class Compact {
 public:
  auto text(std::string_view key, std::string_view value) -> Compact& {
    json::append_quoted(put_key(key), value);
    return *this;
  }
  // The value goes in unquoted and unescaped, so it has to be valid JSON already, such as a
  // number, true or null. Free text belongs in text().
  auto raw(std::string_view key, std::string_view value) -> Compact& {
    put_key(key) += value;
    return *this;
  }
  auto done() -> std::string { return out_ + "}"; }

 private:
  auto put_key(std::string_view key) -> std::string& {
    // A length of 1 means that just the opening brace is there, so the first key gets no comma.
    // Version 1 and id 7 build up as {"version":1 and then {"version":1,"id":7.
    if (out_.size() > 1) out_ += ',';
    json::append_quoted(out_, key);
    out_ += ':';
    return out_;
  }
  std::string out_ = "{";
};

// errno is overwritten by later system calls, so this must be called straight after the one that
// failed, before any close().
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

auto feed_settings(const settings::NotchSettings& s, lang::Lang lang) -> FeedSettings {
  return FeedSettings{
      .version = VERSION,
      .lang = lang,
      .sound = s.sound,
      .volume = float(std::min<unsigned>(s.volume_percent, 100)) / 100.0f,
      .open_on_hover = s.open_on_hover,
      .close_after_s = s.close_after_s,
      .hide_after_min = s.hide_after_min,
      .display = s.display,
      .placement = s.placement,
      .alerts = s.alerts,
      .dictation_key_enabled = s.dictation_key_enabled,
      .dictation_key = s.dictation_key,
      .alerts_to = s.alerts_to,
  };
}

// Only letters, digits, "-" and "_" are accepted, because the id becomes part of a file name; a
// "/" or "." would let it point outside "faces/". Id "ab1" with skin 2, hair 0 and style 3 gives
// "faces/ab1-2-0-3.png".
auto face_path(std::string_view session_id, office::Look look) -> std::optional<std::string> {
  if (session_id.empty()) return std::nullopt;
  for (char c : session_id)
    if (!face_id_char(c)) return std::nullopt;
  return fmt::format("faces/{}-{}-{}-{}.png", session_id, look.skin, look.hair, look.style);
}

// Indexed by the enum value, so the list must keep the order of SendRefusal and grow with it.
// These names are separate from REFUSAL_NAMES, which the JSON uses.
auto refusal_log_name(SendRefusal r) -> std::string_view {
  static constexpr std::array<std::string_view, 11> names = {
      "NoSession", "NoPane", "NoTerminal", "Permission", "PasteFailed", "NoThread",
      "TooLong", "Empty", "Stopped", "Shell", "Unsafe"};
  return names[std::size_t(r)];
}

auto write_settings(const FeedSettings& s) -> std::string { return write_file(s); }
auto write_sessions(const FeedSessions& s) -> std::string { return write_file(s); }
auto write_sends(const FeedSends& s) -> std::string { return write_file(s); }
auto write_hooks(const HooksRequest& h) -> std::string {
  return Compact()
      .raw("version", std::to_string(h.version))
      .raw("id", std::to_string(h.id))
      .text("action", HOOKS_ACTION_NAMES[std::size_t(h.action)])
      .done();
}

auto write_show_settings(const ShowSettings& s) -> std::string {
  return Compact().raw("version", std::to_string(s.version)).raw("id", std::to_string(s.id)).text("section", s.section).done();
}

auto read_settings(std::string_view text) -> std::expected<FeedSettings, std::string> {
  return read_file<FeedSettings>(text);
}
auto read_sessions(std::string_view text) -> std::expected<FeedSessions, std::string> {
  return read_file<FeedSessions>(text);
}
auto read_sends(std::string_view text) -> std::expected<FeedSends, std::string> { return read_file<FeedSends>(text); }
auto read_hooks(std::string_view text) -> std::expected<HooksRequest, std::string> {
  return read_file<HooksRequest>(text);
}
auto read_show_settings(std::string_view text) -> std::expected<ShowSettings, std::string> {
  return read_file<ShowSettings>(text);
}

// Counts code points rather than bytes, so a multi-byte character is never split.
// next_code_point() moves i forward. A text of exactly 300 code points ends the loop with i at the
// end and is returned unchanged; one of 301 keeps its first 300 and gains the ellipsis.
auto cut_error(std::string_view text) -> std::string {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < 300) {
    agent_text::next_code_point(text, i);
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

auto parse_request(std::string_view bytes) -> std::optional<PemmaRequest> {
  // The nesting depth is checked on the raw bytes, before the parser builds anything from them.
  // With exceptions turned off, a syntax error shows up as a discarded value instead of a throw.
  if (json::too_deep(bytes)) return std::nullopt;
  auto o = nlohmann::json::parse(bytes, nullptr, false);  // strict: only white space may follow
  if (o.is_discarded() || !o.is_object()) return std::nullopt;
  // A request without "kind" counts as "open", while a "kind" that is not a string is refused
  // rather than defaulted. Open remembers whether the key was present, so that write_request()
  // gives back the same form.
  std::string kind = "open";
  if (auto k = o.find("kind"); k != o.end()) {
    if (!k->is_string()) return std::nullopt;
    kind = k->get<std::string>();
  }
  if (kind == "open") {
    auto session = string_at(o, "session");
    if (!session) return std::nullopt;
    return Open{std::move(*session), string_at(o, "cwd").value_or(""), o.contains("kind")};
  }
  if (kind == "send") return parse_send(o);
  if (kind == "hooks_status") return parse_hooks_status(o);
  if (kind == "open_settings") return parse_one<OpenSettings>(o, "section");
  if (kind == "open_project") return parse_one<OpenProject>(o, "project");
  if (kind == "new_session") return parse_one<NewSession>(o, "project");
  return std::nullopt;
}

auto write_request(const PemmaRequest& r) -> std::string {
  Compact c;
  std::visit(
      [&](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, Open>) {
          if (q.kind_key) c.text("kind", "open");
          c.text("session", q.session).text("cwd", q.cwd);
        } else if constexpr (std::is_same_v<T, Send>) {
          c.text("kind", "send").text("session", q.session).text("text", q.text);
          if (q.id) c.text("id", *q.id);
        } else if constexpr (std::is_same_v<T, HooksStatus>) {
          c.text("kind", "hooks_status").raw("installed", q.installed ? "true" : "false");
          if (q.error) c.text("error", *q.error);
          else c.raw("error", "null");
        } else if constexpr (std::is_same_v<T, OpenSettings>) {
          c.text("kind", "open_settings").text("section", q.section);
        } else if constexpr (std::is_same_v<T, OpenProject>) {
          c.text("kind", "open_project").text("project", q.project);
        } else if constexpr (std::is_same_v<T, NewSession>) {
          c.text("kind", "new_session").text("project", q.project);
        }
      },
      r);
  // RefusedSend no longer holds its session or text, so it has no written form. The visit adds
  // nothing for it, and the empty string returned here tells the caller so.
  if (std::holds_alternative<RefusedSend>(r)) return {};
  return c.done();
}

// Indexed by the position in the variant, so reordering PemmaRequest means reordering this list.
// The names differ from the "kind" values in the JSON: "new-session" against "new_session",
// "settings" against "open_settings".
auto request_name_kind(const PemmaRequest& r) -> std::string_view {
  static constexpr std::array<std::string_view, 7> names = {
      "open", "send", "send", "new-session", "open-project", "settings", "hooks"};
  return names[r.index()];
}

auto request_file_name(std::uint64_t ms, std::uint64_t counter, std::string_view name_kind, std::string_view uuid)
    -> std::string {
  // Zero padding makes sorting by name the same as sorting by time, then by counter until it
  // wraps. Milliseconds 1234 and counter 1000007 start the name with "0000000000001234-000007-".
  return fmt::format("{:016}-{:06}-{}-{}.json", ms, counter % 1'000'000, name_kind, uuid);
}

bool unsafe_text(std::string_view text) {
  auto t = agent_text::trim(text);
  if (!t.empty() && (t.front() == '/' || t.front() == '!')) return true;
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they
  // would fall below 0x20 and be refused. Tab and newline are allowed, a carriage return is not.
  // The check above looks past leading white space to the first character.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
  return false;
}

bool shell_in_pane(std::string_view command, std::string_view login_shell) {
  static constexpr std::array<std::string_view, 17> SHELLS = {
      "sh", "bash", "zsh", "fish", "dash", "ksh", "mksh", "pdksh", "tcsh", "csh", "ash", "yash", "busybox",
      "nu", "elvish", "xonsh", "pwsh"};
  // Dashes are removed before the folder part, so "-bash" gives "bash" and "/usr/bin/fish" gives
  // "fish". Comparing with the login shell in the same form catches a shell that the list lacks.
  auto name = [](std::string_view text) {
    text = agent_text::trim(text);
    while (text.starts_with('-')) text.remove_prefix(1);  // a login shell's "-bash"
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    return text;
  };
  std::string_view running = name(command);
  if (running.empty()) return true;  // nothing known runs there: not the agent
  if (!name(login_shell).empty() && running == name(login_shell)) return true;
  return std::find(SHELLS.begin(), SHELLS.end(), running) != SHELLS.end();
}

// Tries the surest match first: our own id, then an agent conversation id found anywhere inside
// the given text, then the folder. An empty conversation id is skipped because it would be found
// in every text. Hidden sessions are passed over in the folder step alone, and two visible
// sessions in one folder give no match rather than a guess. The pointer refers into the caller's
// span.
auto matching_session(std::span<const model::Session> sessions, std::string_view session, std::string_view cwd)
    -> const model::Session* {
  for (const auto& s : sessions)
    if (s.id == session) return &s;
  for (const auto& s : sessions)
    if (s.agent_session_id && !s.agent_session_id->empty() && session.find(*s.agent_session_id) != session.npos)
      return &s;
  if (cwd.empty()) return nullptr;
  auto wanted = parts(fs::path(cwd));
  const model::Session* found = nullptr;
  for (const auto& s : sessions) {
    if (s.hidden || parts(s.cwd) != wanted) continue;
    if (found) return nullptr;
    found = &s;
  }
  return found;
}

// Keeps the order of alerting. With keep_all the ids in shown are returned as well; otherwise they
// are left out.
auto macos_alert_ids(std::span<const std::string> alerting, const std::set<std::string>& shown, bool keep_all)
    -> std::vector<std::string> {
  std::vector<std::string> out;
  for (const auto& id : alerting)
    if (keep_all || !shown.contains(id)) out.push_back(id);
  return out;
}

auto make_private_folder(const fs::path& folder) -> std::expected<void, std::error_code> {
  // Every folder this call creates is made 0700, outermost first; a folder
  // that was there already (the state folder the user chose, say) keeps its
  // mode.
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks upwards to the first path that exists, collecting the missing ones. symlink_status does
  // not follow links, so a dangling link counts as existing. A relative path ends at the empty
  // parent, an absolute one at the root, which is its own parent.
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours to change
      return std::unexpected(last_error());
    }
    // The mode the mask took away; the folder is opened without following a
    // link, so one swapped in since is not changed.
    const int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    const int changed = ::fchmod(fd, 0700);
    // Taken before close(), which may change errno; the value counts only if fchmod failed.
    const std::error_code err = last_error();
    ::close(fd);
    if (changed != 0) return std::unexpected(err);
  }
  if (!fs::is_directory(folder, ec)) return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  return {};
}

// The bytes go to a temporary file beside the target, and the rename then replaces the target in
// one step, so a reader sees the old content or the new, not half of it. The temporary name is
// fixed per target, so calls for one name must not overlap. A failed close() is reported before
// the rename, which leaves the old file in place.
auto write_atomic(const fs::path& folder, std::string_view name, std::string_view bytes)
    -> std::expected<void, std::error_code> {
  fs::path target = folder / fs::path(name);
  fs::path temp = target;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return std::unexpected(last_error());
  if (std::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

// The tag covers the name, a zero byte and the JSON, so a file moved to another name no longer
// verifies. Without the zero byte, name "ab" with text "c" and name "a" with text "bc" would give
// the same input. The explicit length 1 is needed, since a view made from the bare literal would
// be empty.
auto signed_bytes(const LinkKey& key, std::string_view name, std::string_view json) -> std::string {
  std::string out;
  out.reserve(json.size() + TAG_LINE);
  out.append(json);
  out.push_back('\n');
  out.append(platform::sha256::hmac_hex(key, {name, std::string_view("\0", 1), json}));
  return out;
}

auto unsigned_part(std::string_view file) -> std::string_view {
  // TAG_LINE counts the newline and the tag after it. A file that is too short, or has no newline
  // at that place, comes back whole, and verified() takes the unchanged size to mean that there is
  // no tag.
  if (file.size() < TAG_LINE || file[file.size() - TAG_LINE] != '\n') return file;
  return file.substr(0, file.size() - TAG_LINE);
}

// The returned view points into file, so it is valid only as long as those bytes are.
auto verified(const LinkKey& key, std::string_view name, std::string_view file) -> std::optional<std::string_view> {
  std::string_view json = unsigned_part(file);
  if (json.size() == file.size()) return std::nullopt;
  std::string_view tag = file.substr(json.size() + 1);
  if (!platform::sha256::hmac_matches(key, {name, std::string_view("\0", 1), json}, tag)) return std::nullopt;
  return json;
}

auto write_signed(const LinkKey& key, const fs::path& folder, std::string_view name, std::string_view json)
    -> std::expected<void, std::error_code> {
  // Only the last part of the name is signed, so the reader has to pass verified() the bare file
  // name, without folders.
  return write_atomic(folder, name, signed_bytes(key, fs::path(name).filename().native(), json));
}

auto read_regular(const fs::path& path, std::uint64_t limit) -> std::expected<std::string, std::error_code> {
  auto read = read_regular_file(path, limit);
  if (!read) return std::unexpected(read.error());
  return std::move(read->bytes);
}

bool remove_read_file(const fs::path& path, const ReadFile& read) {
  // The file is first moved aside in one step, so what is deleted is exactly
  // what was taken; a newer file that had replaced the read one goes back.
  static std::atomic<std::uint64_t> moved{0};
  fs::path aside = path;
  aside += fmt::format(".drop-{}-{}", ::getpid(), ++moved);
  // A file that is already gone counts as removed. The process id and the counter keep the aside
  // names of different calls apart.
  if (std::rename(path.c_str(), aside.c_str()) != 0) return errno == ENOENT;
  struct stat st {};
  // Device and inode together identify the file that was read, even if another one now has its
  // name. If they differ, the moved file is put back without replacing one that has since taken
  // the path; in that case the moved one is dropped.
  if (::lstat(aside.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == read.device && std::uint64_t(st.st_ino) == read.inode)
    return ::unlink(aside.c_str()) == 0;
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) ::unlink(aside.c_str());
  return true;
}

auto read_regular_file(const fs::path& path, std::uint64_t limit) -> std::expected<ReadFile, std::error_code> {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW refuses a
  // link as the last part. Type and size are then taken from the open descriptor, so they describe
  // the very file being read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::expected<ReadFile, std::error_code> out;
  if (::fstat(fd, &st) != 0) out = std::unexpected(last_error());
  else if (!S_ISREG(st.st_mode)) out = std::unexpected(std::make_error_code(std::errc::invalid_argument));
  else if (std::uint64_t(st.st_size) > limit) out = std::unexpected(std::make_error_code(std::errc::file_too_large));
  else {
    // The size measured above bounds the read, so bytes appended meanwhile are left out, and a
    // file that shrank gives the shorter text. A size equal to limit is still accepted.
    std::string text(std::size_t(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += std::size_t(n);
    }
    text.resize(done);
    out = ReadFile{std::move(text), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  }
  ::close(fd);
  return out;
}

}  // namespace tarnwick_core::notch_link
