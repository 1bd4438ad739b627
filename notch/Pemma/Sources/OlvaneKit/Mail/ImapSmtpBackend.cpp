#include "ImapSmtpBackend.hpp"

#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>

#include <platform/url.hpp>
#include <platform/worker.hpp>

#include "ImapReader.hpp"
#include "MailAddress.hpp"
#include "MailTriage.hpp"

namespace pemma {

namespace {

// A message over this size is read in part: its first bytes hold the text.
constexpr std::size_t WHOLE_MESSAGE_LIMIT = 25u * 1024 * 1024;
// A message's bytes are read in chunks of this size, several messages
// together while their sizes fit in one.
constexpr std::size_t CHUNK = 128u * 1024;

void curlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string scheme(MailSecurity security, bool imap) {
  if (imap) return security == MailSecurity::tls ? "imaps://" : "imap://";
  return security == MailSecurity::tls ? "smtps://" : "smtp://";
}

std::string hostPart(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// One command's answer, read up to ANSWER_LIMIT bytes; past it the answer is
// refused. Well past the largest a command here asks for (a chunk, a list
// read of sixty headers).
constexpr std::size_t ANSWER_LIMIT = 48u * 1024 * 1024;

struct Upload {
  std::string_view data;
  std::size_t at = 0;
};

size_t readFrom(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->data.size() - up->at);
  std::memcpy(buffer, up->data.data() + up->at, n);
  up->at += n;
  return n;
}

void secure(CURL* h, MailSecurity security, const std::string& caFile, long connectTimeout) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USE_SSL, security == MailSecurity::plain ? CURLUSESSL_NONE : CURLUSESSL_ALL);
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "imap,imaps,smtp,smtps");
}

// The user's text of a failed transfer: libcurl's own words, which never
// carry the password.
std::string reason(CURLcode code, const char* detail) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "The mail server did not answer in time";
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  return text;
}

bool isRefusal(CURLcode code) { return code == CURLE_LOGIN_DENIED; }

std::string refusalText(bool imap) {
  return imap ? MAIL_SIGN_IN_REFUSED : "The outgoing mail server refused the sign-in";
}

}  // namespace

struct ImapSmtpBackend::Session {
  MailAccount account;
  std::string password;
  CURL* handle = nullptr;
  std::string caFile;
  MailTimeouts timeouts;
  /// The inbox's message sizes by UID, from the last list read.
  std::map<std::int64_t, std::size_t> sizes;
  /// The inbox's message count on this connection, as the server last told
  /// it, and its UIDVALIDITY when selected.
  std::optional<std::int64_t> count;
  std::optional<std::string> validity;
  /// Whether the server counts the unread for us (ESEARCH); false once it
  /// refused.
  bool countsUnread = true;
  char error[CURL_ERROR_SIZE] = {};
  std::uint64_t tags = 0;  ///< our commands' tags ("p1", "p2", …), apart from libcurl's own

  ~Session() {
    if (handle) curl_easy_cleanup(handle);
  }

  /// Opens the connection when there is none: signed in, the inbox
  /// selected; what failed otherwise. libcurl makes it (TLS, STARTTLS, the
  /// sign-in) and leaves it to us: its own command path keeps each answer
  /// line in a buffer of its read size and cuts longer ones, which lost
  /// long mail lines.
  std::optional<MailResult> connect(long timeout) {
    if (handle) return std::nullopt;
    curlOnce();
    handle = curl_easy_init();
    if (!handle) return MailResult::failed("The mail connection could not be made");
    const std::string url = scheme(account.imapSecurity, true) + hostPart(account.imapHost) + ":" +
                            std::to_string(account.imapPort) + "/";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    secure(handle, account.imapSecurity, caFile, timeouts.connect);
    curl_easy_setopt(handle, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    error[0] = 0;
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      drop();
      if (isRefusal(code)) return MailResult::refused(refusalText(true));
      return MailResult::failed(reason(code, error));
    }
    auto selected = exchange({"SELECT INBOX"}, timeout);
    if (!selected || selected->refusals.front()) {
      drop();
      return selected ? *selected->refusals.front() : selected.error();
    }
    // The inbox's count and UIDVALIDITY, as selected.
    count.reset();
    validity.reset();
    if (auto answers = imap::readUntagged(selected->untagged)) {
      follow(*answers);
      for (const auto& a : *answers) {
        const auto at = a.rest.find("[UIDVALIDITY ");
        if (!a.tokens.empty() && equalsWord(a.tokens[0], "OK") && at != std::string::npos)
          validity = a.rest.substr(at + 13, a.rest.find(']', at) - at - 13);
      }
    }
    return std::nullopt;
  }

  void drop() {
    if (handle) curl_easy_cleanup(handle);
    handle = nullptr;
  }

  /// What commands sent together got: every untagged line, in the order
  /// the server sent them (it may finish the commands in any order), and
  /// each command's refusal when it had one.
  struct Exchanged {
    std::string untagged;
    std::vector<std::optional<MailResult>> refusals;
  };

