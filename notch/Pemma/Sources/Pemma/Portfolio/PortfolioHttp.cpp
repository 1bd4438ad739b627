#include "PortfolioHttp.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include <OlvaneKit/AppLog.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <platform/channel.hpp>
#include <platform/desktop/http.hpp>

namespace pemma {

namespace http = platform::desktop::http;

namespace {

// "127.0.0.1:8443", "localhost:8443" or "[::1]:8443" as CONNECT_TO's target.
std::optional<std::string> loopbackTarget(std::string_view value) {
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = value.substr(0, colon), port = value.substr(colon + 1);
  int number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535) return std::nullopt;
  if (!http::is_loopback_url(fmt::format("https://{}:{}/", host, port))) return std::nullopt;
  return fmt::format("::{}:{}", host, port);
}

}  // namespace

PortfolioNetwork PortfolioNetwork::fromEnvironment(const std::function<void(std::string_view)>& log) {
  PortfolioNetwork n;
  if (const char* to = std::getenv("PEMMA_PORTFOLIO_CONNECT_TO"); to != nullptr && *to != '\0') {
    if (auto target = loopbackTarget(to)) n.connectTo = std::move(*target);
    else if (log) log("PEMMA_PORTFOLIO_CONNECT_TO is not a loopback host:port; ignored");
  }
  if (const char* ca = std::getenv("PEMMA_PORTFOLIO_CA_FILE"); ca != nullptr) n.caFile = ca;
  return n;
}

FeedAnswer portfolioTransfer(http::Session& session, const PortfolioNetwork& network, const FeedRequest& request,
                             const std::atomic<bool>* cancel) {
  http::Request r;
  r.method = request.method;
  r.url = request.url;
  r.headers = request.headers;
  r.body = request.body;
  r.timeout = std::chrono::milliseconds(static_cast<long long>(request.timeoutSeconds * 1000));
  r.max_response = 1u << 20;
  r.user_agent = "Pemma";
  r.ca_file = network.caFile;
  if (!network.connectTo.empty()) r.connect_to = {network.connectTo};
  r.cancel = cancel;
  FeedAnswer answer;
  auto done = session.transfer(r);
  if (!done) {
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
    auto worker = platform::worker::Worker::start("pemma-portfolio", [queue = queue_, network] {
      http::Session session;
      const PortfolioSend send = [&](const FeedRequest& r) {
        return portfolioTransfer(session, network, r, &queue->stopping);
      };
      while (!queue->stopping.load()) {
        auto job = queue->jobs.recv_for(std::chrono::seconds(3600));
        if (!job || !*job) continue;
        (*job)(send);
      }
    });
    if (worker) workers_.push_back(std::move(*worker));
  }
}

PortfolioPool::~PortfolioPool() {
  queue_->stopping = true;
  for (std::size_t i = 0; i < workers_.size(); ++i) queue_->jobs.send(nullptr);
  workers_.clear();  // joins
}

void PortfolioPool::submit(Job job) {
  if (workers_.empty()) {  // no thread could start: the job still gets an answer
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
