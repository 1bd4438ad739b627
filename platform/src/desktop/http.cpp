#include <platform/desktop/http.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include <platform/desktop/shared_lib.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>

namespace platform::desktop::http {

namespace {

using platform::lang::spanish;

// The transfers under way on any thread. OpenSSL frees its tables in its own
// exit handler, and a transfer still running then on a thread the program let
// go reads them after they are freed (a crash at exit). The handler set up
// after curl's start-up runs before OpenSSL's: it stops every transfer and
// waits for them, at most 3 s. Never destroyed, as threads read it at exit.
struct InFlight {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;
  std::atomic<bool> closing{false};
};

InFlight& in_flight() {
  static InFlight* const flight = new InFlight;
  return *flight;
}

// Counts one transfer, or one handle's clean-up, for the time it runs.
struct Counted {
  Counted() {
    std::lock_guard held(in_flight().lock);
    ++in_flight().count;
  }
  ~Counted() {
    std::lock_guard held(in_flight().lock);
    if (--in_flight().count == 0) in_flight().idle.notify_all();
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

void finish_transfers() { (void)stop_all_transfers(std::chrono::seconds(3)); }

// libcurl is loaded at the first request, not linked: with its two dozen
// libraries it cost the dynamic loader ~40 ms before main on every start,
// for requests that come later on their own threads. The few functions a
// request uses, looked up once.
struct Curl {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLU* (*url)() = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  void (*free)(void*) = nullptr;
};

// Loads libcurl and its functions once per process; the error is the
// loader's own text, kept for every later request.
const std::expected<Curl, std::string>& curl_library() {
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    shared_lib::Loader l;
    Curl curl;
    if (l.open("libcurl.so.4")) {
      l.resolve("curl_global_init", curl.global_init);
      l.resolve("curl_easy_init", curl.easy_init);
      l.resolve("curl_easy_setopt", curl.easy_setopt);
      l.resolve("curl_easy_perform", curl.easy_perform);
      l.resolve("curl_easy_getinfo", curl.easy_getinfo);
      l.resolve("curl_easy_cleanup", curl.easy_cleanup);
      l.resolve("curl_easy_reset", curl.easy_reset);
      l.resolve("curl_easy_strerror", curl.easy_strerror);
      l.resolve("curl_slist_append", curl.slist_append);
      l.resolve("curl_slist_free_all", curl.slist_free_all);
      l.resolve("curl_multi_init", curl.multi_init);
      l.resolve("curl_multi_add_handle", curl.multi_add_handle);
      l.resolve("curl_multi_remove_handle", curl.multi_remove_handle);
      l.resolve("curl_multi_perform", curl.multi_perform);
      l.resolve("curl_multi_poll", curl.multi_poll);
      l.resolve("curl_multi_info_read", curl.multi_info_read);
      l.resolve("curl_multi_cleanup", curl.multi_cleanup);
      l.resolve("curl_url", curl.url);
      l.resolve("curl_url_set", curl.url_set);
      l.resolve("curl_url_get", curl.url_get);
      l.resolve("curl_url_cleanup", curl.url_cleanup);
      l.resolve("curl_free", curl.free);
    }
    if (!l.error.empty()) return std::unexpected(l.error);
    curl.global_init(CURL_GLOBAL_DEFAULT);
    std::atexit(finish_transfers);  // after OpenSSL's own, so it runs first
    return curl;
  }();
  return loaded;
}

struct Sink {
  std::string* text;
  std::size_t limit;
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  const std::function<bool(long, std::string_view)>* on_data = nullptr;
  std::size_t seen = 0;
  bool stopped_by_reader = false;
  int file = -1;                ///< the output file, when the body goes there
  std::uint64_t file_limit = 0;  ///< 0: none
  std::uint64_t file_bytes = 0;
  bool file_too_long = false;
  bool file_failed = false;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<Sink*>(out);
  size_t n = size * count;
  if (sink->file >= 0) {
    if (sink->file_limit != 0 && sink->file_bytes + n > sink->file_limit) {
      sink->file_too_long = true;
      return 0;
    }
    if (!platform::files::write_all(sink->file, std::string_view(data, n))) {
      sink->file_failed = true;
      return 0;
    }
    sink->file_bytes += n;
    return n;
  }
  if (sink->on_data != nullptr && *sink->on_data) {
    sink->seen += n;
    if (sink->seen > sink->limit) return 0;
    long status = 0;
    sink->curl->easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*sink->on_data)(status, std::string_view(data, n))) {
      sink->stopped_by_reader = true;
      return 0;
    }
    return n;
  }
  if (sink->text->size() + n > sink->limit) return 0;  // makes curl fail the transfer
  sink->text->append(data, n);
  return n;
}

// One header line of the answer; a status line starts a new answer (after
// a redirect or an interim 100), whose headers replace the earlier ones.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || headers->size() >= 200) return size * count;
  std::string name(line.substr(0, colon));
  for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
  return size * count;
}