  // Sends tagged commands, all in one write, and reads until the server
  // has finished every one; what failed otherwise.
  std::expected<Exchanged, MailResult> exchange(const std::vector<std::string>& texts, long timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    std::vector<std::string> ids;
    std::string out;
    for (const auto& text : texts) {
      ids.push_back("p" + std::to_string(++tags) + " ");
      out += ids.back() + text + "\r\n";
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket);
    if (socket == CURL_SOCKET_BAD) return std::unexpected(MailResult::failed("The mail connection could not be made"));
    // Waits until the socket is ready or a second passes; false past the deadline.
    auto wait = [&](short events) -> bool {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{socket, events, 0};
      return ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) >= 0;
    };
    const auto late = [] { return std::unexpected(MailResult::failed("The mail server did not answer in time")); };
    for (std::size_t sent = 0; sent < out.size();) {
      std::size_t n = 0;
      const CURLcode code = curl_easy_send(handle, out.data() + sent, out.size() - sent, &n);
      if (code == CURLE_AGAIN) {
        if (!wait(POLLOUT)) return late();
        continue;
      }
      if (code != CURLE_OK) return std::unexpected(MailResult::failed(reason(code, error)));
      sent += n;
    }
    Exchanged got;
    got.refusals.resize(texts.size());
    std::vector<bool> finished(texts.size(), false);
    std::size_t left = texts.size();
    std::string& in = got.untagged;
    std::size_t line = 0;  // where the next unread line starts
    std::vector<char> buffer(64 * 1024);
    while (left > 0) {
      // Whole lines first: a tagged one ends its command's answer and is
      // taken out; the others stay.
      for (;;) {
        const auto end = imap::answerLineEnd(in, line, ANSWER_LIMIT);
        if (!end) return std::unexpected(MailResult::failed(end.error()));
        if (*end == std::string_view::npos) break;
        const std::string_view whole = std::string_view(in).substr(line, *end - line);
        std::size_t k = 0;
        while (k < ids.size() && (finished[k] || !whole.starts_with(ids[k]))) ++k;
        if (k == ids.size()) {
          line = *end;
          continue;
        }
        const std::string_view status = whole.substr(ids[k].size());
        // A command the server answered NO or BAD: say which.
        if (status.size() < 2 || (status[0] != 'O' && status[0] != 'o') || (status[1] != 'K' && status[1] != 'k'))
          got.refusals[k] = MailResult::failed("The mail server refused: " + texts[k].substr(0, texts[k].find(' ', 4)));
        finished[k] = true;
        --left;
        in.erase(line, *end - line);
        if (left == 0) break;
      }
      if (left == 0) break;
      if (in.size() > ANSWER_LIMIT) return std::unexpected(MailResult::failed(std::string(imap::ANSWER_TOO_LARGE)));
      std::size_t n = 0;
      const CURLcode code = curl_easy_recv(handle, buffer.data(), buffer.size(), &n);
      if (code == CURLE_AGAIN) {
        if (!wait(POLLIN)) return late();
        continue;
      }
      if (code != CURLE_OK) return std::unexpected(MailResult::failed(reason(code, error)));
      if (n == 0) return std::unexpected(MailResult::failed("The mail server closed the connection"));
      in.append(buffer.data(), n);
    }
    in.resize(line);
    return got;
  }

  /// What commands sent together got: their untagged answers, read, and
  /// each command's refusal when it had one; `changed` when the inbox's
  /// count moved while they ran.
  struct Answered {
    std::vector<imap::Untagged> answers;
    std::vector<std::optional<MailResult>> refusals;
    bool changed = false;
  };

  // Commands on the account's inbox connection, sent together. The inbox's
  // count follows the server's EXISTS and EXPUNGE answers.
  std::expected<Answered, MailResult> commands(const std::vector<std::string>& texts, long timeout) {
    for (const auto& text : texts)
      for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(MailResult::failed("A line break cannot be sent to the mail server"));
    if (auto failed = connect(timeout)) return std::unexpected(*failed);
    auto got = exchange(texts, timeout);
    if (!got) {
      // Anything but a refusal may have broken the connection: the next
      // command opens a new one.
      drop();
      return std::unexpected(got.error());
    }
    auto answers = imap::readUntagged(got->untagged);
    if (!answers) return std::unexpected(MailResult::failed(answers.error()));
    Answered out{std::move(*answers), std::move(got->refusals), false};
    out.changed = follow(out.answers);
    return out;
  }

  // One command on the account's inbox connection; the untagged answers.
  std::expected<std::vector<imap::Untagged>, MailResult> command(const std::string& text, long timeout) {
    auto got = commands({text}, timeout);
    if (!got) return std::unexpected(got.error());
    if (got->refusals.front()) return std::unexpected(*got->refusals.front());
    return std::move(got->answers);
  }

  // The inbox's count after `answers` ("* n EXISTS" sets it, "* n
  // EXPUNGE" takes one away); whether it moved.
  bool follow(const std::vector<imap::Untagged>& answers) {
    bool moved = false;
    for (const auto& a : answers) {
      if (a.tokens.size() < 2 || a.tokens[0].kind != imap::Value::Kind::atom) continue;
      std::int64_t n = 0;
      const auto& number = a.tokens[0].text;
      if (std::from_chars(number.data(), number.data() + number.size(), n).ec != std::errc()) continue;
      if (equalsWord(a.tokens[1], "EXISTS")) {
        moved |= !count || *count != n;
        count = n;
      } else if (equalsWord(a.tokens[1], "EXPUNGE") && count && *count > 0) {
        --*count;
        moved = true;
      }
    }
    return moved;
  }

  static bool equalsWord(const imap::Value& v, std::string_view word) {
    if (v.kind != imap::Value::Kind::atom || v.text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(v.text[i])) != word[i]) return false;
    return true;
  }

  // APPEND of a whole message into `mailbox` (libcurl's own upload).
  MailResult append(const std::string& mailbox, const std::string& message) {
    CURL* h = curl_easy_init();
    if (!h) return MailResult::failed("The mail connection could not be made");
    const std::string url = scheme(account.imapSecurity, true) + hostPart(account.imapHost) + ":" +
                            std::to_string(account.imapPort) + "/" + platform::url::percent_encode(mailbox);
    Upload up{message};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    secure(h, account.imapSecurity, caFile, timeouts.connect);
    curl_easy_setopt(h, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(h, CURLOPT_READDATA, &up);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeouts.other);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    error[0] = 0;
    const CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (code == CURLE_OK) return MailResult::ok({});
    if (isRefusal(code)) return MailResult::refused(refusalText(true));
    return MailResult::failed(reason(code, error));
  }

  // The name of the mailbox with `use` (\Sent, \Drafts, \Junk) from LIST,
  // else the first of `names` the server has, else none.
  std::optional<std::string> specialMailbox(std::string_view use, const std::vector<std::string>& names) {
    auto answers = command("LIST \"\" \"*\"", timeouts.other);
    if (!answers) return std::nullopt;
    std::vector<std::pair<std::string, std::vector<std::string>>> boxes;
    for (const auto& a : *answers) {
      if (a.tokens.size() < 4 || a.tokens[0].text != "LIST" || a.tokens[1].kind != imap::Value::Kind::list) continue;
      std::vector<std::string> attributes;
      for (const auto& v : a.tokens[1].items) attributes.push_back(v.text);
      boxes.emplace_back(imap::decodeMailboxName(a.tokens[3].text), attributes);
    }
    for (const auto& name : names)
      for (const auto& [box, _] : boxes)
        if (box == name) return box;
    for (const auto& [box, attributes] : boxes)
      for (const auto& attribute : attributes)
        if (attribute == use) return box;
    return std::nullopt;
  }

  std::expected<std::string, MailResult> messageIdOf(std::int64_t uid) {
    auto answers = command("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", timeouts.other);
    if (!answers) return std::unexpected(answers.error());
    for (const auto& f : imap::fetches(*answers))
      for (std::size_t i = 0; i + 1 < f.items->size(); ++i)
        if ((*f.items)[i].text.starts_with("BODY[HEADER"))
          return mime::headerFields((*f.items)[i + 1].text).messageId;
    return std::unexpected(MailResult::failed("The message is no longer in the mailbox"));
  }
};

