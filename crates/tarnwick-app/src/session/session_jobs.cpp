/*
 * Runs session creation, resume and agent switch away from the calling thread. Each starter takes
 * its arguments by value and moves them into the lambda of a spawned Task, so the job works on
 * what it owns. Inside the job the provider decides whether the key is read; a failed read ends
 * the job before the session function is called, and otherwise the key goes along with the call.
 * Failures arrive by two paths: a SpawnError from the starter itself, a SessionError inside the
 * task's result.
 */
#include <tarnwick_app/session/session_jobs.hpp>

#include <platform/desktop/keychain.hpp>

namespace tarnwick::session_jobs {

namespace {

using tarnwick_core::provider::Provider;
using session::SessionError;
using session::SessionErrorKind;

// The key when `provider` is OpenRouter; KeyStore with the Keychain's text on failure.
std::expected<std::optional<std::string>, SessionError> key_for(const std::optional<Provider>& provider,
                                                                const KeyReader& read_key) {
  // An empty optional also differs from OpenRouter, so a request without a provider returns here
  // and the Keychain is not touched.
  if (provider != Provider::OpenRouter) return std::nullopt;
  auto key = read_key();
  if (!key) return std::unexpected(SessionError::with_text(SessionErrorKind::KeyStore, key.error()));
  // The reader's value is itself optional: a missing item passes through as an empty key, not as
  // an error.
  return *key;
}

}  // namespace

KeyReader keychain_reader() {
  // The read happens when the returned function is called, which here is on the job's thread, not
  // when the reader is made.
  return [] { return platform::desktop::keychain::get("openrouter-api-key"); };
}

std::expected<platform::window::task::Task<CreatedResult>, platform::window::task::SpawnError> run_new_session(tarnwick_core::store::Store store,
                                                                           session::SessionEnv env,
                                                                           session::CreateParams request, KeyReader read_key) {
  // `mutable` leaves the captured copies non-const inside the body.
  return platform::window::task::Task<CreatedResult>::spawn("create", [store = std::move(store), env = std::move(env),
                                                          request = std::move(request), read_key = std::move(read_key)]() mutable
                                                             -> CreatedResult {
    auto key = key_for(request.provider, read_key);
    if (!key) return std::unexpected(key.error());
    return session::create(store, env, request, *key);
  });
}

std::expected<platform::window::task::Task<CreatedResult>, platform::window::task::SpawnError> start_resume(tarnwick_core::store::Store store,
                                                                        session::SessionEnv env,
                                                                        session::CreateParams params,
                                                                        std::string conversation_id, KeyReader read_key) {
  return platform::window::task::Task<CreatedResult>::spawn("resume", [store = std::move(store), env = std::move(env), params = std::move(params),
                                                     id = std::move(conversation_id), read_key = std::move(read_key)]() mutable
                                                        -> CreatedResult {
    auto key = key_for(params.provider, read_key);
    if (!key) return std::unexpected(key.error());
    return session::create_resumed(store, env, params, id, *key);
  });
}

std::expected<platform::window::task::Task<SwitchResult>, platform::window::task::SpawnError> start_switch(tarnwick_core::store::Store store,
                                                                       session::SessionEnv env,
                                                                       session::SwitchRequest request, KeyReader read_key) {
  return platform::window::task::Task<SwitchResult>::spawn("switch-agent", [store = std::move(store), env = std::move(env),
                                                          request = std::move(request), read_key = std::move(read_key)]() mutable
                                                             -> SwitchResult {
    // An unknown id gives a null pointer and counts as no provider, so no key is read and
    // `switch_agent` still receives the request.
    const auto* s = store.session(request.session_id);
    auto key = key_for(s ? s->provider : std::nullopt, read_key);
    if (!key) return std::unexpected(key.error());
    // The key travels inside the request here, replacing whatever the caller had put in that
    // field, even with none.
    request.openrouter_key = *key;
    return session::switch_agent(store, env, request);
  });
}

}  // namespace tarnwick::session_jobs
