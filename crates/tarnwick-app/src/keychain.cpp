#include "keychain.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "text_rule.hpp"

namespace tarnwick::keychain {

namespace {

// How long a lookup may wait for the service (and an unlock prompt).
constexpr guint LOOKUP_LIMIT_SECONDS = 60;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = SCHEMA;
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

std::string read_failure(const std::string& reason) {
  return fmt::format(fmt::runtime(text_rule::spanish() ? "No se pudo leer la API key del Llavero: {}"
                                                       : "Could not read the API key from the Keychain: {}"),
                     reason);
}

// One asynchronous call on a private loop of this thread, so that a service
// that never answers (a prompt nobody sees, a dead bus) ends at the limit.
struct Call {
  GMainContext* context = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  GAsyncResult* result = nullptr;
  Call() { g_main_context_push_thread_default(context); }
  ~Call() {
    if (result) g_object_unref(result);
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  static void done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Call*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Iterates the loop until the call finished; cancels it at the limit.
  GAsyncResult* wait() {
    GSource* timer = g_timeout_source_new_seconds(LOOKUP_LIMIT_SECONDS);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timer, context);
    while (!result) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return result;
  }
};

std::expected<SecretValue*, std::string> lookup(const std::string& account) {
  Call call;
  secret_password_lookup(schema(), call.cancel, Call::done, &call, "service", SERVICE, "account", account.c_str(),
                         nullptr);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
  if (error) {
    std::string reason = error->message;
    g_error_free(error);
    if (value) secret_value_unref(value);
    return std::unexpected(reason);
  }
  return value;
}

// The lookup answers "nothing" for an item it could not unlock; tell that
// apart from a secret that was never stored.
bool stored_but_locked(const std::string& account) {
  Call call;
  GHashTable* attributes = secret_attributes_build(schema(), "service", SERVICE, "account", account.c_str(), nullptr);
  secret_service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, call.cancel, Call::done, &call);
  g_hash_table_unref(attributes);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, call.wait(), &error);
  g_clear_error(&error);
  // The unlocking lookup found nothing, yet the item is there: it stays
  // locked (the unlock prompt was refused or could not be shown).
  bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return found;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get(const std::string& account) {
  auto value = lookup(account);
  if (!value) return std::unexpected(read_failure(value.error()));
  if (!*value) {
    if (stored_but_locked(account))
      return std::unexpected(read_failure(std::string(text_rule::tr("the keyring is locked", "el llavero está bloqueado"))));
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(*value, &length);
  std::optional<std::string> secret;
  if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) secret = std::string(bytes, length);
  secret_value_unref(*value);
  if (!secret)
    return std::unexpected(std::string(text_rule::tr("The API key in the Keychain is not valid text",
                                                     "La API key del Llavero no es texto válido")));
  return secret;
}

}  // namespace tarnwick::keychain