ImapSmtpBackend::ImapSmtpBackend(AccountsSource accounts, PasswordReader passwords, std::string caFile,
                                 MailTimeouts timeouts)
    : accounts_(std::move(accounts)), passwords_(std::move(passwords)), caFile_(std::move(caFile)), timeouts_(timeouts) {}

ImapSmtpBackend::~ImapSmtpBackend() = default;

ImapSmtpBackend::Session* ImapSmtpBackend::session(const MailAccount& account, MailResult& failure) {
  auto& slot = sessions_[account.id];
  if (slot && slot->account == account) return slot.get();
  auto password = passwords_(account);
  if (!password) {
    failure = MailResult::failed("No password is stored for the account " + account.name);
    return nullptr;
  }
  slot = std::make_unique<Session>();
  slot->account = account;
  slot->password = std::move(*password);
  slot->caFile = caFile_;
  slot->timeouts = timeouts_;
  return slot.get();
}

std::optional<MailAccount> ImapSmtpBackend::accountNamed(const std::string& name) {
  for (auto& a : accounts_())
    if (a.enabled && (name.empty() || a.name == name)) return a;
  return std::nullopt;
}

MailResult ImapSmtpBackend::accounts() {
  std::string out;
  for (const auto& a : accounts_()) {
    if (!a.enabled) continue;
    if (!out.empty()) out += '\n';
    out += mailFieldText(a.name) + std::string(MAIL_US) + mailFieldText(a.address);
  }
  return MailResult::ok(out);
}

