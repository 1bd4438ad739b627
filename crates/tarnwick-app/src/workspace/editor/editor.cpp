// The editor's protocol with its file job: requests in order, replies of
// older reads dropped, the disk check, saving, overwriting and reloading.

#include <tarnwick_app/workspace/editor/editor.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::editor_view {

namespace text_file = tarnwick_core::text_file;
namespace highlight = tarnwick_core::highlight;
using platform::lang::tr;
using platform::window::task::Task;
using Kind = TextFileError::Kind;

std::string load_error(const TextFileError& e) {
  switch (e.kind) {
    case Kind::Files: return e.files.text();
    case Kind::NotRegular:
      return std::string(tr("This is not a regular file (a symlink or a special file). The editor opens regular files only.",
                            "No es un archivo normal (un enlace simbólico o un archivo especial). El editor abre solo archivos normales."));
    case Kind::TooLarge:
      // Sizes are in bytes and shown in units of 1048576: 1572864 bytes read as 1.5 MiB.
      return fmt::format(fmt::runtime(tr("The file has {:.1f} MiB. The editor opens files up to {:.1f} MiB.",
                                         "El archivo tiene {:.1f} MiB. El editor abre archivos de hasta {:.1f} MiB.")),
                         double(e.size) / 1048576.0, double(e.limit) / 1048576.0);
    case Kind::NotUtf8: return std::string(tr("The file is not UTF-8 text.", "El archivo no es texto UTF-8."));
    case Kind::NulByte: return std::string(tr("The file has a NUL byte, so it is not text.", "El archivo tiene un byte NUL, así que no es texto."));
    case Kind::MixedLineEnds:
      return std::string(tr("The file mixes LF and CRLF line ends. The editor never changes line ends, so it does not open this file.",
                            "El archivo mezcla finales de línea LF y CRLF. El editor nunca cambia los finales de línea, así que no abre este archivo."));
    case Kind::ChangedOnDisk:
      return std::string(tr("The file changed on disk. Nothing was written", "El archivo cambió en el disco. No se escribió nada"));
    case Kind::ReadOnly:
      return std::string(tr("The file is read-only. Nothing was written", "El archivo es de solo lectura. No se escribió nada"));
  }
  return {};
}