size_t send_file(char* buffer, size_t size, size_t count, void* in) {
  const int fd = *static_cast<int*>(in);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size * count);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return CURL_READFUNC_ABORT;
  }
}

// Runs the transfer through a multi handle, looking at the caller's flag
// every 50 ms; a set flag ends it as aborted.
CURLcode perform_watched(const Curl& c, CURL* curl, const std::atomic<bool>& cancel) {
  CURLM* multi = c.multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  c.multi_add_handle(multi, curl);
  CURLcode result = CURLE_OK;
  int running = 1;
  bool done = false;
  while (!done) {
    if (c.multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (cancel.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    c.multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  c.multi_remove_handle(multi, curl);
  c.multi_cleanup(multi);
  return result;
}

// Called by libcurl while a transfer runs (at least once a second, also
// while nothing arrives): a set flag aborts it.
int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* request = static_cast<const Request*>(data);
  if (request->on_progress) request->on_progress();
  if (in_flight().closing.load()) return 1;
  return request->cancel != nullptr && request->cancel->load() ? 1 : 0;
}

bool is_ipv4_loopback(std::string_view host) {
  // Four decimal parts, the first 127.
  int parts = 0;
  std::size_t i = 0;
  std::string_view first;
  while (i <= host.size()) {
    const std::size_t dot = host.find('.', i);
    const std::string_view part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (part.empty() || part.size() > 3) return false;
    for (char ch : part)
      if (ch < '0' || ch > '9') return false;
    if (parts == 0) first = part;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4 && first == "127";
}

std::string could_not_run(const std::string& why) {
  return fmt::format(fmt::runtime(spanish() ? "No se pudo ejecutar {}: {}" : "Could not run {}: {}"), "curl", why);
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  // Read by libcurl's own parser, so the host checked is the host the
  // transfer reaches. A backslash is refused: libcurl and a browser read it
  // differently.
  if (url.find('\\') != std::string_view::npos) return false;
  const auto& lib = curl_library();
  if (!lib) return false;
  CURLU* parsed = lib->url();
  if (parsed == nullptr) return false;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (lib->url_get(parsed, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    lib->free(text);
    return out;
  };
  bool loopback = false;
  if (lib->url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    const bool web = scheme && (*scheme == "http" || *scheme == "https");
    // Credentials before the host are refused: nothing loopback needs them.
    if (web && host && !part(CURLUPART_USER) && !part(CURLUPART_PASSWORD)) {
      std::string lower(*host);
      for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      loopback = lower == "localhost" || lower == "[::1]" || is_ipv4_loopback(lower);
    }
  }
  lib->url_cleanup(parsed);
  return loopback;
}

std::expected<Response, std::string> send(const Request& request) {
  auto done = transfer(request);
  if (!done) return std::unexpected(std::move(done.error().text));
  return std::move(*done);
}

bool stop_all_transfers(std::chrono::milliseconds limit) {
  InFlight& flight = in_flight();
  flight.closing = true;
  std::unique_lock held(flight.lock);
  return flight.idle.wait_for(held, limit, [&] { return flight.count == 0; });
}

std::expected<Response, Failure> transfer(const Request& request) { return Session().transfer(request); }

Session::~Session() {
  if (handle_ == nullptr) return;
  Counted cleanup;
  curl_library()->easy_cleanup(static_cast<CURL*>(handle_));
}

std::expected<Response, Failure> Session::transfer(const Request& request) {
  const auto& lib = curl_library();
  if (!lib) return std::unexpected(Failure{could_not_run(lib.error())});
  const Curl& c = *lib;
  Counted running;
  if (in_flight().closing.load()) {
    Failure closing{could_not_run("the program is closing")};
    closing.cancelled = true;
    return std::unexpected(std::move(closing));
  }
  if (handle_ != nullptr) c.easy_reset(static_cast<CURL*>(handle_));
  else handle_ = c.easy_init();
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) return std::unexpected(Failure{could_not_run("the transfer could not be created")});
  Response response;
  Sink sink{&response.body, request.max_response, &c, curl, request.on_data ? &request.on_data : nullptr};
  const bool plain_allowed = request.allow_loopback_http && request.url.starts_with("http://") && is_loopback_url(request.url);
  char detail[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = c.slist_append(headers, (name + ": " + value).c_str());
  c.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http" : "https");
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  c.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c.easy_setopt(curl, CURLOPT_FAILONERROR, request.fail_on_http_error ? 1L : 0L);
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Always watched: the program's end stops a transfer through it too.
  c.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  c.easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<Request*>(&request));
  if (!request.user_agent.empty()) c.easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  c.easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  if (headers != nullptr) c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // PATCH, and PUT without a file, send `body` as POST does under their own name.
  const bool body_method =
      request.method == "POST" || request.method == "PATCH" || (request.method == "PUT" && !request.upload_file);
  if (body_method) {
    c.easy_setopt(curl, CURLOPT_POST, 1L);
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method == "DELETE") c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  if (body_method && request.method != "POST") c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (body_method && request.body.empty()) c.easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  if (request.no_proxy) c.easy_setopt(curl, CURLOPT_NOPROXY, "*");
  platform::files::UniqueFd upload;
  int upload_fd = -1;
  if (request.method == "PUT" && request.upload_file) {
    upload = platform::files::UniqueFd(::open(request.upload_file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!upload || ::fstat(upload.get(), &st) != 0) {
      if (headers != nullptr) c.slist_free_all(headers);
      return std::unexpected(Failure{could_not_run(std::error_code(errno, std::generic_category()).message())});
    }
    upload_fd = upload.get();
    c.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    c.easy_setopt(curl, CURLOPT_READFUNCTION, send_file);
    c.easy_setopt(curl, CURLOPT_READDATA, &upload_fd);
    c.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  }
  platform::files::UniqueFd output;
  if (request.output_file) {
    output = platform::files::UniqueFd(
        ::open(request.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!output) {
      if (headers != nullptr) c.slist_free_all(headers);
      return std::unexpected(Failure{could_not_run(std::error_code(errno, std::generic_category()).message())});
    }
    sink.file = output.get();
    sink.file_limit = request.max_file_size;
    if (request.max_file_size != 0)
      c.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_file_size));
  }
  if (!request.ca_file.empty()) c.easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_slist* connect_to = nullptr;
  for (const auto& entry : request.connect_to) connect_to = c.slist_append(connect_to, entry.c_str());
  if (connect_to != nullptr) c.easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  CURLcode code = request.cancel != nullptr ? perform_watched(c, curl, *request.cancel) : c.easy_perform(curl);
  if (code == CURLE_WRITE_ERROR && sink.file_too_long) code = CURLE_FILESIZE_EXCEEDED;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  c.easy_reset(curl);  // lets go of this request's lists; the connections stay
  if (headers != nullptr) c.slist_free_all(headers);
  if (connect_to != nullptr) c.slist_free_all(connect_to);
  // A reader that asked to stop ended the transfer as it wanted.
  if (code == CURLE_WRITE_ERROR && sink.stopped_by_reader) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string why = detail[0] ? detail : c.easy_strerror(code);
    Failure failure{fmt::format(fmt::runtime(spanish() ? "curl {} falló ({}): {}" : "curl {} failed ({}): {}"), request.url,
                                c.easy_strerror(code), why)};
    failure.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    failure.code = int(code);
    return std::unexpected(std::move(failure));
  }
  return response;
}

}  // namespace platform::desktop::http