namespace {

// Runs every one of `jobs` and returns when all have run: the first on this
// thread, each other on a thread of its own named `name`, or here after the
// first when its thread cannot start. The jobs must not share a session.
void sideBySide(std::string_view name, const std::vector<std::function<void()>>& jobs) {
  std::vector<platform::worker::Worker> others;
  std::vector<std::size_t> here;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (here.empty()) {
      here.push_back(i);
      continue;
    }
    auto started = platform::worker::Worker::start(name, [&jobs, i] { jobs[i](); });
    if (started) others.push_back(std::move(*started));
    else here.push_back(i);
  }
  for (std::size_t i : here) jobs[i]();
}  // the others joined

// One inbox's part of a list read, on its own connection.
struct InboxRead {
  std::optional<MailResult> failure;
  std::int64_t unread = 0;
  std::vector<MailMessage> messages;
  std::optional<std::string> validity;
};

InboxRead readInbox(ImapSmtpBackend::Session& s, const std::string& accountName, int perInbox, int skip, long timeout);

}  // namespace

MailResult ImapSmtpBackend::list(int perInbox, int skip) {
  // Each enabled account's inbox in account order. Accounts of distinct
  // ids have their own sessions and are read side by side, each on its own
  // connection (the first on this thread); one whose id came before shares
  // that session and is read after, as is one whose thread cannot start.
  std::vector<MailAccount> enabled;
  for (const auto& account : accounts_())
    if (account.enabled) enabled.push_back(account);
  std::vector<std::string> names;
  std::vector<std::optional<MailResult>> unopened(enabled.size());
  std::vector<InboxRead> reads(enabled.size());
  std::vector<Session*> sessions(enabled.size(), nullptr);
  std::vector<std::size_t> later;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    names.push_back(enabled[i].name);
    if (!ids.insert(enabled[i].id).second) {
      later.push_back(i);
      continue;
    }
    MailResult failure;
    sessions[i] = session(enabled[i], failure);
    if (!sessions[i]) unopened[i] = failure;
  }
  auto readAt = [&](std::size_t i) { reads[i] = readInbox(*sessions[i], names[i], perInbox, skip, timeouts_.list); };
  std::vector<std::function<void()>> inboxes;
  for (std::size_t i = 0; i < enabled.size(); ++i)
    if (sessions[i]) inboxes.push_back([&readAt, i] { readAt(i); });
  sideBySide("pemma-mail-list", inboxes);
  for (std::size_t i : later) {
    MailResult failure;
    sessions[i] = session(enabled[i], failure);
    if (sessions[i]) readAt(i);
    else unopened[i] = failure;
  }
  std::int64_t unread = 0;
  std::vector<MailMessage> messages;
  std::optional<MailResult> firstFailure;
  std::size_t readWhole = 0;
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    auto& read = reads[i];
    if (unopened[i]) read.failure = unopened[i];
    if (read.failure) {
      if (read.failure->outcome == MailOutcome::denied) return *read.failure;
      if (!firstFailure) firstFailure = read.failure;
      // An inbox whose messages could not be read is not shown as empty:
      // its count alone says nothing the user can act on.
      continue;
    }
    ++readWhole;
    if (read.validity) validity_[names[i]] = *read.validity;
    unread += read.unread;
    for (auto& m : read.messages) messages.push_back(std::move(m));
  }
  if (readWhole == 0 && firstFailure) return *firstFailure;
  return MailResult::ok(listText(unread, messages));
}

