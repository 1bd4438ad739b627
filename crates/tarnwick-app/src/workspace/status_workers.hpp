#pragma once
// The long-lived "tarnwick-status", "tarnwick-titles" and "tarnwick-cloud-status" threads: each
// answers every request batch from the frame with one reply and a wake-up,
// until the Workspace drops its end of the link.

#include <expected>
#include <filesystem>
#include <memory>

#include <platform/window/task.hpp>
#include <tarnwick_app/workspace/exchange.hpp>

namespace tarnwick::app {

/// Starts the status thread over the hook folder `hook_dir` (transcripts
/// under HOME) and gives the exchange its end; the thread's link, or the
/// thread-creation error.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start_status_worker(
    StatusExchange& exchange, std::filesystem::path hook_dir, std::size_t stack_bytes);

/// Starts the cloud status thread: each request's sessions are read on their
/// hosts one after the other, and the map of what was read goes back.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start_cloud_worker(CloudStatusExchange& exchange,
                                                                                           const char* name,
                                                                                           std::size_t stack_bytes);

/// One cloud status pass over the request's sessions.
CloudStatusReply cloud_pass(const CloudStatusRequest& request);

/// Starts the titles thread (files under HOME) and gives the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start_titles_worker(TitleExchange& exchange,
                                                                                            std::size_t stack_bytes);

}  // namespace tarnwick::app
