/*
 * Colours text on a thread of its own and fits finished colours to text edited since. `spawn`
 * creates the two channels and starts the loop; `send` puts whole buffers in, and `take_latest`
 * drains what comes out. Each answer carries the text it was made from, which `shift` needs as
 * `previous`. Both ends hold the same reference-counted state, so the thread can end on an empty
 * job or on finding itself the last holder.
 */
#include <tarnwick_app/workspace/editor/highlight_worker.hpp>

#include <fmt/format.h>

#include <platform/window/task.hpp>
#include <platform/worker.hpp>
#include <tarnwick_kb/highlight.hpp>

namespace tarnwick::highlight_worker {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so offset 1 inside the two-byte "é" is no
// boundary; the end of the text is one.
bool boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

// Both ends share this; the thread holds it for as long as it runs.
struct Handle::Shared {
  platform::channel::Channel<std::optional<Job>> jobs;  ///< none: stop
  platform::channel::Channel<Coloured> results;
  std::atomic<bool> running{true};
  std::function<void()> repaint;
};

Theme theme_for(float font_size, std::string font_family, bool dark) {
  return Theme{font_size, std::move(font_family), dark, dark ? "base16-mocha.dark" : "Solarized (light)"};
}

// The stop has to be sent before joining: this end still holds `shared_`, so the thread would not
// find itself alone and the join would not return.
void Handle::stop() {
  if (shared_) shared_->jobs.send(std::nullopt);
  if (worker_) worker_->join();
}

Handle::~Handle() { stop(); }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

std::expected<void, std::string> Handle::send(Job job) {
  if (!shared_ || !shared_->running.load()) return std::unexpected(std::string("the highlight worker stopped"));
  shared_->jobs.send(std::move(job));
  return {};
}

std::optional<Coloured> Handle::take_latest() {
  std::optional<Coloured> latest;
  if (!shared_) return latest;
  while (auto next = shared_->results.try_recv()) latest = std::move(*next);
  return latest;
}

// Shape: wait for a job; take the newest waiting one instead; colour it;
// answer; ask for a frame. A stop, or the editor gone, ends the thread.
std::expected<Handle, std::string> spawn(std::function<void()> repaint) {
  auto shared = std::make_shared<Handle::Shared>();
  shared->repaint = std::move(repaint);
  auto body = [shared]() mutable {
    for (;;) {
      // The outer optional is empty on a timeout, the inner one on a stop. The timeout lets the
      // thread notice that the other end has gone.
      std::optional<std::optional<Job>> got = shared->jobs.recv_for(std::chrono::milliseconds(1000));
      if (!got) {
        if (shared.use_count() == 1) break;  // the editor's end is gone
        continue;
      }
      bool stop = !got->has_value();
      // With jobs A, B and C waiting, only C is coloured; a stop met on the way wins over them.
      while (!stop)
        if (auto newer = shared->jobs.try_recv()) {
          if (!newer->has_value()) stop = true;
          else got = std::move(newer);
        } else {
          break;
        }
      if (stop) break;
      Job& job = **got;
      std::vector<Section> sections = tarnwick_kb::highlight::sections(job.text, job.language);
      // The text may be moved out only now, after the colouring has read it.
      Coloured out{std::move(job.text), std::move(sections), std::move(job.theme)};
      if (shared.use_count() == 1) break;
      shared->results.send(std::move(out));
      if (shared->repaint) shared->repaint();
    }
    shared->running.store(false);
  };
  auto worker = platform::worker::Worker::start("editor-highlight", std::move(body));
  if (!worker) return std::unexpected(worker.error().text());
  return Handle(std::move(shared), std::move(*worker));
}

std::vector<Section> shift(const std::vector<Section>& sections, std::string_view previous, std::string_view current) {
  const std::size_t shorter = std::min(previous.size(), current.size());
  // "é" and "è" share their first byte, so the match is then stepped back to a whole character.
  std::size_t prefix = 0;
  while (prefix < shorter && previous[prefix] == current[prefix]) ++prefix;
  while (prefix > 0 && !(boundary(previous, prefix) && boundary(current, prefix))) --prefix;
  std::size_t suffix = 0;
  // Keeps the suffix from overlapping the prefix: "aa" to "aaa" has prefix 2 and leaves 0 for the
  // suffix.
  const std::size_t most = shorter - prefix;
  while (suffix < most && previous[previous.size() - 1 - suffix] == current[current.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && !(boundary(previous, previous.size() - suffix) && boundary(current, current.size() - suffix))) --suffix;
  const std::size_t old_end = previous.size() - suffix, new_end = current.size() - suffix;
  // From "int a;" to "int ab;" the prefix is 5, `old_end` 5 and `new_end` 6: offset 5 stays and 6
  // becomes 7. When text is appended, a boundary at the old end moves to the new end, so the last
  // section grows.
  auto move = [&](std::size_t p) -> std::size_t {
    if (p < prefix || (p == prefix && prefix < previous.size())) return p;
    return std::max(p, old_end) - old_end + new_end;
  };
  std::vector<Section> out;
  out.reserve(sections.size());
  for (const Section& s : sections) {
    const std::size_t start = move(s.start), end = move(s.end);
    if (start < end) out.push_back({start, end, s.role});
  }
  return out;
}

}  // namespace tarnwick::highlight_worker