namespace {

InboxRead readInbox(ImapSmtpBackend::Session& session, const std::string& accountName, int perInbox, int skip,
                    long timeout) {
  InboxRead out;
  auto* s = &session;
  if (auto failed = s->connect(timeout)) {
    out.failure = *failed;
    return out;
  }
  // The FETCH of the newest messages of an inbox of `count`; none when
  // there are none to read.
  auto listing = [&](std::int64_t count) -> std::optional<std::string> {
    if (count <= skip || perInbox <= 0) return std::nullopt;
    const std::int64_t last = count - skip;
    const std::int64_t first = std::max<std::int64_t>(1, last - perInbox + 1);
    return "FETCH " + std::to_string(first) + ":" + std::to_string(last) +
           " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";
  };
  // The unread count: the server counts them when it can (ESEARCH), else
  // it lists them.
  auto unreadAsked = [&] { return s->countsUnread ? std::string("SEARCH RETURN (COUNT) UNSEEN") : std::string("SEARCH UNSEEN"); };
  auto unread = [&](const std::vector<imap::Untagged>& answers) {
    std::int64_t n = 0;
    for (const auto& a : answers) {
      if (a.tokens.empty() || a.tokens[0].kind != imap::Value::Kind::atom) continue;
      if (a.tokens[0].text == "SEARCH") n = static_cast<std::int64_t>(a.tokens.size()) - 1;
      if (a.tokens[0].text == "ESEARCH")
        if (const imap::Value* v = imap::fetchItem(a.tokens, "COUNT"))
          std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
    }
    return n;
  };
  // The inbox's count comes with the server's answers, as it changes. A
  // STATUS of the selected inbox would give the count this connection last
  // saw, before mail came or went; NOOP brings the changes. The list for
  // the count known so far goes with it, in the same write: while no mail
  // came or went, one wait on the server reads it; else it is read again
  // for the count the changes give.
  const auto guess = s->count ? listing(*s->count) : std::nullopt;
  std::vector<std::string> asked = {"NOOP", unreadAsked()};
  if (guess) asked.push_back(*guess);
  auto got = s->commands(asked, timeout);
  if (got && got->refusals[1] && s->countsUnread) {
    // A server without ESEARCH lists the unread instead, from now on.
    s->countsUnread = false;
    got->changed = true;
  }
  if (got && !got->refusals[0] && (!guess || got->changed || got->refusals[1] || got->refusals[2])) {
    asked = {unreadAsked()};
    if (auto wanted = listing(s->count.value_or(0))) asked.push_back(*wanted);
    got = s->commands(asked, timeout);
  }
  const auto refusal = [&]() -> std::optional<MailResult> {
    if (!got) return got.error();
    for (const auto& r : got->refusals)
      if (r) return *r;
    return std::nullopt;
  }();
  if (refusal) {
    out.failure = *refusal;
    return out;
  }
  out.unread = unread(got->answers);
  out.validity = s->validity;
  s->sizes.clear();
  if (!listing(s->count.value_or(0))) return out;
  const auto* fetched = &got->answers;
  for (const auto& f : imap::fetches(*fetched)) {
    MailMessage m;
    m.account = accountName;
    m.mailbox = "INBOX";
    const imap::Value* uid = imap::fetchItem(*f.items, "UID");
    if (!uid) continue;
    auto [end, ec] = std::from_chars(uid->text.data(), uid->text.data() + uid->text.size(), m.messageId);
    if (ec != std::errc()) continue;
    if (const imap::Value* size = imap::fetchItem(*f.items, "RFC822.SIZE")) {
      std::size_t n = 0;
      if (std::from_chars(size->text.data(), size->text.data() + size->text.size(), n).ec == std::errc())
        s->sizes[m.messageId] = n;
    }
    if (const imap::Value* flags = imap::fetchItem(*f.items, "FLAGS"))
      for (const auto& flag : flags->items) {
        if (flag.text == "\\Seen") m.isRead = true;
        if (flag.text == "\\Flagged") m.isFlagged = true;
      }
    if (const imap::Value* date = imap::fetchItem(*f.items, "INTERNALDATE"))
      m.date = imap::internalDate(date->text).value_or(MAIL_DISTANT_PAST);
    for (std::size_t i = 0; i + 1 < f.items->size(); ++i)
      if ((*f.items)[i].text.starts_with("BODY[HEADER")) {
        auto fields = mime::headerFields((*f.items)[i + 1].text);
        m.sender = fields.sender;
        m.subject = fields.subject;
      }
    out.messages.push_back(std::move(m));
  }
  return out;
}

}  // namespace

namespace {

MailResult detailsText(std::string_view bytes, std::size_t limit) {
  auto c = mime::content(bytes, limit);
  std::string names;
  for (const auto& n : c.attachmentNames) {
    if (!names.empty()) names += '\n';
    names += n;
  }
  return MailResult::ok(names + std::string(MAIL_RS) + c.text);
}

// The bytes of a message read in chunks. `section` empty: the whole message,
// with its size, stopped after the first chunk when it is over the whole-
// message limit (`large`); else the part of that section, at most `most`
// bytes.
struct ReadBytes {
  std::string bytes;
  std::size_t size = 0;
  bool large = false;
};

std::expected<ReadBytes, MailResult> readBytes(ImapSmtpBackend::Session& s, const std::string& uid,
                                               const std::string& section, std::size_t most, long timeout);

// The message of UID `id` on `session`: with no `textLimit`, its bytes,
// refused when it is over the whole-message limit; with one, its details,
// read from its structure and text part alone when it is that large.
MailResult messageOn(ImapSmtpBackend::Session& session, std::int64_t id, std::optional<std::size_t> textLimit,
                     long timeout);

}  // namespace

MailResult ImapSmtpBackend::wholeMessage(const MailMessage& message, std::optional<std::size_t> textLimit) {
  auto account = accountNamed(message.account);
  if (!account || message.account.empty()) return MailResult::failed("The account " + message.account + " is not set up");
  MailResult failure;
  Session* s = session(*account, failure);
  if (!s) return failure;
  return messageOn(*s, message.messageId, textLimit, timeouts_.preview);
}

