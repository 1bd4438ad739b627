#pragma once
// libarchive, loaded by the first step that reads or writes an archive (a
// share's import or export, a checkpoint's transfer, an update's install, a
// viewed archive) rather than linked: with libxml2, ICU and its compressors it
// is a dozen libraries the dynamic loader would map before every start of the
// window, which reads no archive until the user asks for one. The table holds
// the functions the tree calls, typed by libarchive's own headers, which stay
// included for its types and constants.

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <platform/desktop/shared_lib.hpp>

namespace tarnwick_core::libarchive {

/// The library the table is loaded from.
inline constexpr const char* SONAME = "libarchive.so.13";

/// archive_<name> as <name>.
struct Archive {
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_free) entry_free = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_new) entry_new = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_set_filetype) entry_set_filetype = nullptr;
  decltype(&archive_entry_set_mtime) entry_set_mtime = nullptr;
  decltype(&archive_entry_set_pathname) entry_set_pathname = nullptr;
  decltype(&archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&archive_entry_set_size) entry_set_size = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
  decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_errno) errno_of = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_read_data_block) read_data_block = nullptr;
  decltype(&archive_read_data_skip) read_data_skip = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_open_fd) read_open_fd = nullptr;
  decltype(&archive_read_open_filename) read_open_filename = nullptr;
  decltype(&archive_read_open_memory) read_open_memory = nullptr;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&archive_read_support_format_gnutar) read_support_format_gnutar = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
  decltype(&archive_write_add_filter_gzip) write_add_filter_gzip = nullptr;
  decltype(&archive_write_close) write_close = nullptr;
  decltype(&archive_write_data) write_data = nullptr;
  decltype(&archive_write_data_block) write_data_block = nullptr;
  decltype(&archive_write_disk_new) write_disk_new = nullptr;
  decltype(&archive_write_disk_set_options) write_disk_set_options = nullptr;
  decltype(&archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&archive_write_free) write_free = nullptr;
  decltype(&archive_write_header) write_header = nullptr;
  decltype(&archive_write_new) write_new = nullptr;
  decltype(&archive_write_open_fd) write_open_fd = nullptr;
  decltype(&archive_write_set_format_pax_restricted) write_set_format_pax_restricted = nullptr;
};

/// Opens `soname` and looks the table up. Fails with "<soname> could not be
/// loaded: <the loader's reason>" or "<soname> has no <function>".
inline std::expected<Archive, std::string> load(const char* soname = SONAME) {
  platform::desktop::shared_lib::Loader l;
  Archive a;
  if (!l.open(soname)) {
    // The loader's text starts with the name it could not open.
    std::string_view why = l.error;
    const std::string prefix = fmt::format("{}: ", soname);
    if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
    return std::unexpected(fmt::format("{} could not be loaded: {}", soname, why));
  }
  l.resolve("archive_entry_filetype", a.entry_filetype);
  l.resolve("archive_entry_free", a.entry_free);
  l.resolve("archive_entry_hardlink", a.entry_hardlink);
  l.resolve("archive_entry_new", a.entry_new);
  l.resolve("archive_entry_pathname", a.entry_pathname);
  l.resolve("archive_entry_set_filetype", a.entry_set_filetype);
  l.resolve("archive_entry_set_mtime", a.entry_set_mtime);
  l.resolve("archive_entry_set_pathname", a.entry_set_pathname);
  l.resolve("archive_entry_set_perm", a.entry_set_perm);
  l.resolve("archive_entry_set_size", a.entry_set_size);
  l.resolve("archive_entry_size", a.entry_size);
  l.resolve("archive_entry_size_is_set", a.entry_size_is_set);
  l.resolve("archive_entry_symlink", a.entry_symlink);
  l.resolve("archive_errno", a.errno_of);
  l.resolve("archive_error_string", a.error_string);
  l.resolve("archive_read_data", a.read_data);
  l.resolve("archive_read_data_block", a.read_data_block);
  l.resolve("archive_read_data_skip", a.read_data_skip);
  l.resolve("archive_read_free", a.read_free);
  l.resolve("archive_read_new", a.read_new);
  l.resolve("archive_read_next_header", a.read_next_header);
  l.resolve("archive_read_open_fd", a.read_open_fd);
  l.resolve("archive_read_open_filename", a.read_open_filename);
  l.resolve("archive_read_open_memory", a.read_open_memory);
  l.resolve("archive_read_support_filter_gzip", a.read_support_filter_gzip);
  l.resolve("archive_read_support_format_gnutar", a.read_support_format_gnutar);
  l.resolve("archive_read_support_format_tar", a.read_support_format_tar);
  l.resolve("archive_read_support_format_zip", a.read_support_format_zip);
  l.resolve("archive_write_add_filter_gzip", a.write_add_filter_gzip);
  l.resolve("archive_write_close", a.write_close);
  l.resolve("archive_write_data", a.write_data);
  l.resolve("archive_write_data_block", a.write_data_block);
  l.resolve("archive_write_disk_new", a.write_disk_new);
  l.resolve("archive_write_disk_set_options", a.write_disk_set_options);
  l.resolve("archive_write_finish_entry", a.write_finish_entry);
  l.resolve("archive_write_free", a.write_free);
  l.resolve("archive_write_header", a.write_header);
  l.resolve("archive_write_new", a.write_new);
  l.resolve("archive_write_open_fd", a.write_open_fd);
  l.resolve("archive_write_set_format_pax_restricted", a.write_set_format_pax_restricted);
  if (!l.error.empty()) return std::unexpected(l.error);
  return a;
}

/// `load()`, done once per process (on the first caller's thread, others
/// wait); a failure is kept and given to every later caller. A step that
/// uses archives starts here and ends with this text as its error.
inline const std::expected<Archive, std::string>& lib() {
  static const std::expected<Archive, std::string> table = load();
  return table;
}

/// The table `lib()` loaded, for the helpers of a step that already asked
/// `lib()` and stopped on its failure. Aborts if it is called without that.
inline const Archive& ar() {
  const auto& table = lib();
  if (!table) std::abort();
  return *table;
}

}  // namespace tarnwick_core::libarchive
