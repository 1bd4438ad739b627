/*
 * Opens sessions on worker threads and hands the results back through a channel. A request copies
 * what the job needs out of the store, and the id then blocks further requests until `poll` has
 * taken the result. The id set and the thread map have no lock, so `request` and `poll` belong on
 * one thread.
 */
#include <tarnwick_app/session/open.hpp>

#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>

namespace tarnwick::open {

namespace session = tarnwick_core::session;

OpenResult run_open(const session::OpenInputs& inputs, const OpenFn& open_fn, const KeyFn& key_fn) {
  std::optional<std::string> key;
  if (inputs.session.provider == tarnwick_core::provider::Provider::OpenRouter) {
    auto read = key_fn(OPENROUTER_ACCOUNT);
    if (!read) return std::unexpected(session::SessionError::with_text(session::SessionErrorKind::KeyStore, read.error()));
    key = *read;
  }
  return open_fn(inputs, key);
}

Opener::Opener(OpenFn open_fn, KeyFn key_fn) : open_fn_(std::move(open_fn)), key_fn_(std::move(key_fn)) {}

std::expected<bool, platform::worker::SpawnError> Opener::request(const tarnwick_core::store::Store& store,
                                                                  const std::string& id, bool listed_alive) {
  if (in_flight_.contains(id)) return false;
  auto inputs = session::open_inputs(store, id);
  if (!inputs) {
    // Nothing to open: the answer is known now and comes with the next poll.
    channel_->send(Opened{id, std::unexpected(std::move(inputs.error())), false});
    // No worker exists for this id, so the erase from the thread map in `poll` does nothing.
    in_flight_.insert(id);
    return true;
  }
  inputs->listed_alive = listed_alive;
  auto channel = channel_;
  auto body = [channel, inputs = std::move(*inputs), id, open_fn = open_fn_, key_fn = key_fn_]() mutable {
    OpenResult result = run_open(inputs, open_fn, key_fn);
    const bool listed = inputs.listed_alive;
    inputs = {};  // the copies go before the result is handed over
    channel->send(Opened{id, std::move(result), listed});
    // Asked for after the send, so the frame it brings can already find the result.
    platform::window::wake::request();
  };
  auto worker = platform::window::task::Worker::start(platform::window::task::thread_name("open"), std::move(body));
  // Nothing was recorded for the id yet, so a failed start leaves it free to be requested again.
  if (!worker) return std::unexpected(std::move(worker.error()));
  workers_.insert_or_assign(id, std::move(*worker));
  in_flight_.insert(id);
  return true;
}

std::vector<Opened> Opener::poll() {
  std::vector<Opened> done;
  while (auto opened = channel_->try_recv()) {
    in_flight_.erase(opened->session_id);
    workers_.erase(opened->session_id);  // joins: the job has sent its result
    done.push_back(std::move(*opened));
  }
  return done;
}

}  // namespace tarnwick::open