namespace {

MailResult messageOn(ImapSmtpBackend::Session& session, std::int64_t id, std::optional<std::size_t> textLimit,
                     long timeout) {
  auto* s = &session;
  const std::string uid = std::to_string(id);
  // The size comes with the first chunk; a message too large to carry
  // whole is refused, or, for its text, read by its structure.
  auto read = readBytes(*s, uid, "", WHOLE_MESSAGE_LIMIT, timeout);
  if (!read) return read.error();
  if (!read->large) return textLimit ? detailsText(read->bytes, *textLimit) : MailResult::ok(std::move(read->bytes));
  if (!textLimit)
    return MailResult::failed("The message is too large to open (" + std::to_string(read->size / (1024 * 1024)) + " MB)");
  auto answered = s->command("UID FETCH " + uid + " (BODYSTRUCTURE)", timeout);
  if (!answered) return answered.error();
  std::optional<imap::Structure> structure;
  for (const auto& f : imap::fetches(*answered))
    if (const imap::Value* v = imap::fetchItem(*f.items, "BODYSTRUCTURE")) structure = imap::readStructure(*v);
  if (!structure) return MailResult::failed("The message is no longer in the mailbox");
  std::string names;
  for (const auto& n : structure->attachmentNames) {
    if (!names.empty()) names += '\n';
    names += mime::decodedText(n);
  }
  std::string text;
  if (const auto& part = structure->text) {
    // Enough of the part for `limit` characters: four bytes each at most,
    // times three for quoted-printable; HTML gets a chunk at least.
    const std::size_t most = std::min({part->size, std::max(*textLimit * 12, CHUNK), WHOLE_MESSAGE_LIMIT});
    auto body = readBytes(*s, uid, part->section, most, timeout);
    if (!body) return body.error();
    // The part alone, as a message of its own for the one reader of texts.
    const std::string alone = "MIME-Version: 1.0\r\nContent-Type: text/" + std::string(part->html ? "html" : "plain") +
                              (part->charset.empty() ? "" : "; charset=\"" + part->charset + "\"") +
                              "\r\nContent-Transfer-Encoding: " + (part->encoding.empty() ? "7bit" : part->encoding) +
                              "\r\n\r\n" + body->bytes;
    text = mime::content(alone, *textLimit).text;
  }
  return MailResult::ok(names + std::string(MAIL_RS) + text);
}

std::expected<ReadBytes, MailResult> readBytes(ImapSmtpBackend::Session& s, const std::string& uid,
                                               const std::string& section, std::size_t most, long timeout) {
  ReadBytes out;
  bool found = false;
  std::optional<std::size_t> size;
  for (std::size_t at = 0; at < most;) {
    const std::size_t count = std::min(CHUNK, most - at);
    auto answered = s.command("UID FETCH " + uid + (at == 0 && section.empty() ? " (RFC822.SIZE " : " (") +
                                  "BODY.PEEK[" + section + "]<" + std::to_string(at) + "." + std::to_string(count) + ">)",
                              timeout);
    if (!answered) return std::unexpected(answered.error());
    bool chunk = false;
    for (const auto& f : imap::fetches(*answered)) {
      if (const imap::Value* v = imap::fetchItem(*f.items, "RFC822.SIZE")) {
        std::size_t n = 0;
        std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
        size = n;
      }
      for (std::size_t i = 0; i + 1 < f.items->size(); ++i)
        if ((*f.items)[i].text.starts_with("BODY[")) {
          out.bytes += (*f.items)[i + 1].text;
          chunk = found = true;
        }
    }
    if (!found || (section.empty() && !size)) return std::unexpected(MailResult::failed("The message is no longer in the mailbox"));
    if (section.empty()) {
      out.size = *size;
      if (*size > WHOLE_MESSAGE_LIMIT) {
        out.large = true;
        out.bytes.clear();
        return out;
      }
      most = std::min(most, *size);
    }
    at += count;
    if (!chunk || out.bytes.size() < at) break;
  }
  if (out.bytes.size() > most) out.bytes.resize(most);
  return out;
}

}  // namespace

MailResult ImapSmtpBackend::details(const MailMessage& message, std::size_t limit) { return wholeMessage(message, limit); }

