/*
 * Starts throwaway IMAP and SMTP servers as child processes and lets a test feed them and look
 * into them. Each constructor writes its configuration or script into a temporary folder, picks a
 * port, spawns the process and blocks until the server is up or a minute has passed. A failed
 * start does not throw, so a test has to ask `running()` before using the port. The IMAP side is
 * driven by short Python steps that each sign in afresh, the SMTP side is watched through files
 * its script leaves in the folder. Destruction ends the process group and reaps the child.
 */
#pragma once
// Real mail servers for the mail tests, each in its own folder and on a free
// loopback port: Dovecot (IMAP, maildir, a passwd-file user, Junk, Sent and
// Drafts; plain or TLS-only with a test CA), fed and read back by Python's
// imaplib, and an aiosmtpd server whose AUTH checks the password, refuses
// recipients that start with "refuse" (550) and, when told, never ends DATA.

#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>

#include "https_recorder.hpp"
#include "temp_home.hpp"

namespace mail_test {

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed before returning, because the server has to bind the port
// itself.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Goes in as the size of the buffer and comes back as the size of the address.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Tries a real connection and drops it at once; true means that something is listening on the
// loopback port.
inline bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Polls every 20 ms for up to 60 seconds. It watches only the port, so a server that dies at its
// start costs the full wait.
inline bool waitForPort(int port) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (accepts(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Writes `script` to step.py in `dir` and runs it with `args` from sys.argv[1] on. The file is
// overwritten on every call, so two steps must not run in the same folder at once. Output and
// errors come back joined: a Python traceback stands where a caller expects "ok" and so shows up
// in the failed assertion.
inline std::string runPython(const std::filesystem::path& dir, const std::string& script,
                             std::vector<std::string> args = {}) {
  using namespace std::chrono_literals;
  std::ofstream(dir / "step.py") << script;
  platform::process::Command c;
  c.argv = {"python3", (dir / "step.py").string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = 120s;
  auto r = platform::process::run(c);
  if (!r) return "python did not run";
  return r->out + r->err;
}

/// `bytes` in base64, in lines of 76.
inline std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Takes three bytes at a time as one 24-bit number and writes it as four digits of 6 bits. A
  // short last group is filled up with "=": the single byte "n" (0x6E) gives the digits 27 and 32,
  // so "bg==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the other
    // bits.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    // 19 groups of four digits make the 76 characters, which is 57 bytes of input. The break also
    // follows a full last line.
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  return out;
}

/// One attached file of a `message`: its name, type and bytes.
inline std::string part(const std::string& name, const std::string& type, const std::string& bytes) {
  // Opens with the boundary "b1" that `message` declares, so the two must change together. The
  // closing boundary is left to `message`, which lets several parts be joined with +.
  return "--b1\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(bytes) + "\r\n";
}

/// A message to ann from `from`: plain text, or with `parts` (made by
/// `part`) after a line of text.
inline std::string message(const std::string& from, const std::string& subject, const std::string& id,
                           const std::string& parts = "") {
  // The values go into the header as given, so a sender or subject outside ASCII must come already
  // encoded. The Date header is the same for every message; tests that need different times set
  // them through the INTERNALDATE of `append`.
  std::string m = "From: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
                  ">\r\nDate: Fri, 7 Mar 2025 09:41:00 +0100\r\nMIME-Version: 1.0\r\n";
  if (parts.empty()) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
  return m + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee the "
             "attachments.\r\n" + parts + "--b1--\r\n";
}

class Dovecot {
 public:
  static constexpr const char* USER = "ann";
  // `head` repeats this password as a literal in its Python text, so a change has to be made in
  // both places.
  static constexpr const char* PASSWORD = "s3cret pass";

  /// `users`: the mail users, each with his own mailboxes and the one password.
  explicit Dovecot(bool tls = false, const std::vector<std::string>& users = {USER}) : tls_(tls) {
    namespace fs = std::filesystem;
    // Everything the server reads or writes lies below this folder, so several servers can run
    // side by side.
    const fs::path d = dir_.path();
    for (const char* sub : {"run", "state", "home"}) fs::create_directories(d / sub);
    // Returning here leaves the port at 0 and the pid at -1, which `running()` reports as false.
    if (tls && !tw_test::makeLoopbackCertificate(d)) return;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    std::string user = ::getpwuid(uid) ? ::getpwuid(uid)->pw_name : "root";
    std::string loginUser = user;
    if (uid == 0) {
      // Mail is never served as root: the dovecot user owns the mail home.
      if (passwd* p = ::getpwnam("dovecot")) uid = p->pw_uid, gid = p->pw_gid;
      user = "dovecot";
      loginUser = "dovenull";
      // Others may pass through the folder but not list it, which is enough for the dovecot user
      // to reach its mail home below. The parent folder gets the same right in the next line,
      // because every folder on the path needs it.
      fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      fs::permissions(d.parent_path(), fs::perms::others_exec, fs::perm_options::add);
      ::chown((d / "home").c_str(), uid, gid);
    }
    port_ = freePort();
    {
      // The inner block closes the file, so its lines are on disk before the server starts.
      std::ofstream passwd(d / "passwd");
      for (const auto& name : users) passwd << name << ":{PLAIN}" << PASSWORD << "\n";
    }
    std::ofstream conf(d / "dovecot.conf");
    // Own base and state folders keep this instance apart from a Dovecot installed on the machine.
    conf << "base_dir = " << (d / "run").string() << "\n"
         << "state_dir = " << (d / "state").string() << "\n"
         << "log_path = " << (d / "dovecot.log").string() << "\n"
         << "protocols = imap\nlisten = 127.0.0.1\nssl = " << (tls ? "required" : "no") << "\n";
    // The "<" tells Dovecot to take the value from the named file.
    if (tls) conf << "ssl_cert = <" << (d / "cert.pem").string() << "\nssl_key = <" << (d / "key.pem").string() << "\n";
    // Plain sign-in is allowed so that the tests can run without TLS. The static userdb gives
    // every user the same uid and a home of his own through %u, and the lowered first_valid_uid
    // admits system accounts such as dovecot. Of the two listeners one gets the real port and the
    // other 0, which turns it off, so a TLS server offers no plain IMAP. The empty chroot settings
    // let the services start without a chroot.
    conf << "disable_plaintext_auth = no\nauth_mechanisms = plain login\n"
         << "default_internal_user = " << user << "\ndefault_login_user = " << loginUser << "\n"
         << "default_internal_group = " << (::getuid() == 0 ? std::string("dovecot") : std::string(::getgrgid(::getgid()) ? ::getgrgid(::getgid())->gr_name : "root")) << "\n"
         << "first_valid_uid = 1\nfirst_valid_gid = 0\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (d / "passwd").string() << "\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << (d / "home").string()
         << "/%u\n}\n"
         << "mail_location = maildir:~/Maildir\n"
         << "namespace inbox {\n  inbox = yes\n  separator = /\n"
         << "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
         << "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
         << "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n}\n"
         << "protocol imap {\n  mail_plugins =\n  imap_capability = +MOVE\n}\n"
         << "service imap-login {\n"
         << "  inet_listener imap {\n    port = " << (tls ? 0 : port_) << "\n  }\n"
         << "  inet_listener imaps {\n    port = " << (tls ? port_ : 0) << "\n    ssl = yes\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n"
         << "service stats {\n  unix_listener stats-reader {\n    mode = 0666\n  }\n"
         << "  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
    // Flushes the configuration, which the process spawned next reads at once.
    conf.close();
    platform::process::Command c;
    // -F keeps Dovecot in the foreground, so the spawned pid stays that of the master process and
    // can be killed and waited for.
    c.argv = {"/usr/sbin/dovecot", "-F", "-c", (d / "dovecot.conf").string()};
    auto pid = platform::process::spawn_detached(c);
    if (!pid) return;
    pid_ = *pid;
    // When the port never answers it is set to 0, so `running()` is false, but the pid is kept and
    // the destructor still ends the process.
    if (!waitForPort(port_)) port_ = 0;
  }
  ~Dovecot() {
    // -1 means that nothing was started, and such a value must not reach a group kill. The wait
    // afterwards reaps the child, so the process is gone before `dir_` is destroyed.
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Not copyable, since two owners of one pid would both end it.
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  int port() const { return port_; }
  std::filesystem::path cert() const { return dir_.path() / "cert.pem"; }
  std::string log() const {
    std::ifstream in(dir_.path() / "dovecot.log");
    // A log that does not exist yet reads as an empty text.
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  /// One message to append: its bytes, INTERNALDATE (seconds since the
  /// epoch) and flags ("" or "(\\Seen)").
  struct Appended {
    std::string bytes;
    long date = 0;
    std::string flags;
  };

  /// Appends a message to `mailbox` with its INTERNALDATE (seconds since the
  /// epoch) and flags ("" or "(\\Seen)"); "ok" or the error.
  std::string append(const std::string& mailbox, const std::string& message, long date, const std::string& flags,
                     const std::string& user = USER) {
    return appendAll(mailbox, {{message, date, flags}}, user);
  }

  /// Appends `messages` to `mailbox` in order, on one connection; "ok" or
  /// the first error.
  std::string appendAll(const std::string& mailbox, const std::vector<Appended>& messages,
                        const std::string& user = USER) {
    // messages.txt tells the Python step what to append, one line each of file name, date and
    // flags. The flags come last because they may contain spaces: the script splits a line at its
    // first two spaces only.
    std::ofstream list(dir_.path() / "messages.txt");
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::string name = "message" + std::to_string(i) + ".eml";
      // Binary, so the CRLF line ends arrive unchanged. The temporary stream closes at the end of
      // the statement.
      std::ofstream(dir_.path() / name, std::ios::binary) << messages[i].bytes;
      list << name << " " << messages[i].date << " " << messages[i].flags << "\n";
    }
    // Must be closed before Python opens it.
    list.close();
    // Stops at the first refused message and prints the server's answer; those before it stay in
    // the mailbox. Empty flags are passed as None, and an empty list gives "ok".
    return runPython(dir_.path(), head(user) + R"PY(
for line in open(os.path.join(folder, "messages.txt")):
    name, date, flags = (line.rstrip("\n").split(" ", 2) + [""])[:3]
    data = open(os.path.join(folder, name), "rb").read()
    typ, _ = m.append(sys.argv[3], flags or None, imaplib.Time2Internaldate(int(date)), data)
    if typ != "OK":
        print(typ, end="")
        sys.exit(0)
print("ok", end="")
)PY", {dir_.path().string(), std::to_string(port_), mailbox});
  }

  /// Deletes the messages of `uids` ("3,7") from `mailbox` for good; "ok"
  /// or the error.
  std::string expunge(const std::string& mailbox, const std::string& uids, const std::string& user = USER) {
    // Flags the given UIDs as deleted and then expunges. The plain EXPUNGE removes whatever in the
    // mailbox carries \Deleted, so messages flagged earlier go as well.
    return runPython(dir_.path(), head(user) + R"PY(
m.select('"' + sys.argv[3] + '"')
typ, _ = m.uid("STORE", sys.argv[4], "+FLAGS.SILENT", "(\\Deleted)")
if typ == "OK":
    typ, _ = m.expunge()
print("ok" if typ == "OK" else typ, end="")
)PY", {dir_.path().string(), std::to_string(port_), mailbox, uids});
  }

  /// One line per message of `mailbox`: "uid flags | subject".
  std::string read(const std::string& mailbox) {
    // Opened read-only and fetched with PEEK, so looking does not set \Seen and a test can check
    // that flag afterwards. imaplib returns the data as tuples mixed with bare closing brackets,
    // which the isinstance test skips. Encoded subjects are printed undecoded.
    return runPython(dir_.path(), head() + R"PY(
m.select('"' + sys.argv[3] + '"', readonly=True)
typ, data = m.uid("FETCH", "1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
for item in data:
    if isinstance(item, tuple):
        head = item[0].decode()
        uid = head.split("UID ")[1].split(" ")[0] if "UID " in head else "?"
        flags = head.split("FLAGS (")[1].split(")")[0]
        subject = item[1].decode().strip().replace("Subject: ", "")
        print(uid, flags, "|", subject)
)PY", {dir_.path().string(), std::to_string(port_), mailbox});
  }

  /// The whole of the newest message of `mailbox`.
  std::string newest(const std::string& mailbox) {
    // "*" is the highest sequence number, so this is the message added last, whatever its date.
    // PEEK leaves its flags alone, and bytes that are not UTF-8 are replaced rather than failing
    // the step.
    return runPython(dir_.path(), head() + R"PY(
m.select('"' + sys.argv[3] + '"', readonly=True)
typ, data = m.fetch("*", "(BODY.PEEK[])")
for item in data:
    if isinstance(item, tuple):
        sys.stdout.write(item[1].decode("utf-8", "replace"))
)PY", {dir_.path().string(), std::to_string(port_), mailbox});
  }

 private:
  // The start of every imaplib step: signed in, over TLS when the server asks for it.
  std::string head(const std::string& user = USER) const {
    // Leaves the signed-in connection in `m` for the lines that follow. It reads the folder and
    // the port from sys.argv[1] and [2], so every caller passes these two first and its own
    // arguments from [3] on.
    return std::string(R"PY(
import imaplib, os, ssl, sys
folder, port = sys.argv[1], int(sys.argv[2])
)PY") + (tls_ ? "m = imaplib.IMAP4_SSL(\"127.0.0.1\", port, ssl_context=ssl._create_unverified_context())\n"
                : "m = imaplib.IMAP4(\"127.0.0.1\", port)\n") +
           "m.login(\"" + user + "\", \"s3cret pass\")\n";
  }

  tw_test::TempHome dir_;
  bool tls_ = false;
  // 0 until a port is chosen, and again when the server did not come up.
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs the Python script below and talks to it through files in `dir_`: "ready" once it listens,
// mail-0.txt, mail-1.txt and so on for the mails, and "signins" with a line for each accepted
// sign-in.
class SmtpServer {
 public:
  static constexpr const char* USER = "ann";
  // The script compares with its own copies of this name and password, so they have to change
  // together.
  static constexpr const char* PASSWORD = "s3cret pass";

  /// `hangOnData`: the DATA of every mail is taken in but never answered.
  /// `tlsFolder`: a folder with cert.pem and key.pem, for SMTP over TLS
  /// from the first byte (smtps) in place of plain SMTP.
  explicit SmtpServer(bool hangOnData = false, const std::filesystem::path& tlsFolder = {}) {
    std::ofstream(dir_.path() / "smtp.py") << SCRIPT;
    port_ = freePort();
    platform::process::Command c;
    // The order is what the script unpacks from sys.argv: folder, port, mode, TLS folder. An empty
    // path arrives as an empty string, which Python takes as false, so the server then speaks
    // plain SMTP.
    c.argv = {"/usr/bin/python3", (dir_.path() / "smtp.py").string(), dir_.path().string(), std::to_string(port_),
              hangOnData ? "hang" : "answer", tlsFolder.string()};
    auto pid = platform::process::spawn_detached(c);
    if (!pid) return;
    pid_ = *pid;
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Waits for the file the script creates after its controller has started, so no trial
    // connection reaches the server.
    while (std::chrono::steady_clock::now() < until && !std::filesystem::exists(dir_.path() / "ready"))
      std::this_thread::sleep_for(20ms);
    if (!std::filesystem::exists(dir_.path() / "ready")) port_ = 0;
  }
  ~SmtpServer() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  int port() const { return port_; }
  /// Mail `n` (from 0) as received: "FROM x\nTO a,b\n\n<message>"; empty when none.
  std::string mail(int n) const {
    // A mail that has not come gives a stream that failed to open, and so an empty text.
    std::ifstream in(dir_.path() / ("mail-" + std::to_string(n) + ".txt"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Counts up to the first missing number. That suffices because the script numbers without gaps,
  // raising its counter only after a mail is in place. A server told to hang keeps the count at 0,
  // as it sleeps before writing.
  int count() const {
    int n = 0;
    while (std::filesystem::exists(dir_.path() / ("mail-" + std::to_string(n) + ".txt"))) ++n;
    return n;
  }
  /// The sign-ins the server accepted.
  int signIns() const {
    // Counts the line ends; without the file, before the first sign-in, the result is 0.
    std::ifstream in(dir_.path() / "signins");
    return int(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }

 private:
  // A mail is written to a .tmp file and then renamed, so `count` and `mail` never meet a
  // half-written one. Above the message stand the sender, the accepted recipients and a USER line
  // with the signed-in name. Refused recipients are not in the list, since only handle_RCPT adds
  // to it. The controller serves from a thread of its own, so the main thread waits in sigwait to
  // keep the process alive until it is told to stop.
  static constexpr const char* SCRIPT = R"PY(
import asyncio, os, signal, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
folder, port, mode, tls = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
count = [0]
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        if mode == "hang":
            await asyncio.sleep(3600)
        path = os.path.join(folder, "mail-%d.txt" % count[0])
        with open(path + ".tmp", "wb") as f:
            f.write(("FROM %s\nTO %s\nUSER %s\n\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos),
                     getattr(session, "who", b"-").decode())).encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        count[0] += 1
        return "250 OK"
def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"ann" and auth_data.password == b"s3cret pass"
    if ok:
        session.who = auth_data.login
        with open(os.path.join(folder, "signins"), "a") as f:
            f.write("ann\n")
    return AuthResult(success=ok, handled=False)
context = None
if tls:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(tls, "cert.pem"), os.path.join(tls, "key.pem"))
controller = Controller(Handler(), hostname="127.0.0.1", port=port, authenticator=authenticate,
                        auth_required=True, auth_require_tls=False, ssl_context=context)
controller.start()
open(os.path.join(folder, "ready"), "w").close()
signal.sigwait([signal.SIGTERM, signal.SIGINT])
controller.stop()
)PY";

  tw_test::TempHome dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mail_test
