/*
 * Prepares a single e-mail for either of two ways out: as AppleScript for Mail, or as an HTTPS
 * request for Resend. The script side escapes each text and splices it into a fixed frame, which
 * runMailScript answers here with an error text. The request side checks the host, builds the
 * JSON, adds the file in base64 and returns the finished request or a status text. Nothing here
 * touches the network: the caller gets the host from resendHost(), sends the request, and can
 * judge the answer's status with resendAccepted().
 */
#include "MailSend.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"

#include <platform/text.hpp>

namespace pemma {

// One pass over the input, so a backslash added before a quote is not doubled again: \" becomes
// \\\". Bytes of longer UTF-8 characters never equal either sign and pass unchanged.
std::string appleScriptEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

// "a", an empty line and "b" become "a" & linefeed & "" & linefeed & "b" & return & return. Each
// piece brings its quotes, so `out` is empty only before the first one, even when the body is
// empty.
std::string mailContentExpression(std::string_view body) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find('\n', start);
    if (!out.empty()) out += " & linefeed & ";
    out += "\"" + appleScriptEscaped(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)) + "\"";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + " & return & return";
}

std::string mailScript(std::string_view subject, std::string_view to, std::string_view body,
                       const std::optional<std::string>& attachment) {
  std::string attach;
  // Without a file the string stays empty and its line holds only blanks, which AppleScript
  // ignores.
  if (attachment)
    attach = "make new attachment with properties {file name:(POSIX file \"" + appleScriptEscaped(*attachment) +
             "\")} at after the last paragraph of content";
  return "tell application \"Mail\"\n"
         "    set m to make new outgoing message with properties {subject:\"" + appleScriptEscaped(subject) +
         "\", visible:false}\n"
         "    set content of m to " + mailContentExpression(body) + "\n"
         "    tell m\n"
         "        make new to recipient at end of to recipients with properties {address:\"" + appleScriptEscaped(to) +
         "\"}\n"
         "        " + attach + "\n"
         "    end tell\n"
         "    delay 1\n"
         "    send m\n"
         "end tell";
}

std::optional<std::string> runMailScript(const std::string&) {
  return "Mail error: Apple Mail is not available on this system";
}

std::expected<ResendRequest, std::string> resendRequest(std::string_view host, std::string_view apiKey,
                                                        std::string_view from, std::string_view to,
                                                        std::string_view subject, std::string_view body,
                                                        const std::optional<std::string>& attachment,
                                                        std::uintmax_t limit) {
  // The host is pasted into the URL next to the key's header: a slash, "?" or "#" would change the
  // path, and "@" would make what follows it the real host.
  if (host.empty() || host.find_first_of("/ \t\r\n@?#") != std::string_view::npos)
    return std::unexpected("Resend host is not valid.");
  nlohmann::json json = {{"from", from}, {"to", {to}}, {"subject", subject}, {"text", body.empty() ? " " : body}};
  if (attachment) {
    std::error_code ec;
    const std::filesystem::path path(*attachment);
    // The error_code overloads keep a missing or unreadable path from throwing. The size is
    // compared before the file is opened, so an oversized one never fills memory; exactly `limit`
    // bytes still pass.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (regular && !ec && size > limit) return std::unexpected("Attachment too large for Resend (40 MB at most).");
    if (regular && !ec) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), {}};
      if (in.good() || in.eof())
        json["attachments"] = {{{"filename", path.filename().string()}, {"content", base64Encode(bytes)}}};
    }
  }
  ResendRequest request;
  request.url = "https://" + std::string(host) + "/emails";
  request.headers = {{"Authorization", "Bearer " + std::string(apiKey)}, {"Content-Type", "application/json"}};
  // dump() throws on invalid UTF-8, for example in the subject; catching it keeps the expected
  // result as the one way a failure reaches the caller.
  try {
    request.body = json.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("Resend error — check API key & sender.");  // text that is not UTF-8
  }
  return request;
}

std::string resendHost(const Defaults& defaults) {
  const std::optional<std::string> set = defaults.stringValue("resendHost");
  if (!set) return std::string(RESEND_HOST);
  // The trimmed view points into `set` and is copied into the returned string while `set` still
  // lives.
  const std::string_view host = platform::text::trim(*set);
  return std::string(host.empty() ? RESEND_HOST : host);
}

bool resendAccepted(long status) { return status == 200 || status == 201; }

}  // namespace pemma
