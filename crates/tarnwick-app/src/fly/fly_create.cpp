// The creation of a Fly.io machine, step by step, and its undo.

#include <tarnwick_app/fly/fly_create.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include <platform/desktop/http.hpp>
#include <platform/desktop/keychain.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::fly_create {
namespace {

using platform::lang::tr;
namespace text = tarnwick_core::agent_text;

std::string path_shown(const fs::path& path) { return text::debug_quoted(path.string()); }

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) (void)text::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

// Replaces the file through a temporary one in the same folder and a rename, so a reader sees the
// old content or the new one, not a half-written file. The folder must exist already. Errors name
// the final file, not the temporary one.
std::expected<void, std::string> write_file(const fs::path& file, const std::string& content) {
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the check that follows also catches errors that show up only
    // then, such as a full disk. It has to come before the rename.
    out.close();
    if (!out) return std::unexpected(write_error(file, std::strerror(errno)));
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return std::unexpected(write_error(file, ec.message()));
  return {};
}

}  // namespace

std::string step_text(FlyStep step) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points at a
  // new step without a label. A value outside the enum gives an empty string.
  switch (step) {
    case FlyStep::Check: return std::string(tr("checking the token and the organization", "comprobando el token y la organizaci\u00f3n"));
    case FlyStep::Key: return std::string(tr("making the ssh key", "creando la clave ssh"));
    case FlyStep::App: return std::string(tr("creating the app", "creando la app"));
    case FlyStep::Secret: return std::string(tr("saving the ssh key in Fly", "guardando la clave ssh en Fly"));
    case FlyStep::Volume: return std::string(tr("creating the volume", "creando el volumen"));
    case FlyStep::Ip: return std::string(tr("assigning the IPv4 address", "asignando la direcci\u00f3n IPv4"));
    case FlyStep::Machine: return std::string(tr("creating the machine", "creando la m\u00e1quina"));
    case FlyStep::Wait: return std::string(tr("waiting for the machine to start", "esperando a que arranque la m\u00e1quina"));
    case FlyStep::HostKey: return std::string(tr("reading the host key", "leyendo la clave del host"));
    case FlyStep::Ssh: return std::string(tr("testing ssh", "probando ssh"));
  }
  return {};
}

std::string_view step_name(FlyStep step) {
  // Indexed by the enum's value without a bounds check, so the names must stand in the order of
  // FlyStep. A step added to the enum needs its name at the same position here.
  static constexpr std::string_view NAMES[] = {"Check", "Key", "App", "Secret", "Volume", "Ip", "Machine", "Wait", "HostKey", "Ssh"};
  return NAMES[std::size_t(step)];
}

std::expected<Paths, std::string> Paths::for_cloud_dir(const fs::path& cloud_dir) {
  const fs::path parent = cloud_dir.parent_path();
  // An empty path or a bare name such as "cloud" has an empty parent, and the root is its own
  // parent; all of them are refused. A folder "/x/cloud" gives "/x/cloud-keys" and "/x/cloud/ssh",
  // so the keys lie outside the cloud folder.
  if (parent.empty() || parent == cloud_dir) {
    return std::unexpected(fmt::format(fmt::runtime(tr("The cloud folder {} has no parent folder.",
                                                       "La carpeta de la nube {} no tiene carpeta superior.")),
                                       path_shown(cloud_dir)));
  }
  return Paths{parent / "cloud-keys", cloud_dir / "ssh"};
}

std::string no_token_text() { return std::string(tr("No Fly.io token is saved.", "No hay token de Fly.io guardado.")); }

std::string write_error(const fs::path& path, std::string_view why) {
  return fmt::format(fmt::runtime(tr("Could not write {}: {}", "No se pudo escribir {}: {}")), path_shown(path), why);
}

std::string exit_error(std::string_view program, const platform::process::Output& output) {
  // The program's error output may hold bytes that are not UTF-8 and may be long. It is made valid
  // first, then trimmed, then cut to 300 characters, so that leading blank lines do not use up the
  // limit.
  const std::string detail = first_chars(text::trim(platform::utf8::lossy(output.err)), 300);
  if (output.signal != 0)
    return fmt::format(fmt::runtime(tr("A signal stopped {}: {}", "Una se\u00f1al detuvo {}: {}")), program, detail);
  return fmt::format(fmt::runtime(tr("{} ended with code {}: {}", "{} termin\u00f3 con el c\u00f3digo {}: {}")), program,
                     output.exit_code, detail);
}

