// The test chat server speaks the services' real formats: the official npm
// clients (@anthropic-ai/sdk, openai), run by node, stream an answer from
// it, list its models and read its error objects as they would from the
// services themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

#include "ChatServer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using pemma_test::ChatServer;
using pemma_test::completionChunk;
using pemma_test::HttpExchange;
using pemma_test::Reply;

const fs::path MODULES = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules";

constexpr const char* SCRIPT = R"JS(
const base = process.argv[2];
const Anthropic = require('@anthropic-ai/sdk').default;
const OpenAI = require('openai').default;
(async () => {
  const a = new Anthropic({ apiKey: 'sk-ant-test', baseURL: base, maxRetries: 0 });
  let text = '';
  const stream = await a.messages.create({ model: 'claude-sonnet-4-6', max_tokens: 64, stream: true,
                                           messages: [{ role: 'user', content: 'hi' }] });
  const types = [];
  for await (const event of stream) {
    types.push(event.type);
    if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') text += event.delta.text;
  }
  console.log('anthropic text: ' + text);
  console.log('anthropic events: ' + types.join(','));
  const models = await a.models.list({ limit: 100 });
  console.log('anthropic models: ' + models.data.map(m => m.id + '=' + m.display_name).join(','));
  try {
    const bad = await a.messages.create({ model: 'broken', max_tokens: 8, stream: true, messages: [{ role: 'user', content: 'x' }] });
    for await (const _ of bad) {}
    console.log('anthropic error: none');
  } catch (e) { console.log('anthropic error: ' + e.error.error.type + ' ' + e.error.error.message); }

  const o = new OpenAI({ apiKey: 'sk-test', baseURL: base + '/v1', maxRetries: 0 });
  let said = '';
  const chunks = await o.chat.completions.create({ model: 'gpt-4o', stream: true, messages: [{ role: 'user', content: 'hi' }] });
  for await (const chunk of chunks) said += chunk.choices[0]?.delta?.content ?? '';
  console.log('openai text: ' + said);
  const list = await o.models.list();
  console.log('openai models: ' + list.data.map(m => m.id).join(','));
  try {
    await o.chat.completions.create({ model: 'refused', messages: [{ role: 'user', content: 'x' }] });
    console.log('openai error: none');
  } catch (e) { console.log('openai error: ' + e.status + ' ' + e.message); }
})().catch(e => { console.log('failed: ' + e); process.exit(1); });
)JS";

TEST(OfficialClients, StreamListAndFailAgainstTheTestServer) {
  if (!fs::exists(MODULES / "@anthropic-ai/sdk") || !fs::exists(MODULES / "openai"))
    FAIL() << "the npm clients are missing: run ./scripts/deps (it runs scripts/agent_clis)";
  ChatServer server;
  server.route("POST", "/v1/messages", [](const HttpExchange& ex, Reply& r) {
    if (ex.body.find("\"broken\"") != std::string::npos) {
      r.beginChunked();
      r.event("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"broken","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}}})");
      r.event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
      r.endChunked();
      return;
    }
    r.beginChunked();
    pemma_test::anthropicStream(r, {"Hello", " from", " the server"});
  });
  server.route("GET", "/v1/models", [](const HttpExchange& ex, Reply& r) {
    if (ex.headers.contains("anthropic-version")) {
      r.send(200, R"({"data":[{"type":"model","id":"claude-sonnet-4-6","display_name":"Claude Sonnet 4.6","created_at":"2025-09-29T00:00:00Z"}],"has_more":false,"first_id":"claude-sonnet-4-6","last_id":"claude-sonnet-4-6"})");
      return;
    }
    r.send(200, R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},{"id":"gpt-5-mini","object":"model","created":1754425777,"owned_by":"system"}]})");
  });
  server.route("POST", "/v1/chat/completions", [](const HttpExchange& ex, Reply& r) {
    if (ex.body.find("\"refused\"") != std::string::npos) {
      r.send(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
      return;
    }
    r.beginChunked();
    r.event("", completionChunk("", true));
    for (const char* p : {"Hi", " there"}) r.event("", completionChunk(p));
    r.event("", completionChunk("", false, true));
    r.event("", "[DONE]");
    r.endChunked();
  });
  tw_test::TempHome dir;
  std::ofstream(dir.path() / "clients.js") << SCRIPT;
  platform::process::Command node;
  node.argv = {"node", (dir.path() / "clients.js").string(), server.origin()};
  node.env_set = {{"NODE_PATH", MODULES.string()}};
  node.timeout = std::chrono::seconds(120);
  auto ran = platform::process::run(node);
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  EXPECT_EQ(ran->out,
            "anthropic text: Hello from the server\n"
            "anthropic events: message_start,content_block_start,content_block_delta,content_block_delta,content_block_delta,"
            "content_block_stop,message_delta,message_stop\n"
            "anthropic models: claude-sonnet-4-6=Claude Sonnet 4.6\n"
            "anthropic error: overloaded_error Overloaded\n"
            "openai text: Hi there\n"
            "openai models: gpt-4o,gpt-5-mini\n"
            "openai error: 401 401 Incorrect API key provided\n")
      << ran->err;
  // This client sends its key as a bearer token (Pemma sends "x-api-key";
  // the service takes either) and a version header of its own.
  const auto sent = server.requests();
  ASSERT_FALSE(sent.empty());
  const auto& first = sent[0].headers;
  EXPECT_TRUE(first.contains("x-api-key") ? first.at("x-api-key") == "sk-ant-test"
                                          : first.at("authorization") == "Bearer sk-ant-test");
  EXPECT_TRUE(first.contains("anthropic-version"));
}

}  // namespace
}  // namespace pemma
