#pragma once
// The n8n and Vercel pickers of the integrations pane: the lists of
// workflows and projects asked of the saved accounts (the keychain cache's
// keys, not what the form holds), and the ticks, where the empty choice
// means "every name". Requests go through a feed transport; their answers
// are read on its worker and applied on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../Feeds/FeedTransport.hpp"

namespace pemma {

class MainQueue;

/// Whether a name shows ticked: every name while the choice is empty.
bool pickerTicked(const std::set<std::string>& filter, const std::string& name);
/// The choice after ticking or unticking `name` among `items`: unticking
/// from "every name" keeps the others; a choice of every listed name (by
/// count) after an untick is "every name" again.
std::set<std::string> pickerToggled(std::set<std::string> filter, const std::vector<std::string>& items,
                                    const std::string& name, bool tick);

/// The "name" of each project of a "projects" array, sorted by character
/// code; none for any other answer.
std::vector<std::string> vercelProjectNames(std::string_view body);
/// The two places an n8n instance lists its workflows: its public API,
/// then its own REST path (slashes at both ends of the address dropped).
std::vector<std::string> n8nCandidates(std::string_view url);
/// A 200 answer's workflow names (a "data" array or a bare array), sorted;
/// none when the next place should be tried.
std::optional<std::vector<std::string>> n8nWorkflowNames(long status, std::string_view body);

class IntegrationPickers {
 public:
  struct Parts {
    MainQueue* queue = nullptr;
    FeedTransport transport;
    std::function<std::optional<std::string>(const std::string& account)> secret;
    std::string vercelOrigin;  ///< "https://api.vercel.com" unless a test names another
  };
  explicit IntegrationPickers(Parts parts);
  ~IntegrationPickers();

  std::vector<std::string> n8nWorkflows, vercelProjects;
  bool loadingN8n = false, loadingVercel = false;

  /// Each starts its request and returns at once; `status` gets the line
  /// the pane shows when something went wrong (main thread).
  void loadVercelProjects(std::function<void(std::string)> status);
  void loadN8nWorkflows(std::function<void(std::string)> status);

 private:
  void fetchN8n(std::vector<std::string> urls, std::string key, std::size_t index, std::function<void(std::string)> status);
  Parts parts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