std::expected<platform::process::Output, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                                          const std::optional<std::string>& input, std::chrono::seconds limit) {
  platform::process::Command command = tarnwick_core::host::command(program);
  // The command already holds the program in argv, so the arguments are appended behind it.
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.stdin_data = input.value_or("");
  command.timeout = limit;
  auto done = platform::process::run(command);
  if (!done) {
    const std::string why = done.error().kind == platform::process::ErrorKind::TimedOut ? done.error().text() : done.error().detail;
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not start {}: {}", "No se pudo iniciar {}: {}")), program, why));
  }
  if (!done->ok()) return std::unexpected(exit_error(program, *done));
  return std::move(*done);
}

std::string scrub(std::string_view text_in, std::string_view token) {
  return fly::redact(text_in, fly::trim_token(token));
}

// Three kinds of failure end up as one text: a request that could not be built, an exchange that
// failed and a status outside 200 to 299. The token is passed along so that it can be kept out of
// the last two.
std::expected<std::string, std::string> send(Http& http, std::string_view token, const fly::Built& request) {
  if (!request) return std::unexpected(request.error().text());
  auto reply = http.send(*request);
  if (!reply) return std::unexpected(scrub(reply.error(), token));
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  return std::unexpected(fly::parse_error(reply->status, reply->body, token).user_text());
}

// A 404 counts as success because the thing is absent either way, which lets an undo or a deletion
// be repeated. A request that could not be built or got no reply gives false, since nothing is
// then known about what remains.
bool gone(Http& http, const fly::Built& request) {
  if (!request) return false;
  auto reply = http.send(*request);
  return reply && (reply->status == 404 || (reply->status >= 200 && reply->status <= 299));
}

std::expected<void, std::string> wait_started(Http& http, std::string_view token, std::string_view app,
                                              std::string_view machine) {
  std::string last;
  // Every failure is retried, whether the request failed or the machine had not started yet. Only
  // the last error is returned. Each request asks Fly to wait up to 60 s, so three of them can
  // take about 180 s.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto body = send(http, token, fly::wait_started_request(token, app, machine, 60));
    if (body) {
      auto started = fly::parse_wait(*body);
      if (started) return {};
      last = started.error();
    } else {
      last = body.error();
    }
  }
  return std::unexpected(last);
}

std::expected<std::optional<std::string>, std::string> load_token() {
  return platform::desktop::keychain::get("fly-api-token");
}

std::expected<void, std::string> private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(write_error(dir, ec.message()));
  // The mode is set to 0700 on each call, also when the folder existed before, because
  // create_directories accepts an existing folder and leaves its mode alone.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(write_error(dir, ec.message()));
  return {};
}

// Reads with open and read so that a missing file, which is an empty list, can be told from one
// that cannot be read. Callers rewrite the file from this result, so returning an empty text for a
// read error would lose the other hosts' lines.
std::expected<std::string, std::string> read_known_hosts(const fs::path& file) {
  const auto failed = [&](int error) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not read {}: {}", "No se pudo leer {}: {}")), path_shown(file),
                                       std::strerror(error)));
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return failed(errno);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is no error, and the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The error number is saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    if (got == 0) break;
    content.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return content;
}

