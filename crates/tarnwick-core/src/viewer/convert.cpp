/*
 * Turns a document's bytes into Markdown text, or into a ConvertError that says why it could not.
 * The format is judged from the content first and from the file name's extension only when the
 * content gives no answer. A PDF is read in this process through poppler, and the other readable
 * formats go to a pandoc child process on its standard input. Both poppler and libarchive are
 * loaded on first use, so a missing library shows up as an error or an unknown format rather than
 * stopping the program from starting. The poppler table is shared by all conversions, and a mutex
 * lets one PDF through at a time.
 */
#include <tarnwick_core/viewer/convert.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <platform/desktop/shared_lib.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/archive/libarchive.hpp>

namespace tarnwick_core::doc {
namespace {

namespace fs = std::filesystem;
using Case = ConvertError::Case;

// Equality that ignores ASCII case. The sizes are compared first because std::equal reads as many
// characters from b as a has. The casts keep bytes above 127 from reaching tolower as negative
// values, which is undefined.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Extensions are in lower case and three or four characters long; format_of_extension turns away
// other lengths before it looks here, so a longer or shorter entry would need that check changed
// too.
constexpr std::array<std::pair<std::string_view, Format>, 21> EXTENSIONS = {{
    {"doc", Format::Doc},   {"docx", Format::Docx}, {"docm", Format::Docx}, {"odt", Format::Odt},
    {"pdf", Format::Pdf},   {"ppt", Format::Ppt},   {"pps", Format::Ppt},   {"pot", Format::Ppt},
    {"pptx", Format::Pptx}, {"pptm", Format::Pptx}, {"ppsx", Format::Pptx}, {"ppsm", Format::Pptx},
    {"rtf", Format::Rtf},   {"epub", Format::Epub}, {"xls", Format::Xls},   {"xlsx", Format::Xls},
    {"xlsm", Format::Xls},  {"xlsb", Format::Xls},  {"ods", Format::Ods},   {"odp", Format::Odp},
    {"csv", Format::Csv},
}};

// The zip members that tell the container's format: the Word part, or the
// stored "mimetype" of OpenDocument and EPUB files. At most this many
// members are looked at. The zip is read with libarchive, loaded by the
// first zip looked at; without it the container's format is not known.
constexpr int MEMBERS = 4096;

// No answer here is not an error: to_markdown then goes by the extension, so a .docx is still
// recognised when libarchive cannot be loaded.
std::optional<Format> zip_format(std::string_view bytes) {
  using libarchive::ar;
  if (!libarchive::lib()) return std::nullopt;
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(ar().read_new(), ar().read_free);
  if (!a) return std::nullopt;
  ar().read_support_format_zip(a.get());
  if (ar().read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return std::nullopt;
  struct archive_entry* entry = nullptr;
  // The first telling member decides, in the order the archive stores them.
  for (int i = 0; i < MEMBERS && ar().read_next_header(a.get(), &entry) == ARCHIVE_OK; ++i) {
    const char* raw = ar().entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    if (name == "word/document.xml") return Format::Docx;
    if (name == "ppt/presentation.xml") return Format::Pptx;
    if (name == "xl/workbook.xml") return Format::Xls;
    if (name != "mimetype") continue;
    // At most 127 bytes are read; a longer stored type is cut and matches none of the names below.
    char type[128] = {};
    const la_ssize_t got = ar().read_data(a.get(), type, sizeof type - 1);
    if (got <= 0) return std::nullopt;
    // got is the length, so no terminator is needed. Trailing white space is dropped next, so
    // "application/epub+zip" followed by a newline still matches.
    std::string_view mime(type, std::size_t(got));
    while (!mime.empty() && std::isspace(static_cast<unsigned char>(mime.back()))) mime.remove_suffix(1);
    if (mime == "application/vnd.oasis.opendocument.text") return Format::Odt;
    if (mime == "application/vnd.oasis.opendocument.spreadsheet") return Format::Ods;
    if (mime == "application/vnd.oasis.opendocument.presentation") return Format::Odp;
    if (mime == "application/epub+zip") return Format::Epub;
    // A mimetype member with another value ends the search; later members are not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

// Looks past a UTF-8 byte order mark and leading white space. Only the opening is compared, so
// "<HTML lang=..." counts as well.
bool starts_html(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && std::isspace(static_cast<unsigned char>(bytes.front()))) bytes.remove_prefix(1);
  for (std::string_view opening : {"<!doctype html", "<html"})
    if (bytes.size() >= opening.size() && same(bytes.substr(0, opening.size()), opening)) return true;
  return false;
}

// Characters that would make plain text read as Markdown marks.
std::string escaped(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (std::string_view("\\`*_[]<>#|~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// True for empty text too, which is how a page that could not be created comes to count as one
// without text.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// poppler writes its complaints about a broken file to standard error; they
// show in the error it gives instead.
void quiet(const std::string&, void*) {}

// poppler's C++ library is loaded by the first PDF rather than linked: with
// the libraries it brings (NSS, lcms, openjpeg, libtiff and more) it costs the
// dynamic loader milliseconds before every start of the window. Its members
// are looked up by their C++ names and called with the object as the first
// argument, as the C++ ABI passes it; the classes' destructors are not virtual.
// A page's text (a poppler::ustring, whose destructor is the library's) is
// held as its bytes: a class of more than 16 bytes comes back through memory
// the caller provides whether or not it is trivial, so the call is the same.
struct UstringBytes {
  alignas(poppler::ustring) unsigned char bytes[sizeof(poppler::ustring)];
};
static_assert(sizeof(UstringBytes) > 16);

struct Poppler {
  void (*set_debug_error_function)(poppler::debug_func, void*) = nullptr;
  poppler::document* (*load_from_raw_data)(const char*, int, const std::string&, const std::string&) = nullptr;
  bool (*is_locked)(const poppler::document*) = nullptr;
  int (*pages)(const poppler::document*) = nullptr;
  poppler::page* (*create_page)(const poppler::document*, int) = nullptr;
  void (*destroy_document)(poppler::document*) = nullptr;
  UstringBytes (*text)(const poppler::page*, const poppler::rectf&) = nullptr;
  void (*destroy_page)(poppler::page*) = nullptr;
  poppler::byte_array (*to_utf8)(const UstringBytes*) = nullptr;
  void (*destroy_ustring)(UstringBytes*) = nullptr;
};

// The error is looked at once, after the open and the lookups, so callers get either the table or
// the reason. On failure the unique_ptr frees the table.
std::expected<const Poppler*, std::string> load_poppler() {
  auto lib = std::make_unique<Poppler>();
  platform::desktop::shared_lib::Loader l;
  if (l.open("libpoppler-cpp.so.0")) {
    l.resolve("_ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_",
              lib->set_debug_error_function);
    l.resolve("_ZN7poppler8document18load_from_raw_dataEPKciRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESA_",
              lib->load_from_raw_data);
    l.resolve("_ZNK7poppler8document9is_lockedEv", lib->is_locked);
    l.resolve("_ZNK7poppler8document5pagesEv", lib->pages);
    l.resolve("_ZNK7poppler8document11create_pageEi", lib->create_page);
    l.resolve("_ZN7poppler8documentD1Ev", lib->destroy_document);
    l.resolve("_ZNK7poppler4page4textERKNS_9rectangleIdEE", lib->text);
    l.resolve("_ZN7poppler4pageD1Ev", lib->destroy_page);
    l.resolve("_ZNK7poppler7ustring7to_utf8Ev", lib->to_utf8);
    l.resolve("_ZN7poppler7ustringD1Ev", lib->destroy_ustring);
  }
  if (!l.error.empty()) return std::unexpected(l.error);
  // The table lives as long as the library, which stays open.
  return lib.release();
}

// The static is initialised once, even with several threads calling. A failed load is remembered
// as well, so later PDFs get the same error until the program is restarted.
const std::expected<const Poppler*, std::string>& poppler_lib() {
  static const std::expected<const Poppler*, std::string> loaded = load_poppler();
  return loaded;
}

// Ends an object the library made with `new`: its destructor, then its memory.
template <typename T, void (*Poppler::*Destroy)(T*)>
struct Dropper {
  // The table must outlive the object; it does, since load_poppler releases it and nothing frees
  // it.
  const Poppler* lib;
  void operator()(T* object) const {
    (lib->*Destroy)(object);
    ::operator delete(object);
  }
};
using DocumentPtr = std::unique_ptr<poppler::document, Dropper<poppler::document, &Poppler::destroy_document>>;
using PagePtr = std::unique_ptr<poppler::page, Dropper<poppler::page, &Poppler::destroy_page>>;

// poppler's global state (its error hook, font set-up) is set up once; one
// document is read at a time.
std::mutex poppler_lock;

// Gives Markdown only if every page has text; one page without it makes the whole result NeedsOcr.
// A document with zero pages gives a single newline.
std::expected<std::string, ConvertError> pdf_markdown(std::string_view bytes) {
  const auto& loaded = poppler_lib();
  if (!loaded) return std::unexpected(ConvertError{.kind = Case::Unsupported, .detail = "PDF: " + loaded.error()});
  const Poppler& lib = **loaded;
  std::lock_guard guard(poppler_lock);
  lib.set_debug_error_function(quiet, nullptr);
  // Declared after the guard, so the document is destroyed while the lock is still held. Each page
  // lives only for one turn of the loop and so ends before its document.
  DocumentPtr document(lib.load_from_raw_data(bytes.data(), int(bytes.size()), std::string(), std::string()), {&lib});
  if (!document) return std::unexpected(ConvertError{.kind = Case::Malformed, .detail = "the PDF could not be read"});
  if (lib.is_locked(document.get())) return std::unexpected(ConvertError{.kind = Case::Encrypted});
  const int count = lib.pages(document.get());
  // Page numbers counted from 1, in ascending order, as page_runs needs them.
  std::vector<std::size_t> without_text;
  std::string out;
  for (int i = 0; i < count; ++i) {
    PagePtr page(lib.create_page(document.get(), i), {&lib});
    poppler::byte_array utf8;
    if (page) {
      // The default rectangle asks for the whole page. UstringBytes has no destructor of its own,
      // so the string must be ended by hand once its UTF-8 has been taken out.
      UstringBytes text = lib.text(page.get(), poppler::rectf());
      utf8 = lib.to_utf8(&text);
      lib.destroy_ustring(&text);
    }
    const std::string text = platform::utf8::lossy(std::string_view(utf8.data(), utf8.size()));
    if (blank(text)) {
      // The loop goes on after such a page so that the error can name all of them.
      without_text.push_back(std::size_t(i) + 1);
      continue;
    }
    // The blank line before the rule matters: directly below a line of text, --- would make that
    // line a heading.
    if (!out.empty()) out += "\n\n---\n\n";
    // Each line of the page as its own line of a paragraph; blank lines part paragraphs.
    std::string_view rest = text;
    // Starts anew for each page, so blank lines at its top add nothing and its first line gets no
    // break before it.
    bool first = true;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      // A page's text can carry a form feed. A line holding nothing else was already emptied by
      // the trimming above.
      if (line.starts_with('\f')) line.remove_prefix(1);
      if (blank(line)) {
        // Several blank lines in a row give one paragraph break, because the second finds the
        // break already there.
        if (!first && !out.ends_with("\n\n")) out += "\n\n";
        continue;
      }
      // Two spaces before the newline are Markdown's hard line break. The lines a, b, two blank
      // ones and c become "a", break, "b", blank line, "c".
      if (!first && !out.ends_with("\n\n")) out += "  \n";
      out += escaped(line);
      first = false;
    }
  }
  if (!without_text.empty()) {
    ConvertError e{.kind = Case::NeedsOcr, .pages = std::size_t(count), .missing = without_text.size()};
    // The list stays empty when all pages lack text, as text() then names only the total. With
    // pages 2 and 4 of 5 missing, the message is "pages 2, 4 of 5 need OCR".
    if (without_text.size() < std::size_t(count)) e.page_list = page_runs(without_text);
    return std::unexpected(std::move(e));
  }
  out += '\n';
  return out;
}

// A format without a case here is reported as unsupported by to_markdown. PDF never gets this far.
std::optional<std::string_view> pandoc_reader(Format format) {
  switch (format) {
    case Format::Docx: return "docx";
    case Format::Odt: return "odt";
    case Format::Epub: return "epub";
    case Format::Rtf: return "rtf";
    case Format::Html: return "html";
    case Format::Csv: return "csv";
    default: return std::nullopt;
  }
}

// Trailing white space goes first, so "a\nb\n\n" gives "b" and not an empty line. Text without a
// newline is returned whole.
std::string last_line(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// The document travels on standard input, so pandoc is given no path, and --sandbox keeps its
// readers from opening other files.
std::expected<std::string, ConvertError> pandoc_markdown(std::string_view reader, std::string_view bytes) {
  platform::process::Command c;
  c.argv = {"pandoc", "--sandbox", "-f", std::string(reader), "-t", "gfm"};
  c.stdin_data = std::string(bytes);
  c.timeout = PANDOC_TIME;
  c.own_group = true;
  c.max_output = OUTPUT_BYTES;
  auto run = platform::process::run(c);
  if (!run) {
    // Running out of time is told apart as a resource limit; other failures to run the command
    // become Io.
    if (run.error().kind == platform::process::ErrorKind::TimedOut)
      return std::unexpected(ConvertError{.kind = Case::ResourceLimit, .detail = run.error().text(), .part = "time"});
    return std::unexpected(ConvertError{.kind = Case::Io, .detail = run.error().text()});
  }
  if (!run->ok()) {
    // Of pandoc's error output only the last line is kept, or its exit status if there is none.
    std::string why = last_line(run->err);
    if (why.empty()) why = fmt::format("pandoc ended with status {}", run->exit_code);
    return std::unexpected(ConvertError{.kind = Case::Malformed, .detail = platform::utf8::lossy(why)});
  }
  // The move is needed: out is a member of run, so a plain return would copy the whole text.
  return std::move(run->out);
}

}  // namespace

std::optional<Format> format_of_content(std::string_view bytes) {
  // A PDF header need not be at the very start, so the first 1024 bytes are searched; substr copes
  // with shorter input. This test comes first and wins over those below.
  if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Format::Pdf;
  if (bytes.starts_with("PK\x03\x04")) return zip_format(bytes);
  if (bytes.starts_with("{\\rtf")) return Format::Rtf;
  if (starts_html(bytes)) return Format::Html;
  return std::nullopt;
}

std::optional<Format> format_of_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".csv", has no extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3 && ext.size() != 4) return std::nullopt;
  for (const auto& [known, format] : EXTENSIONS)
    if (same(ext, known)) return format;
  return std::nullopt;
}

// Expects ascending numbers without duplicates. For 1, 2, 3, 7 the inner loop carries j to the 3,
// giving "1-3", then 7 stands alone: "1-3, 7". An empty list gives empty text.
std::string page_runs(const std::vector<std::size_t>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j == i ? fmt::format("{}", pages[i]) : fmt::format("{}-{}", pages[i], pages[j]);
    i = j + 1;
  }
  return out;
}

std::string ConvertError::text() const {
  switch (kind) {
    case Case::Unsupported: return fmt::format("unsupported input: {}", detail);
    case Case::NeedsOcr:
      // Must come before the single-page case: a one-page document has missing equal to 1 but an
      // empty page_list.
      if (missing >= pages) return fmt::format("all {} pages need OCR", pages);
      if (missing == 1) return fmt::format("page {} of {} needs OCR", page_list, pages);
      return fmt::format("pages {} of {} need OCR", page_list, pages);
    case Case::Malformed:
      return part ? fmt::format("malformed document ({}): {}", *part, detail) : fmt::format("malformed document: {}", detail);
    case Case::Encrypted: return "document is encrypted";
    case Case::ResourceLimit: return fmt::format("resource limit exceeded ({}): {}", part.value_or(""), detail);
    case Case::MissingPart: return fmt::format("missing required part: {}", detail);
    case Case::Io: return fmt::format("io error: {}", detail);
  }
  return detail;
}

// Content outranks the name: a PDF saved as report.docx is still read as a PDF. Formats without a
// signature, such as CSV, depend on the extension.
std::expected<std::string, ConvertError> to_markdown(const fs::path& path, std::string_view bytes) {
  std::optional<Format> format = format_of_content(bytes);
  if (!format) format = format_of_extension(path);
  // File names may hold bytes that are not UTF-8; they are made valid before going into an error
  // message.
  const std::string shown = platform::utf8::lossy(path.string());
  if (!format) return std::unexpected(ConvertError{.kind = Case::Unsupported, .detail = shown});
  if (*format == Format::Pdf) return pdf_markdown(bytes);
  const auto reader = pandoc_reader(*format);
  // Word 97-2003, PowerPoint and spreadsheet files have no reader here.
  if (!reader) return std::unexpected(ConvertError{.kind = Case::Unsupported, .detail = shown});
  return pandoc_markdown(*reader, bytes);
}

}  // namespace tarnwick_core::doc
