/*
 * Sends one request over the blocking HTTP helper and returns its text or an error; FlowCleanup
 * builds the body and judges the answer.
 */
#include "FlowMessages.hpp"

#include <chrono>
#include <cmath>

#include <OlvaneKit/Flow/FlowCleanup.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>
#include <platform/desktop/http.hpp>

namespace pemma {

std::expected<std::string, std::string> askMessagesWithKey(const std::string& origin, const std::string& key,
                                                           const std::string& system, const std::string& user,
                                                           double timeoutSeconds) {
  namespace http = platform::desktop::http;
  http::Request request;
  request.method = "POST";
  request.url = origin + "/v1/messages";
  request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  request.body = FlowCleanup::messagesBody(system, user);
  // Rounded to whole milliseconds, a negative time counting as 0: 2.5 gives 2500.
  request.timeout = std::chrono::milliseconds(static_cast<long>(std::lround(std::max(timeoutSeconds, 0.0) * 1000)));
  request.allow_loopback_http = true;
  auto answer = http::send(request);
  // Only a failed transfer returns here; an HTTP error status goes on to messagesAnswer.
  if (!answer) return std::unexpected(answer.error());
  return FlowCleanup::messagesAnswer(answer->status, answer->body);
}

}  // namespace pemma