std::string without_host(std::string_view hosts, std::string_view address) {
  // The space belongs to the prefix: without it an address ending in .4 would also match the line
  // of one ending in .45. Only lines that begin with the bare address are matched.
  const std::string prefix = std::string(address) + " ";
  std::string out;
  std::size_t at = 0;
  while (at < hosts.size()) {
    std::size_t end = hosts.find('\n', at);
    std::string_view line = hosts.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? hosts.size() : end + 1;
    // Line ends are normalized on the way: a "\r\n" becomes "\n", and a last line without an end
    // gets one. This lets save_host_key append its own line directly to the result.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

std::expected<void, std::string> remove_known_host(const fs::path& file, std::string_view address) {
  auto old = read_known_hosts(file);
  if (!old) return std::unexpected(old.error());
  std::string next = without_host(*old, address);
  // The file is written only when the text changed, so a missing known_hosts file is not created
  // by a removal.
  if (next == *old) return {};
  return write_file(file, next);
}

std::expected<void, std::string> remove_key_files(const fs::path& key) {
  // fs::remove reports no error for a file that is already absent, so removing the same pair twice
  // succeeds. A failure on the private key returns before the public one is tried.
  for (const fs::path& file : {key, fs::path(key.string() + ".pub")}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(write_error(file, ec.message()));
  }
  return {};
}

std::expected<fly::HttpReply, std::string> System::send(const fly::CurlRequest& request) {
  platform::desktop::http::Request r;
  r.method = std::string(fly::method_name(request.method));
  r.url = request.url;
  r.headers = request.headers;
  r.body = request.body.value_or("");
  r.ca_file = fly::ca_file();
  r.timeout = std::chrono::seconds(request.timeout_secs);
  // A redirect is handed back with its 3xx status. The callers accept 2xx, and for deletions 404
  // too, so it ends as a failure instead of a request to another URL.
  r.follow_redirects = false;
  auto reply = platform::desktop::http::send(r);
  if (!reply) return std::unexpected(reply.error());
  return fly::HttpReply{platform::utf8::lossy(reply->body), std::uint16_t(reply->status)};
}

std::expected<std::string, std::string> System::keygen(const fs::path& key, std::string_view comment) {
  const std::string key_text = platform::utf8::lossy(key.string());
  auto made = run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", std::string(comment), "-f", key_text}, std::nullopt,
                  std::chrono::seconds(60));
  if (!made) return std::unexpected(made.error());
  // ssh-keygen writes the public half beside the private key, with ".pub" added to the name. That
  // text is what the caller stores as the Fly secret.
  const fs::path pub = key.string() + ".pub";
  std::ifstream in(pub, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not read {}: {}", "No se pudo leer {}: {}")), path_shown(pub),
                                       std::strerror(errno)));
  }
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::expected<void, std::string> System::ssh_probe(const CloudHost& host, const fs::path& ssh_dir) {
  auto args = tarnwick_core::remote::exec_args(host, ssh_dir, {"true"});
  if (!args) return std::unexpected(args.error().text());
  // ssh gives up connecting after 10 s; a host that takes the connection and
  // then says nothing is given a minute.
  auto probed = run("ssh", *args, std::nullopt, std::chrono::seconds(60));
  if (!probed) return std::unexpected(probed.error());
  return {};
}

void System::pause(std::chrono::nanoseconds how_long) {
  if (how_long.count() > 0) std::this_thread::sleep_for(how_long);
}

void end_shared_connection(const CloudHost& host, const fs::path& ssh_dir) {
  auto args = tarnwick_core::remote::ssh_args(host, ssh_dir);
  // The insertion below goes before the last argument, which needs a list that is not empty.
  if (!args || args->empty()) return;
  // The last argument is taken to be the destination, and ssh expects its own options before it;
  // anything after it would be run as a remote command. "-O exit" asks the master process of the
  // shared connection to quit.
  args->insert(args->end() - 1, {"-O", "exit"});
  (void)run("ssh", *args, std::nullopt, std::chrono::seconds(10));
}

