#pragma once
// The portfolio's requests over libcurl: a pool of 16 workers named
// "pemma-portfolio", fed by a channel, each keeping its own libcurl session
// so connections to a host are used again. https only, certificates
// checked, no redirects, one try, at most 1 MiB; a silent server holds one
// worker for its time limit, never the frame thread. For tests,
// PEMMA_PORTFOLIO_CONNECT_TO (a loopback "host:port") takes every
// connection while addresses, Host and the certificate's name stay real,
// and PEMMA_PORTFOLIO_CA_FILE adds a certificate authority.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <platform/worker.hpp>

namespace platform::desktop::http {
class Session;
}

namespace pemma {

struct PortfolioNetwork {
  std::string connectTo;  ///< libcurl's CONNECT_TO entry, or empty
  std::string caFile;
  /// From the environment; a connect-to that is not a loopback host:port
  /// is ignored and said so through `log`.
  static PortfolioNetwork fromEnvironment(const std::function<void(std::string_view)>& log = {});
};

/// One request through `session`, as the portfolio sends them; a set
/// `cancel` stops it within 50 ms.
FeedAnswer portfolioTransfer(platform::desktop::http::Session& session, const PortfolioNetwork& network,
                             const FeedRequest& request, const std::atomic<bool>* cancel = nullptr);

class PortfolioPool {
 public:
  /// A job gets the send of the worker it runs on.
  using Job = std::function<void(const PortfolioSend& send)>;

  explicit PortfolioPool(PortfolioNetwork network, std::size_t threads = 16);
  /// Stops the transfers in flight, drops waiting jobs, joins the workers.
  ~PortfolioPool();
  PortfolioPool(const PortfolioPool&) = delete;
  PortfolioPool& operator=(const PortfolioPool&) = delete;

  /// Runs `job` on the next free worker (any thread).
  void submit(Job job);
  std::size_t threads() const { return workers_.size(); }

  /// The program's pool, made at first use from the environment.
  static PortfolioPool& shared();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::vector<platform::worker::Worker> workers_;
};

}  // namespace pemma