std::vector<MailResult> ImapSmtpBackend::detailsOfEach(const std::vector<MailMessage>& messages,
                                                       const std::vector<std::size_t>& limits) {
  std::vector<MailResult> out(messages.size());
  // The messages by account, accounts in the order they first come.
  struct Account {
    std::string name;
    std::vector<std::size_t> messages;
    Session* session = nullptr;
  };
  std::vector<Account> accounts;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto at = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.name == messages[i].account; });
    if (at == accounts.end()) at = accounts.insert(accounts.end(), Account{messages[i].account, {}, nullptr});
    at->messages.push_back(i);
  }
  // An account's session, found here: one that is not set up or cannot be
  // signed in to answers for its messages at once.
  auto open = [&](Account& a, const std::optional<MailAccount>& account) {
    MailResult failure;
    if (account) a.session = session(*account, failure);
    if (!a.session)
      for (std::size_t i : a.messages) out[i] = account ? failure : details(messages[i], limits[i]);
    return a.session != nullptr;
  };
  // One account's messages whose sizes the list read gave go in batches of
  // at most one chunk, one FETCH each; the others are read alone.
  auto readAccount = [&](const Account& a) {
    Session& s = *a.session;
    std::vector<std::size_t> batch;
    std::size_t bytes = 0;
    auto flush = [&] {
      if (batch.empty()) return;
      std::string uids;
      for (std::size_t i : batch) uids += (uids.empty() ? "" : ",") + std::to_string(messages[i].messageId);
      auto answered = s.command("UID FETCH " + uids + " (UID BODY.PEEK[])", timeouts_.preview);
      std::map<std::int64_t, const std::string*> bodies;
      if (answered)
        for (const auto& f : imap::fetches(*answered)) {
          const imap::Value* uid = imap::fetchItem(*f.items, "UID");
          std::int64_t n = 0;
          if (!uid || std::from_chars(uid->text.data(), uid->text.data() + uid->text.size(), n).ec != std::errc()) continue;
          for (std::size_t k = 0; k + 1 < f.items->size(); ++k)
            if ((*f.items)[k].text.starts_with("BODY[]")) bodies[n] = &(*f.items)[k + 1].text;
        }
      for (std::size_t i : batch) {
        if (!answered) out[i] = answered.error();
        else if (auto b = bodies.find(messages[i].messageId); b != bodies.end()) out[i] = detailsText(*b->second, limits[i]);
        else out[i] = MailResult::failed("The message is no longer in the mailbox");
      }
      batch.clear();
      bytes = 0;
    };
    for (std::size_t i : a.messages) {
      const auto size = s.sizes.find(messages[i].messageId);
      if (size == s.sizes.end() || size->second > CHUNK) {
        out[i] = messageOn(s, messages[i].messageId, limits[i], timeouts_.preview);
        continue;
      }
      if (bytes + size->second > CHUNK) flush();
      batch.push_back(i);
      bytes += size->second;
    }
    flush();
  };
  // Accounts of distinct ids are read side by side, each on its own
  // connection; one whose id came before shares that session and is read
  // after.
  std::vector<std::function<void()>> apart;
  std::vector<std::pair<Account*, MailAccount>> later;
  std::set<std::string> ids;
  for (auto& a : accounts) {
    auto account = a.name.empty() ? std::nullopt : accountNamed(a.name);
    if (account && !ids.insert(account->id).second) later.emplace_back(&a, *account);
    else if (open(a, account)) apart.push_back([&readAccount, &a] { readAccount(a); });
  }
  sideBySide("pemma-mail-text", apart);
  for (auto& [a, account] : later)
    if (open(*a, account)) readAccount(*a);
  return out;
}

MailResult ImapSmtpBackend::source(const MailMessage& message) { return wholeMessage(message, std::nullopt); }

MailResult ImapSmtpBackend::saveAttachments(const MailMessage& message, const std::string& folder,
                                            const std::optional<std::string>& onlyName) {
  MailResult whole = wholeMessage(message, std::nullopt);
  if (whole.outcome != MailOutcome::success) return whole;
  return MailResult::ok(mime::saveAttachments(whole.text, folder, onlyName));
}

MailResult ImapSmtpBackend::apply(const MailMessage& message, const MailChange& change) {
  auto account = accountNamed(message.account);
  if (!account || message.account.empty()) return MailResult::failed("The account " + message.account + " is not set up");
  MailResult failure;
  Session* s = session(*account, failure);
  if (!s) return failure;
  const std::string uid = std::to_string(message.messageId);
  auto id = s->messageIdOf(message.messageId);
  if (!id) return id.error();
  auto moveTo = [&](const std::string& mailbox) -> MailResult {
    auto target = imap::mailboxArgument(mailbox);
    if (!target) return MailResult::failed(target.error());
    auto moved = s->command("UID MOVE " + uid + " " + *target, timeouts_.other);
    if (moved) return MailResult::ok(*id);
    if (moved.error().outcome == MailOutcome::denied) return moved.error();
    auto copied = s->command("UID COPY " + uid + " " + *target, timeouts_.other);
    if (!copied) return copied.error();
    auto deleted = s->command("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)", timeouts_.other);
    if (!deleted) return deleted.error();
    auto expunged = s->command("UID EXPUNGE " + uid, timeouts_.other);
    if (!expunged) return expunged.error();
    return MailResult::ok(*id);
  };
  switch (change.kind) {
    case MailChange::Kind::flag:
    case MailChange::Kind::unflag:
    case MailChange::Kind::markRead: {
      const char* flag = change.kind == MailChange::Kind::markRead ? "\\Seen" : "\\Flagged";
      const char* sign = change.kind == MailChange::Kind::unflag ? "-" : "+";
      auto stored = s->command("UID STORE " + uid + " " + sign + "FLAGS.SILENT (" + flag + ")", timeouts_.other);
      if (!stored) return stored.error();
      return MailResult::ok(*id);
    }
    case MailChange::Kind::move:
      return moveTo(change.mailbox);
    case MailChange::Kind::junk: {
      auto marked = s->command("UID STORE " + uid + " +FLAGS.SILENT ($Junk)", timeouts_.other);
      if (!marked) return marked.error();
      auto box = s->specialMailbox("\\Junk", MailScript::junkNames());
      if (!box) return MailResult::failed("The account " + account->name + " has no junk mailbox");
      return moveTo(*box);
    }
  }
  return MailResult::failed("Unknown change");
}