// Shape: each step announced, then done; what it makes recorded at once so
// that the undo finds it whatever comes next.
std::expected<CloudHost, std::pair<FlyStep, std::string>> Run::all() {
  using Fail = std::unexpected<std::pair<FlyStep, std::string>>;
  const auto at = [&](FlyStep step) { if (on_step) on_step(step); };
  // Check
  at(FlyStep::Check);
  auto body = send(http, token, fly::current_token_request(token));
  if (!body) return Fail({FlyStep::Check, body.error()});
  auto info = fly::parse_current_token(*body);
  if (!info) return Fail({FlyStep::Check, info.error()});
  // The user confirmed an organization by name, and the token may have been replaced since. The
  // comparison comes before anything is made, so a mismatch leaves nothing to undo.
  if (info->org_slug != in.org) {
    return Fail({FlyStep::Check,
                 fmt::format(fmt::runtime(tr("The token belongs to the organization \u00ab{}\u00bb, not to \u00ab{}\u00bb, the one you "
                                             "confirmed. Test the token again.",
                                             "El token pertenece a la organizaci\u00f3n \u00ab{}\u00bb, no a \u00ab{}\u00bb, la que "
                                             "confirmaste. Prueba el token otra vez.")),
                             info->org_slug, in.org)});
  }
  // Key
  at(FlyStep::Key);
  if (auto ok = private_dir(in.paths.keys); !ok) return Fail({FlyStep::Key, ok.error()});
  const fs::path key = in.paths.key_for(in.app);
  auto pub = local.keygen(key, "tarnwick-" + in.app);
  if (!pub) return Fail({FlyStep::Key, pub.error()});
  // Recorded before the permissions are changed, so that the undo also removes the key pair when
  // that change fails.
  made.push_back({Made::Kind::Key, key.string()});
  std::error_code ec;
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return Fail({FlyStep::Key, write_error(key, ec.message())});
  // The ".pub" file ends with a newline, which must not become part of the secret.
  const std::string public_key(text::trim(*pub));
  // App
  at(FlyStep::App);
  auto create_app = fly::create_app_request(token, in.app, info->org_slug);
  if (!create_app) return Fail({FlyStep::App, create_app.error().text()});
  // Recorded before the request is sent, unlike the other entries: when the reply is lost, the app
  // may exist all the same. If it does not, the undo's delete gets a 404, which counts as done.
  // The value stays empty because the undo takes the name from the inputs.
  made.push_back({Made::Kind::App, {}});
  auto app_reply = http.send(*create_app);
  if (!app_reply) return Fail({FlyStep::App, scrub(app_reply.error(), token)});
  if (app_reply->status < 200 || app_reply->status > 299) {
    // A 4xx means that Fly refused and made no app, so the entry is taken back. Otherwise the undo
    // would try to delete an app of that name which this run did not make. After a 500 the entry
    // stays, since the outcome is unknown.
    if (app_reply->status >= 400 && app_reply->status <= 499) made.pop_back();
    return Fail({FlyStep::App, fly::parse_error(app_reply->status, app_reply->body, token).user_text()});
  }
  // Secret
  at(FlyStep::Secret);
  body = send(http, token, fly::set_secret_request(token, in.app, "TARNWICK_AUTHORIZED_KEY", public_key));
  if (!body) return Fail({FlyStep::Secret, body.error()});
  // The secret's version goes into the request that creates the machine, so this step has to come
  // before that one.
  auto version = fly::parse_secrets_version(*body);
  if (!version) return Fail({FlyStep::Secret, version.error()});
  // Volume
  at(FlyStep::Volume);
  body = send(http, token, fly::create_volume_request(token, in.app, in.region));
  if (!body) return Fail({FlyStep::Volume, body.error()});
  auto volume = fly::parse_volume_id(*body);
  if (!volume) return Fail({FlyStep::Volume, volume.error()});
  made.push_back({Made::Kind::Volume, *volume});
  // Ip
  at(FlyStep::Ip);
  body = send(http, token, fly::assign_ipv4_request(token, in.app));
  if (!body) return Fail({FlyStep::Ip, body.error()});
  auto ip = fly::parse_ip(*body);
  if (!ip) return Fail({FlyStep::Ip, ip.error()});
  // The same dotted text is used for the undo entry, the known_hosts line and the host's ssh
  // address. They have to agree for ssh and the undo to find the line.
  const std::string address = fly::dotted(*ip);
  made.push_back({Made::Kind::Ip, address});
  // Machine
  at(FlyStep::Machine);
  body = send(http, token, fly::create_machine_request(token, in.app, {in.region, in.image, *volume, *version}));
  if (!body) return Fail({FlyStep::Machine, body.error()});
  auto machine = fly::parse_machine(*body);
  if (!machine) return Fail({FlyStep::Machine, machine.error()});
  const std::string machine_id = machine->first;
  made.push_back({Made::Kind::Machine, machine_id});
  // Wait
  at(FlyStep::Wait);
  if (auto started = wait_started(http, token, in.app, machine_id); !started) return Fail({FlyStep::Wait, started.error()});
  // HostKey
  at(FlyStep::HostKey);
  std::string last;
  bool saved = false;
  // A machine that has started may not have written its host key yet, so the read is tried up to
  // five times. There is a 2 s pause before each try but the first, at most 4 x 2 = 8 s of pauses.
  // A failure to write known_hosts is retried in the same way.
  for (int attempt = 0; attempt < 5 && !saved; ++attempt) {
    if (attempt > 0) local.pause(std::chrono::seconds(2));
    auto line = save_host_key(machine_id, address);
    if (line) saved = true;
    else last = line.error();
  }
  if (!saved) return Fail({FlyStep::HostKey, last});
  // Ssh
  CloudHost host;
  host.id = text::format_uuid(text::new_uuid_v4());
  host.name = in.app;
  host.ssh_host = address;
  host.ssh_user = "tarnwick";
  host.ssh_port = 22;
  host.identity_file = key.string();
  // These ids tie the saved host to its machine. The later power and delete jobs look the host up
  // by the app name stored here.
  host.fly = tarnwick_core::settings::FlyMachine{in.app, machine_id, *volume, in.region};
  at(FlyStep::Ssh);
  // Up to five probes with 4 x 3 = 12 s of pauses between them, in addition to the time each probe
  // takes. The host is returned on the first success; the caller is the one that saves it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) local.pause(std::chrono::seconds(3));
    auto probed = local.ssh_probe(host, in.paths.ssh);
    if (probed) return host;
    last = probed.error();
  }
  return Fail({FlyStep::Ssh, last});
}

