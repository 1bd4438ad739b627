/*
 * Carries the portfolio's requests on a pool of worker threads. submit() puts a job in the
 * channel, a free worker takes it and hands it a send bound to that worker's session, and
 * portfolioTransfer() turns each request into a transfer and its result into a FeedAnswer. The
 * Queue is shared between the pool and its threads, and its stopping flag both ends the loops and
 * cancels running transfers.
 */
#include "PortfolioHttp.hpp"

#include <cstdlib>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <platform/channel.hpp>
#include <platform/desktop/http.hpp>

namespace pemma {

namespace http = platform::desktop::http;

PortfolioNetwork PortfolioNetwork::fromEnvironment(const std::function<void(std::string_view)>& log) {
  ServiceNetwork n = ServiceNetwork::fromEnvironment("PEMMA_PORTFOLIO", log);
  return {std::move(n.connectTo), std::move(n.caFile)};
}

FeedAnswer portfolioTransfer(http::Session& session, const PortfolioNetwork& network, const FeedRequest& request,
                             const std::atomic<bool>* cancel) {
  http::Request r;
  r.method = request.method;
  r.url = request.url;
  r.headers = request.headers;
  r.body = request.body;
  // Seconds become whole milliseconds, so 2.5 gives 2500.
  r.timeout = std::chrono::milliseconds(static_cast<long long>(request.timeoutSeconds * 1000));
  r.max_response = 1u << 20;
  r.user_agent = "Pemma";
  r.ca_file = network.caFile;
  if (!network.connectTo.empty()) r.connect_to = {network.connectTo};
  r.cancel = cancel;
  FeedAnswer answer;
  auto done = session.transfer(r);
  if (!done) {
    // A failed transfer is told by this text alone; status, body and headers keep their defaults.
    answer.transportError = feedFailureText(done.error());
    return answer;
  }
  answer.status = done->status;
  answer.body = std::move(done->body);
  answer.headers = std::move(done->headers);
  return answer;
}

struct PortfolioPool::Queue {
  platform::channel::Channel<Job> jobs;
  std::atomic<bool> stopping{false};
};

PortfolioPool::PortfolioPool(PortfolioNetwork network, std::size_t threads) : queue_(std::make_shared<Queue>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    // The thread holds the queue and its own copy of the network settings, and nothing of the pool
    // object itself.
    auto worker = platform::worker::Worker::start("pemma-portfolio", [queue = queue_, network] {
      http::Session session;
      const PortfolioSend send = [&](const FeedRequest& r) {
        return portfolioTransfer(session, network, r, &queue->stopping);
      };
      while (!queue->stopping.load()) {
        auto job = queue->jobs.recv_for(std::chrono::seconds(3600));
        // Nothing within the hour, or the empty job sent at shutdown: both go back to the loop's
        // check of the flag.
        if (!job || !*job) continue;
        (*job)(send);
      }
    });
    // A thread that fails to start is left out, and the pool works with the rest.
    if (worker) workers_.push_back(std::move(*worker));
  }
}

PortfolioPool::~PortfolioPool() {
  queue_->stopping = true;
  // One empty job per worker wakes those blocked on the channel, which would otherwise hold up the
  // join for as long as an hour. The flag is set first, so a woken worker sees it and leaves.
  for (std::size_t i = 0; i < workers_.size(); ++i) queue_->jobs.send(nullptr);
  workers_.clear();  // joins
}

void PortfolioPool::submit(Job job) {
  if (workers_.empty()) {  // no thread could start: the job still gets an answer
    // Runs on the caller's thread, before submit() returns.
    job([](const FeedRequest&) {
      FeedAnswer refused;
      refused.transportError = "The request could not be started.";
      return refused;
    });
    return;
  }
  queue_->jobs.send(std::move(job));
}

PortfolioPool& PortfolioPool::shared() {
  static PortfolioPool pool(PortfolioNetwork::fromEnvironment([](std::string_view line) { appendAppLog("portfolio.log", line); }));
  return pool;
}

}  // namespace pemma