MailResult ImapSmtpBackend::replyDraft(const MailMessage& message, const std::string& body) {
  auto account = accountNamed(message.account);
  if (!account || message.account.empty()) return MailResult::failed("The account " + message.account + " is not set up");
  MailResult failure;
  Session* s = session(*account, failure);
  if (!s) return failure;
  auto id = s->messageIdOf(message.messageId);
  if (!id) return id.error();
  mime::Outgoing mail;
  mail.fromName = account->name;
  mail.fromAddress = account->address;
  mail.to = {message.senderAddress()};
  mail.subject = message.subject.starts_with("Re: ") ? message.subject : "Re: " + message.subject;
  mail.body = body;
  mail.inReplyTo = *id;
  auto bytes = mime::build(mail);
  if (!bytes) return MailResult::failed(bytes.error());
  auto drafts = s->specialMailbox("\\Drafts", {});
  auto appended = s->append(drafts.value_or("Drafts"), *bytes);
  if (appended.outcome != MailOutcome::success) return appended;
  return MailResult::ok(mime::headerFields(*bytes).messageId);
}

namespace {

// One SMTP transfer: signed in as the account's user, from its address.
MailResult smtpSend(const MailAccount& account, const std::string& password, const std::string& caFile,
                    const MailTimeouts& timeouts, const std::vector<std::string>& recipients,
                    const std::string* message) {
  curlOnce();
  CURL* h = curl_easy_init();
  if (!h) return MailResult::failed("The mail connection could not be made");
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = scheme(account.smtpSecurity, false) + hostPart(account.smtpHost) + ":" +
                          std::to_string(account.smtpPort);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  secure(h, account.smtpSecurity, caFile, timeouts.connect);
  curl_easy_setopt(h, CURLOPT_USERNAME, account.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeouts.other);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeouts.other);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_slist* rcpt = nullptr;
  const std::string from = "<" + account.address + ">";
  Upload up{message ? std::string_view(*message) : std::string_view()};
  if (message) {
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    for (const auto& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(h, CURLOPT_READDATA, &up);
  } else {
    // A sign-in only.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(h);
  if (code == CURLE_OK) return MailResult::ok({});
  if (isRefusal(code) || status == 535) return MailResult::refused(refusalText(false));
  return MailResult::failed(reason(code, error));
}

}  // namespace

MailResult ImapSmtpBackend::send(const std::string& accountName, mime::Outgoing mail) {
  auto account = accountNamed(accountName);
  if (!account) return MailResult::failed(accountName.empty() ? "No mail account is set up" : "The account " + accountName + " is not set up");
  MailResult failure;
  Session* s = session(*account, failure);
  if (!s) return failure;
  for (const auto& list : {&mail.to, &mail.cc})
    for (const auto& a : *list)
      if (!MailAddress::isValid(a)) return MailResult::failed("Not a valid address: " + a);
  if (mail.to.empty()) return MailResult::failed("The mail has no recipient");
  mail.fromName = account->name;
  mail.fromAddress = account->address;
  auto bytes = mime::build(mail);
  if (!bytes) return MailResult::failed(bytes.error());
  std::vector<std::string> recipients = mail.to;
  recipients.insert(recipients.end(), mail.cc.begin(), mail.cc.end());
  auto sent = smtpSend(*account, s->password, caFile_, timeouts_, recipients, &*bytes);
  if (sent.outcome != MailOutcome::success) return sent;
  const std::string id = mime::headerFields(*bytes).messageId;
  // The copy in the sent mailbox is a courtesy: the mail went out either way.
  if (auto box = s->specialMailbox("\\Sent", {})) s->append(*box, *bytes);
  return MailResult::ok(id);
}

MailResult ImapSmtpBackend::test(const MailAccount& account, const std::string& password) {
  if (auto problem = mailAccountProblem(account)) return MailResult::failed(*problem);
  Session probe;
  probe.account = account;
  probe.password = password;
  probe.caFile = caFile_;
  probe.timeouts = timeouts_;
  auto status = probe.command("STATUS INBOX (MESSAGES)", timeouts_.other);
  if (!status) return status.error();
  std::int64_t count = 0;
  for (const auto& a : *status)
    if (a.tokens.size() >= 3 && a.tokens[0].text == "STATUS" && a.tokens.back().kind == imap::Value::Kind::list)
      if (const imap::Value* v = imap::fetchItem(a.tokens.back().items, "MESSAGES"))
        std::from_chars(v->text.data(), v->text.data() + v->text.size(), count);
  auto smtp = smtpSend(account, password, caFile_, timeouts_, {}, nullptr);
  if (smtp.outcome != MailOutcome::success) return smtp;
  return MailResult::ok("Connected: " + std::to_string(count) + " messages in INBOX");
}

}  // namespace pemma