// Reads the public host key with a command run through the Fly API, not over ssh, so the key is in
// known_hosts before the first ssh connection is made. The returned key only signals success to
// all(), which does not use its text.
std::expected<std::string, std::string> Run::save_host_key(const std::string& machine, const std::string& address) {
  auto body = send(http, token, fly::exec_request(token, in.app, machine, {"cat", "/data/ssh/ssh_host_ed25519_key.pub"}, 20));
  if (!body) return std::unexpected(body.error());
  auto out = fly::parse_exec(*body);
  if (!out) return std::unexpected(out.error());
  auto key = fly::host_key(out->stdout_text);
  if (!key) return std::unexpected(key.error());
  if (auto ok = private_dir(in.paths.ssh); !ok) return std::unexpected(ok.error());
  const fs::path file = in.paths.known_hosts();
  auto old = read_known_hosts(file);
  if (!old) return std::unexpected(old.error());
  // Older lines for this address are dropped before the new one is added. An address can be
  // assigned again to another machine, and a stale line would make ssh see a changed host key.
  if (auto ok = write_file(file, without_host(*old, address) + fmt::format("{} {}\n", address, *key)); !ok)
    return std::unexpected(ok.error());
  // Recorded only after the write succeeded. The loop in all() stops at the first success, so a
  // run has at most one such entry.
  made.push_back({Made::Kind::KnownHost, address});
  return *key;
}

bool Run::undo() {
  bool all_done = true;
  // Goes backwards so that the machine, the address and the volume are deleted before the app that
  // holds them, and the local key last. A failed entry does not stop the loop: the rest is still
  // tried, and the result is false. The list is not emptied, and repeating the undo works because
  // absent things count as removed.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    bool done = false;
    switch (it->kind) {
      case Made::Kind::Key: done = bool(remove_key_files(it->value)); break;
      case Made::Kind::App: done = gone(http, fly::delete_app_request(token, in.app)); break;
      case Made::Kind::Volume: done = gone(http, fly::delete_volume_request(token, in.app, it->value)); break;
      case Made::Kind::Ip: done = gone(http, fly::release_ip_request(token, in.app, it->value)); break;
      case Made::Kind::Machine: done = gone(http, fly::delete_machine_request(token, in.app, it->value)); break;
      case Made::Kind::KnownHost: done = bool(remove_known_host(in.paths.known_hosts(), it->value)); break;
    }
    all_done = all_done && done;
  }
  return all_done;
}

CreateOutcome create_with(Http& http, Local& local, const CreateInputs& in, std::string token,
                          std::function<void(FlyStep)> on_step) {
  // The run keeps references to http, local and in, so they must live until this function returns.
  // The token is moved into it, which is why the code below reads run_.token and not the
  // parameter.
  Run run_{http, local, in, std::move(token), std::move(on_step), {}};
  auto host = run_.all();
  if (host) return std::move(*host);
  // The text may come from ssh or ssh-keygen as well as from Fly, so the token is taken out once
  // more for every source. The true given here is a placeholder that the undo's result replaces.
  Failed failed{scrub(host.error().second, run_.token), true, host.error().first};
  failed.undone = run_.undo();
  return failed;
}

CreateOutcome create(Http& http, Local& local, const CreateInputs& in, std::function<void(FlyStep)> on_step) {
  auto token = load_token();
  // Nothing has been made at this point, so undone is true and the caller has nothing left to
  // clean up.
  if (!token) return Failed{token.error(), true, FlyStep::Check};
  if (!*token) return Failed{no_token_text(), true, FlyStep::Check};
  return create_with(http, local, in, std::move(**token), std::move(on_step));
}

}  // namespace tarnwick::fly_create
