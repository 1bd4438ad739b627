/*
 * Holds the tick rules of a name filter, reads project and workflow names out of JSON answers, and
 * loads both lists. A load takes its secrets, sends a request through the transport, parses the
 * answer in the callback and posts the result to the main queue, where the lists and loading flags
 * are updated. For n8n, fetchN8n calls itself with the next address until one answers usably or
 * none is left.
 */
#include "IntegrationPickers.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "../Shared/MainQueue.hpp"
#include "../Shared/WebAddress.hpp"
#include "../Mail/MailAccount.hpp"

namespace pemma {

namespace {

// Entries without a string name are skipped. The names come back sorted bytewise, whatever order
// the service sent.
std::vector<std::string> names(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& item : list)
    if (item.is_object() && item.contains("name") && item["name"].is_string()) out.push_back(item["name"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// An empty array passes, so a service with no entries counts as a valid answer.
bool objects(const nlohmann::json& list) {
  return list.is_array() && std::all_of(list.begin(), list.end(), [](const nlohmann::json& i) { return i.is_object(); });
}

}  // namespace

// An empty filter means no restriction, so every name is ticked.
bool pickerTicked(const std::set<std::string>& filter, const std::string& name) {
  return filter.empty() || filter.contains(name);
}

std::set<std::string> pickerToggled(std::set<std::string> filter, const std::vector<std::string>& items,
                                    const std::string& name, bool tick) {
  if (tick) {
    filter.insert(name);
    return filter;
  }
  // An empty filter has no name to take out, so it is first written out in full: with items A, B
  // and C, unticking B leaves A and C.
  if (filter.empty()) {
    filter.insert(items.begin(), items.end());
    filter.erase(name);
  } else {
    filter.erase(name);
  }
  if (filter.size() == items.size()) filter.clear();
  return filter;
}

std::vector<std::string> vercelProjectNames(std::string_view body) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // is_object test below.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("projects") || !objects(json["projects"])) return {};
  return names(json["projects"]);
}

std::vector<std::string> n8nCandidates(std::string_view url) {
  const auto first = url.find_first_not_of('/');
  // Without this case, a url that is empty or only slashes would make substr throw, as its start
  // would be npos.
  if (first == std::string_view::npos) return {"/api/v1/workflows?limit=100", "/rest/workflows?limit=100"};
  const std::string base(url.substr(first, url.find_last_not_of('/') - first + 1));
  return {base + "/api/v1/workflows?limit=100", base + "/rest/workflows?limit=100"};
}

std::optional<std::vector<std::string>> n8nWorkflowNames(long status, std::string_view body) {
  // No value tells fetchN8n to try the next address; an empty list means the server answered and
  // ends the search.
  if (status != 200 || body.empty()) return std::nullopt;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  // The list is accepted under "data" or as a bare array; any other body with status 200 gives an
  // empty list.
  if (json.is_object() && json.contains("data") && objects(json["data"])) return names(json["data"]);
  if (objects(json)) return names(json);
  return std::vector<std::string>{};
}

IntegrationPickers::IntegrationPickers(Parts parts) : parts_(std::move(parts)) {}

// Posted tasks check this flag before they touch the object. The check holds only if the object is
// destroyed on the thread that runs those tasks.
IntegrationPickers::~IntegrationPickers() { *alive_ = false; }

void IntegrationPickers::loadVercelProjects(std::function<void(std::string)> status) {
  const auto token = parts_.secret ? parts_.secret("vercel-token") : std::nullopt;
  // Returns before the loading flag is set, as no answer would come to clear it.
  if (!token) return status("❌ Save Vercel token first.");
  loadingVercel = true;
  FeedRequest request{.url = parts_.vercelOrigin + "/v9/projects?limit=100",
                      .headers = {{"Authorization", "Bearer " + *token}},
                      .timeoutSeconds = 10};
  std::weak_ptr<bool> alive = alive_;
  // The queue's pointer is copied so that the callback need not read a member of an object that
  // may be gone; the queue itself must outlive pending requests.
  MainQueue* queue = parts_.queue;
  parts_.transport(std::move(request), [this, alive, queue, status](FeedAnswer answer) {
    // Only a 200 answer is read: any other, or a failure, is an empty list.
    auto list = answer.status == 200 ? vercelProjectNames(answer.body) : std::vector<std::string>{};
    queue->post([this, alive, status, list = std::move(list)] {
      if (auto a = alive.lock(); !a || !*a) return;
      vercelProjects = list;
      loadingVercel = false;
      // A filled list is not reported; status hears only of an empty one.
      if (list.empty()) status("❌ No Vercel projects found.");
    });
  });
}

void IntegrationPickers::loadN8nWorkflows(std::function<void(std::string)> status) {
  const auto key = parts_.secret ? parts_.secret("n8n-api-key") : std::nullopt;
  const auto url = parts_.secret ? parts_.secret("n8n-url") : std::nullopt;
  if (!key || !url) return status("❌ Save n8n URL and API key first.");
  loadingN8n = true;
  fetchN8n(n8nCandidates(*url), *key, 0, std::move(status));
}

void IntegrationPickers::fetchN8n(std::vector<std::string> urls, std::string key, std::size_t index,
                                  std::function<void(std::string)> status) {
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = parts_.queue;
  // An index past the last candidate gives no address, which is how the search ends with "No n8n
  // workflows found" once every address has failed.
  const auto address = index < urls.size() ? webAddress(urls[index]) : std::nullopt;
  const bool valid = address && (address->scheme == "https" || address->scheme == "http");
  // The key never travels in the clear past this computer: plain http goes
  // only to a loopback host, as the transport itself allows.
  const bool safe = valid && (address->scheme == "https" || isLoopbackHost(address->host));
  if (!valid || !safe) {
    // An address that is no web address, or no safe one, ends the search.
    queue->post([this, alive, status, valid] {
      if (auto a = alive.lock(); !a || !*a) return;
      loadingN8n = false;
      status(valid ? "❌ The n8n API key goes only over https (plain http only to this computer)."
                   : "❌ No n8n workflows found.");
    });
    return;
  }
  FeedRequest request{.url = urls[index], .headers = {{"X-N8N-API-KEY", key}}, .timeoutSeconds = 10};
  parts_.transport(std::move(request), [this, alive, queue, urls, key, index, status](FeedAnswer answer) {
    // Parsing uses only the answer, so it can run here before the check that the object still
    // exists.
    auto list = n8nWorkflowNames(answer.status, answer.body);
    if (!list) {
      queue->post([this, alive, urls, key, index, status] {
        if (auto a = alive.lock(); !a || !*a) return;
        // The next try starts from the queue, after that check, because fetchN8n reads members.
        // loadingN8n stays true between tries.
        fetchN8n(urls, key, index + 1, status);
      });
      return;
    }
    queue->post([this, alive, status, list = std::move(*list)] {
      if (auto a = alive.lock(); !a || !*a) return;
      n8nWorkflows = list;
      loadingN8n = false;
      if (list.empty()) status("❌ No n8n workflows found.");
    });
  });
}

}  // namespace pemma