// Characters of four bytes hold any code point. With narrower ones, a single lead byte from 0xF0
// up rejects the text: U+1F600 is F0 9F 98 80 and does not fit, while "é" is C3 A9 and does.
bool fits_text_area(std::string_view text, std::size_t char_size) {
  if (char_size >= 4) return true;
  // The text is valid UTF-8 here: only a four-byte sequence lies past U+FFFF.
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

std::string disk_error_text(const TextFileError& e) {
  return fmt::format(fmt::runtime(tr("The file on disk can not be read: {}. Your text stays here.",
                                     "No se puede leer el archivo del disco: {}. Tu texto sigue aquí.")),
                     load_error(e));
}

// Runs on the loader lane and works from the request alone, never touching the Editor. Kind, path
// and seq are echoed so that apply_reply can tell whether the answer is still wanted.
Reply serve(const Request& r) {
  Reply out;
  out.kind = r.kind;
  out.path = r.path;
  out.seq = r.seq;
  auto root = tarnwick_core::files::Root::open(r.root);
  if (!root) {
    TextFileError e;
    e.files = root.error();
    // The error goes into the field that apply_reply reads for this kind: `read` for a Read,
    // `stat` for both Stat and Write.
    if (r.kind == Request::Kind::Read) out.read = std::unexpected(e);
    else out.stat = std::unexpected(e);
    return out;
  }
  switch (r.kind) {
    case Request::Kind::Read: out.read = text_file::read(*root, r.path); break;
    case Request::Kind::Stat: out.stat = text_file::stat(*root, r.path); break;
    // A successful write answers with the file's new fingerprint. `expected` is set for a plain
    // save and left empty for an overwrite.
    case Request::Kind::Write: out.stat = text_file::write(*root, r.path, r.text, r.crlf, r.expected); break;
  }
  return out;
}

std::optional<std::vector<highlight::Section>> text_edit(Colors& colors, const std::string& text,
                                                         const highlight_worker::Theme& theme) {
  if (auto answer = colors.worker.take_latest()) colors.latest = std::move(*answer);
  // Text goes to the worker only when it or the theme differs from what was last sent, so an idle
  // frame costs a comparison and no new work.
  if (!colors.stopped && (!colors.sent || colors.sent->second != theme || colors.sent->first != text)) {
    colors.sent = std::pair{text, theme};
    if (auto sent = colors.worker.send({theme, text, colors.language}); !sent) {
      app_log::line(tarnwick_core::applog::Level::Error, fmt::format("The editor stops the syntax colors: {}", sent.error()));
      // Nothing here clears this flag, so after one failed send the text stays without syntax
      // colors.
      colors.stopped = true;
    }
  }
  if (colors.stopped || !colors.latest || colors.latest->sections.empty()) return std::nullopt;
  if (colors.latest->text == text) return colors.latest->sections;
  // The newest answer is for an earlier text, so its sections are moved to fit the present one
  // until the worker catches up.
  return highlight_worker::shift(colors.latest->sections, colors.latest->text, text);
}

Editor Editor::open(std::string owner, fs::path root, fs::path path) {
  Editor e;
  e.owner_ = std::move(owner);
  e.root_ = std::move(root);
  e.path_ = std::move(path);
  e.ext_ = text_file::language_of(e.path_);
  // A lane that does not start does not fail the opening: its error is kept, and pump reports it
  // when the first read is sent below.
  if (auto loader = platform::window::task::Lane::start("editor-loader")) e.loader_ = std::move(*loader);
  else e.loader_error_ = loader.error().text();
  if (e.ext_) {
    if (auto worker = highlight_worker::spawn(platform::window::wake::request))
      e.colors_ = Colors{std::move(*worker), std::nullopt, *e.ext_, std::nullopt, false};
    else
      app_log::line(tarnwick_core::applog::Level::Error,
                    fmt::format("The highlight worker of the editor did not start: {}", worker.error()));
  }
  e.send(e.reload_request());
  return e;
}

// Compares whole texts, so typing a letter and deleting it again makes the editor clean. Without a
// loaded file it is false.
bool Editor::dirty() const {
  const Ready* r = std::get_if<Ready>(&state_);
  return r && r->buffer != r->saved;
}

// The pointer leads into the loaded state and is dead once a reload replaces that state, so fetch
// it anew rather than keep it across a pump.
std::string* Editor::buffer() {
  Ready* r = std::get_if<Ready>(&state_);
  return r ? &r->buffer : nullptr;
}

void Editor::send(Request request) {
  queue_.push_back(std::move(request));
  pump();
}

// Needs a loaded file, since std::get throws in any other state. Besides building the request it
// marks the save as running and clears the banner and the last save error, so call it only when
// the request will be sent.
Request Editor::save_request(bool overwrite) {
  Ready& r = std::get<Ready>(state_);
  Request q;
  q.kind = Request::Kind::Write;
  q.root = root_;
  q.path = path_;
  q.seq = generation_;
  q.text = r.buffer;
  q.crlf = r.crlf;
  if (!overwrite) q.expected = r.fingerprint;
  // The text being written is remembered because the buffer may change before the answer comes.
  pending_ = r.buffer;
  save_status_ = SaveStatus::Saving;
  banner_.reset();
  save_error_.reset();
  return q;
}

Request Editor::reload_request() {
  // Raising the generation makes the answers to all earlier requests stale: with a check sent as 3
  // and a reload as 4, the check's answer is dropped by apply_reply.
  ++generation_;
  auto_reload_ = false;
  save_status_ = SaveStatus::Idle;
  pending_.reset();
  Request q;
  q.kind = Request::Kind::Read;
  q.root = root_;
  q.path = path_;
  q.seq = generation_;
  return q;
}

// Runs one job at a time, in queue order. Each turn takes a finished answer, starts the next
// request and polls again; it returns when a job is still running or the queue is empty.
void Editor::pump() {
  for (;;) {
    if (job_) {
      auto polled = job_->poll();
      if (!polled) return;
      // Cleared before the answer is applied, because apply_reply can send a reload, which enters
      // pump again and must find the slot free.
      job_.reset();
      if (!*polled) {
        // The job ended without answering: as if the worker stopped.
        worker_error_ = fmt::format(fmt::runtime(tr("The editor can not reach its worker: {}",
                                                    "El editor no puede comunicarse con su proceso de trabajo: {}")),
                                    polled->error().text());
        if (pending_) {
          pending_.reset();
          save_status_ = SaveStatus::Failed;
        }
      } else {
        apply_reply(std::move(**polled));
      }
    }
    if (queue_.empty()) return;
    Request next = std::move(queue_.front());
    queue_.pop_front();
    const bool write = next.kind == Request::Kind::Write;
    if (!loader_) {
      worker_error_ = fmt::format(fmt::runtime(tr("The editor can not reach its worker: {}",
                                                  "El editor no puede comunicarse con su proceso de trabajo: {}")),
                                  loader_error_);
      // The request is already off the queue and is not retried, so a write has to be marked as
      // failed here or the status would stay at Saving and block save().
      if (write) {
        save_status_ = SaveStatus::Failed;
        pending_.reset();
      }
      return;
    }
    // The lane gets its own copy of the request, so later edits to the buffer cannot reach a write
    // in progress.
    job_ = loader_->run<Reply>([next = std::move(next)] { return serve(next); });
  }
}

void Editor::apply_reply(Reply reply) {
  if (reply.seq != generation_ || reply.path.compare(path_) != 0) {
    if (reply.kind == Request::Kind::Write) pending_.reset();
    return;  // answers an older read
  }
  Ready* ready = std::get_if<Ready>(&state_);
  switch (reply.kind) {
    case Request::Kind::Stat:
      if (!reply.stat) {
        // A failed check only sets the message; the loaded text and its edits stay.
        disk_error_ = disk_error_text(reply.stat.error());
        return;
      }
      disk_error_.reset();
      if (!ready) return;
      if (*reply.stat == ready->fingerprint) {
        // The disk again matches what was loaded or saved, for example after another program put
        // the file back, so the warning is withdrawn.
        if (banner_ && std::holds_alternative<ChangedOnDisk>(*banner_)) banner_.reset();
      } else if (banner_ && std::holds_alternative<SaveRefused>(*banner_)) {
      } else if (dismissed_ && *dismissed_ == *reply.stat) {
      } else if (!dirty()) {
        Request q = reload_request();
        // Set after reload_request, which clears it, and before send, which may already handle the
        // answer.
        auto_reload_ = true;
        send(std::move(q));
      } else {
        banner_ = ChangedOnDisk{*reply.stat};
      }
      return;
    case Request::Kind::Write: {
      std::optional<std::string> sent = std::move(pending_);
      pending_.reset();
      if (!ready) return;
      if (!reply.stat && reply.stat.error().kind == Kind::ChangedOnDisk) {
        save_status_ = SaveStatus::Conflict;
        banner_ = SaveRefused{};
      } else if (reply.stat) {
        // Takes the text that was sent, not the present buffer: if "ab" was sent and the buffer is
        // now "abc", the editor stays dirty and the "c" can still be saved.
        if (sent) ready->saved = std::move(*sent);
        // Without the new fingerprint, the next check would take the editor's own write for an
        // outside change, and the next save would be refused.
        ready->fingerprint = *reply.stat;
        save_status_ = SaveStatus::Idle;
        banner_.reset();
        dismissed_.reset();
      } else {
        save_status_ = SaveStatus::Failed;
        save_error_ = fmt::format(fmt::runtime(tr("The file was not saved: {}", "El archivo no se guardó: {}")),
                                  load_error(reply.stat.error()));
      }
      return;
    }
    case Request::Kind::Read: {
      const bool automatic = auto_reload_;
      auto_reload_ = false;
      // The text is replaced unless the reload was automatic and the user typed while it ran. A
      // reload the user asked for drops the edits.
      if (!automatic || !ready || !dirty()) {
        banner_.reset();
        dismissed_.reset();
        save_error_.reset();
        disk_error_.reset();
        fresh_ = reply.read.has_value();
        if (reply.read) {
          // The text goes in twice, as buffer and as saved, so a freshly loaded file is not dirty.
          Ready loaded{reply.read->fingerprint, reply.read->text, reply.read->text, reply.read->crlf};
          if (!fits_text_area(loaded.buffer, TEXT_AREA_CHAR_SIZE))
            loaded.read_only = std::string(
                tr("This file holds characters beyond U+FFFF (such as some emoji) that the text area cannot keep, so it "
                   "opens read-only. Nothing you see is changed on disk.",
                   "Este archivo tiene caracteres más allá de U+FFFF (como algunos emoji) que el área de texto no puede "
                   "conservar, así que se abre de solo lectura. Nada de lo que ves cambia en el disco."));
          state_ = std::move(loaded);
        } else {
          state_ = Failed{load_error(reply.read.error())};
        }
      } else if (!reply.read) {
        disk_error_ = disk_error_text(reply.read.error());
      } else {
        // The edits win over the automatic reload: the text just read is dropped and only its
        // fingerprint is kept, for the user to decide.
        banner_ = ChangedOnDisk{reply.read->fingerprint};
      }
      return;
    }
  }
}

// Meant to be called often; it sets its own pace. The first call only notes the time, so with a
// first call at 10.0, one at 11.9 does nothing and one at 12.0 sends a check. While a request is
// in flight the time is not moved, so an overdue check goes out at the first free call.
void Editor::check_disk(double now) {
  if (!std::holds_alternative<Ready>(state_) || in_flight() > 0) return;
  if (!last_check_) {
    last_check_ = now;
    return;
  }
  if (now - *last_check_ < 2.0) return;
  last_check_ = now;
  Request q;
  q.kind = Request::Kind::Stat;
  q.root = root_;
  q.path = path_;
  q.seq = generation_;
  send(std::move(q));
}

bool Editor::read_only() const {
  const Ready* ready = std::get_if<Ready>(&state_);
  return ready && ready->read_only;
}

void Editor::save() {
  // A clean buffer sends nothing, and a save still running blocks a second one. After a conflict
  // the old fingerprint is still expected, so saving again is refused while the file differs from
  // it.
  if (dirty() && !read_only() && save_status_ != SaveStatus::Saving) send(save_request(false));
}

void Editor::apply(Action action) {
  switch (action) {
    case Action::Save: save(); break;
    case Action::Overwrite:
      // Unlike save(), this also writes a buffer without edits, which puts the text back over a
      // file changed elsewhere.
      if (std::holds_alternative<Ready>(state_) && !read_only()) send(save_request(true));
      break;
    // Allowed in any state, so a file that failed to load can be tried again.
    case Action::Reload: send(reload_request()); break;
    case Action::KeepMine:
      if (banner_)
        if (const auto* changed = std::get_if<ChangedOnDisk>(&*banner_)) {
          // Copied before the reset, since `changed` points into the banner. Only the disk-change
          // banner can be dismissed this way; a refused save keeps its own.
          dismissed_ = changed->now;
          banner_.reset();
        }
      break;
  }
}

}  // namespace tarnwick::editor_view
