#include <platform/desktop/http.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <platform/desktop/shared_lib.hpp>
#include <platform/lang.hpp>

namespace platform::desktop::http {

namespace {

using platform::lang::spanish;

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
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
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
      l.resolve("curl_easy_strerror", curl.easy_strerror);
      l.resolve("curl_slist_append", curl.slist_append);
      l.resolve("curl_slist_free_all", curl.slist_free_all);
    }
    if (!l.error.empty()) return std::unexpected(l.error);
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return curl;
  }();
  return loaded;
}

struct Sink {
  std::string* text;
  std::size_t limit;
  int fd = -1;            ///< the output file, when the body goes to one
  std::size_t written = 0;
  int write_errno = 0;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<Sink*>(out);
  size_t n = size * count;
  if (sink->fd < 0) {
    if (sink->text->size() + n > sink->limit) return 0;  // makes curl fail the transfer
    sink->text->append(data, n);
    return n;
  }
  if (sink->written + n > sink->limit) return 0;
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->write_errno = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written += n;
  return n;
}

std::string could_not_run(const std::string& why) {
  return fmt::format(fmt::runtime(spanish() ? "No se pudo ejecutar {}: {}" : "Could not run {}: {}"), "curl", why);
}

}  // namespace

std::expected<Response, std::string> send(const Request& request) {
  const auto& lib = curl_library();
  if (!lib) return std::unexpected(could_not_run(lib.error()));
  const Curl& c = *lib;
  CURL* curl = c.easy_init();
  if (!curl) return std::unexpected(could_not_run("the transfer could not be created"));
  Response response;
  Sink sink{&response.body, request.max_response};
  if (!request.output_file.empty()) {
    sink.fd = ::open(request.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (sink.fd < 0) {
      c.easy_cleanup(curl);
      return std::unexpected(fmt::format(fmt::runtime(spanish() ? "No se pudo crear {}: {}" : "Could not create {}: {}"),
                                         request.output_file, std::strerror(errno)));
    }
  }
  char detail[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = c.slist_append(headers, (name + ": " + value).c_str());
  c.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  c.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c.easy_setopt(curl, CURLOPT_FAILONERROR, request.fail_on_http_error ? 1L : 0L);
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  c.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response));
  if (!request.user_agent.empty()) c.easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (headers != nullptr) c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    c.easy_setopt(curl, CURLOPT_POST, 1L);
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (!request.ca_file.empty()) c.easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  CURLcode code = c.easy_perform(curl);
  if (code == CURLE_OK) c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  c.easy_cleanup(curl);
  if (headers != nullptr) c.slist_free_all(headers);
  if (sink.fd >= 0) {
    if (code == CURLE_OK && ::fsync(sink.fd) != 0) sink.write_errno = errno;
    ::close(sink.fd);
    if (code == CURLE_OK && sink.write_errno != 0) code = CURLE_WRITE_ERROR;
  }
  if (code != CURLE_OK && sink.write_errno != 0) {
    return std::unexpected(fmt::format(fmt::runtime(spanish() ? "curl {} falló ({}): {}" : "curl {} failed ({}): {}"),
                                       request.url, c.easy_strerror(code), std::strerror(sink.write_errno)));
  }
  if (code != CURLE_OK) {
    std::string why = detail[0] ? detail : c.easy_strerror(code);
    return std::unexpected(fmt::format(fmt::runtime(spanish() ? "curl {} falló ({}): {}" : "curl {} failed ({}): {}"),
                                       request.url, c.easy_strerror(code), why));
  }
  return response;
}

}  // namespace platform::desktop::http
