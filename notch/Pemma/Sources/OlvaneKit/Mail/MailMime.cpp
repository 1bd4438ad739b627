#include "MailMime.hpp"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <fstream>
#include <mutex>
#include <sstream>

#include "MailMessage.hpp"

namespace pemma::mime {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* v = nullptr) : p(v) {}
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return p; }
};

GMimeMessage* parseMessage(std::string_view bytes) {
  initOnce();
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

std::string stripAngles(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == ' ')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '>' || id.back() == ' ')) id.remove_suffix(1);
  return mailFieldText(id);
}

std::string senderText(InternetAddressList* from) {
  if (!from || internet_address_list_length(from) == 0) return {};
  InternetAddress* first = internet_address_list_get_address(from, 0);
  const char* name = internet_address_get_name(first);
  std::string address;
  if (INTERNET_ADDRESS_IS_MAILBOX(first))
    address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
  std::string out;
  if (name && *name) out = std::string(name) + " <" + address + ">";
  else out = address;
  return mailFieldText(out);
}

std::string lfOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] != '\0') {
      out += text[i];
    }
  }
  return out;
}

// The first `limit` characters (code points) of UTF-8 text.
std::string cutCharacters(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (count++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos; }

}  // namespace

HeaderFields headerFields(std::string_view header) {
  // Read field by field (a list holds hundreds of these): each value
  // unfolded, then decoded by GMime's header rules alone.
  initOnce();
  HeaderFields out;
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = at;
    std::string value;
    // One field: its first line and every line that starts with a space or tab.
    while (end < header.size()) {
      const std::size_t nl = header.find('\n', end);
      std::size_t lineEnd = nl == std::string_view::npos ? header.size() : nl;
      std::string_view line = header.substr(end, lineEnd - end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (end != at && (line.empty() || (line[0] != ' ' && line[0] != '\t'))) break;
      value += line;
      end = nl == std::string_view::npos ? header.size() : nl + 1;
    }
    if (value.empty()) break;
    at = end;
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = value.substr(0, colon);
    std::size_t start = colon + 1;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    const std::string body = value.substr(start);
    if (g_ascii_strcasecmp(name.c_str(), "From") == 0 && out.sender.empty()) {
      if (InternetAddressList* from = internet_address_list_parse(nullptr, body.c_str())) {
        out.sender = senderText(from);
        g_object_unref(from);
      }
    } else if (g_ascii_strcasecmp(name.c_str(), "Subject") == 0 && out.subject.empty()) {
      if (char* decoded = g_mime_utils_header_decode_text(nullptr, body.c_str())) {
        out.subject = mailFieldText(decoded);
        g_free(decoded);
      }
    } else if (g_ascii_strcasecmp(name.c_str(), "Message-ID") == 0 && out.messageId.empty()) {
      if (char* id = g_mime_utils_decode_message_id(body.c_str())) {
        out.messageId = stripAngles(id);
        g_free(id);
      } else {
        out.messageId = stripAngles(body);
      }
    }
  }
  return out;
}

std::string decodedText(std::string_view text) {
  initOnce();
  const std::string copy(text);
  char* decoded = g_mime_utils_header_decode_text(nullptr, copy.c_str());
  if (!decoded) return mailFieldText(copy);
  std::string out = mailFieldText(decoded);
  g_free(decoded);
  return out;
}

namespace {

// Elements whose end breaks the line, and those whose content is never text
// a reader sees (names as libxml2's HTML parser gives them: lower case).
bool breaksLine(std::string_view name) {
  static constexpr std::string_view BLOCKS[] = {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                                "table", "ul", "ol", "blockquote", "pre", "hr", "section", "article",
                                                "header", "footer", "dt", "dd"};
  for (auto b : BLOCKS)
    if (name == b) return true;
  return false;
}

bool hidden(std::string_view name) {
  static constexpr std::string_view HIDDEN[] = {"head", "style", "script", "template", "noscript", "title", "object",
                                                "iframe", "svg"};
  for (auto h : HIDDEN)
    if (name == h) return true;
  return false;
}

struct HtmlText {
  std::string out;
  bool blank = false;

