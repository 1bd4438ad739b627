#pragma once
// The model step's request with the stored key: one non-streamed POST of
// /v1/messages at the Anthropic origin (PEMMA_ANTHROPIC_URL in tests), the
// key in "x-api-key" only, the time left as the transfer's limit. Run it off
// the main thread; the origin is read where the services are made.

#include <expected>
#include <string>

namespace pemma {

std::expected<std::string, std::string> askMessagesWithKey(const std::string& origin, const std::string& key,
                                                           const std::string& system, const std::string& user,
                                                           double timeoutSeconds);

}  // namespace pemma