  void lineBreak() {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
    blank = false;
  }

  // Text as a reader sees it: runs of white space (no-break spaces too) as one.
  void text(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      const bool nbsp = c == '\xc2' && i + 1 < t.size() && t[i + 1] == '\xa0';
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || nbsp) {
        if (nbsp) ++i;
        if (!blank && !out.empty() && out.back() != '\n') out += ' ';
        blank = true;
        continue;
      }
      blank = false;
      out += c;
    }
  }

  // The tree in document order, without recursion; comments, processing
  // instructions and hidden elements give nothing.
  void walk(xmlDoc* doc) {
    const xmlNode* top = reinterpret_cast<const xmlNode*>(doc);
    for (xmlNode* node = doc->children; node;) {
      bool descend = false;
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) text(reinterpret_cast<const char*>(node->content));
      } else if (node->type == XML_ELEMENT_NODE && !hidden(nameOf(node))) {
        if (breaksLine(nameOf(node))) lineBreak();
        descend = node->children != nullptr;
      }
      if (descend) {
        node = node->children;
        continue;
      }
      while (!node->next) {
        node = node->parent;
        if (!node || node == top) return;
        if (node->type == XML_ELEMENT_NODE && breaksLine(nameOf(node))) lineBreak();
      }
      node = node->next;
    }
  }

  static std::string_view nameOf(const xmlNode* node) {
    return node->name ? reinterpret_cast<const char*>(node->name) : "";
  }
};

}  // namespace

std::string htmlAsText(std::string_view html) {
  if (html.empty()) return {};
  // libxml2's HTML parser reads any HTML a sender writes (tags of either
  // case, entities, comments, unclosed elements), never from the network.
  // The text was made UTF-8 already, whatever its <meta> says.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_NOIMPLIED | HTML_PARSE_COMPACT;
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), std::numeric_limits<int>::max()));
  htmlDocPtr doc = htmlReadMemory(html.data(), size, nullptr, "UTF-8", options);
  if (!doc) return {};
  HtmlText text;
  text.walk(doc);
  xmlFreeDoc(doc);
  std::string out = std::move(text.out);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

Content content(std::string_view bytes, std::size_t limit) {
  Content out;
  GObjectRef<GMimeMessage> message(parseMessage(bytes));
  if (!message.get()) return out;
  if (const char* id = g_mime_message_get_message_id(message.get())) out.messageId = stripAngles(id);
  std::optional<std::string> plain, html;
  GMimePartIter* iter = g_mime_part_iter_new(g_mime_message_get_mime_part(message.get()));
  // A message of one part has no iteration: look at the top part itself.
  auto visit = [&](GMimeObject* object) {
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    const char* filename = g_mime_part_get_filename(part);
    if (filename && *filename) {
      out.attachmentNames.push_back(mailFieldText(filename));
      return;
    }
    if (g_mime_part_is_attachment(part)) return;
    if (!GMIME_IS_TEXT_PART(object)) return;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
    if (!text) return;
    if (!plain && g_mime_content_type_is_type(type, "text", "plain")) plain = text;
    else if (!html && g_mime_content_type_is_type(type, "text", "html")) html = text;
    g_free(text);
  };
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  if (top && !GMIME_IS_MULTIPART(top)) visit(top);
  else if (top)
    do visit(g_mime_part_iter_get_current(iter));
    while (g_mime_part_iter_next(iter));
  g_mime_part_iter_free(iter);
  std::string text = plain ? lfOnly(*plain) : html ? htmlAsText(lfOnly(*html)) : std::string();
  out.text = cutCharacters(std::move(text), limit);
  return out;
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool safeName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// A new file under `name`, or under "stem 2.ext", "stem 3.ext", … when taken.
std::optional<std::string> writeNew(const std::filesystem::path& folder, const std::string& name, std::string_view data) {
  const std::filesystem::path p(name);
  const std::string stem = p.stem().string(), ext = p.extension().string();
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = n == 1 ? name : stem + " " + std::to_string(n) + ext;
    const int fd = ::open((folder / candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    std::size_t at = 0;
    while (at < data.size()) {
      const ssize_t w = ::write(fd, data.data() + at, data.size() - at);
      if (w <= 0) break;
      at += static_cast<std::size_t>(w);
    }
    ::close(fd);
    if (at != data.size()) {
      std::filesystem::remove(folder / candidate);
      return std::nullopt;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string saveAttachments(std::string_view bytes, const std::string& folder, const std::optional<std::string>& onlyName) {
  std::string out;
  GObjectRef<GMimeMessage> message(parseMessage(bytes));
  if (!message.get()) return out;
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  if (!top) return out;
  auto visit = [&](GMimeObject* object) {
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    const char* filename = g_mime_part_get_filename(part);
    if (!filename || !*filename) return;
    const std::string name = mailFieldText(filename);
    if (onlyName && !sameName(name, *onlyName)) return;
    if (!safeName(name)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return;
    GObjectRef<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.get());
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    const std::string_view data(reinterpret_cast<const char*>(array->data), array->len);
    if (auto saved = writeNew(folder, name, data)) out += *saved + "\n";
  };
  if (!GMIME_IS_MULTIPART(top)) {
    visit(top);
  } else {
    GMimePartIter* iter = g_mime_part_iter_new(top);
    do visit(g_mime_part_iter_get_current(iter));
    while (g_mime_part_iter_next(iter));
    g_mime_part_iter_free(iter);
  }
  return out;
}

std::expected<std::string, std::string> build(const Outgoing& mail) {
  initOnce();
  for (const std::string* field : {&mail.fromName, &mail.fromAddress, &mail.subject, &mail.inReplyTo, &mail.references})
    if (hasLineBreak(*field)) return std::unexpected("A mail header cannot hold a line break");
  for (const auto& list : {&mail.to, &mail.cc})
    for (const auto& a : *list)
      if (hasLineBreak(a)) return std::unexpected("A mail header cannot hold a line break");
  GObjectRef<GMimeMessage> message(g_mime_message_new(TRUE));
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, mail.fromName.c_str(), mail.fromAddress.c_str());
  for (const auto& a : mail.to) g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", a.c_str());
  for (const auto& a : mail.cc) g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_CC, "", a.c_str());
  g_mime_message_set_subject(message.get(), mail.subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  const std::string domain = mail.fromAddress.substr(mail.fromAddress.find('@') + 1);
  char* id = g_mime_utils_generate_message_id(domain.c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);
  if (!mail.inReplyTo.empty()) {
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "In-Reply-To", ("<" + mail.inReplyTo + ">").c_str(), nullptr);
    const std::string refs = mail.references.empty() ? "<" + mail.inReplyTo + ">" : mail.references + " <" + mail.inReplyTo + ">";
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "References", refs.c_str(), nullptr);
  }

  GMimeTextPart* body = g_mime_text_part_new_with_subtype("plain");
  g_mime_text_part_set_charset(body, "utf-8");
  g_mime_text_part_set_text(body, mail.body.c_str());
  g_mime_part_set_content_encoding(GMIME_PART(body), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  if (mail.attachments.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body));
    g_object_unref(body);
  } else {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, GMIME_OBJECT(body));
    g_object_unref(body);
    for (const auto& path : mail.attachments) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        g_object_unref(mixed);
        return std::unexpected("Could not read the attachment " + path);
      }
      std::ostringstream buf;
      buf << in.rdbuf();
      const std::string data = buf.str();
      GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
      const std::string name = std::filesystem::path(path).filename().string();
      g_mime_part_set_filename(part, name.c_str());
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
      GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
      g_mime_part_set_content(part, wrapper);
      g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
      g_object_unref(wrapper);
      g_object_unref(stream);
      g_mime_multipart_add(mixed, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed));
    g_object_unref(mixed);
  }
  GMimeFormatOptions* options = g_mime_format_options_clone(g_mime_format_options_get_default());
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  char* text = g_mime_object_to_string(GMIME_OBJECT(message.get()), options);
  g_mime_format_options_free(options);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace pemma::mime
