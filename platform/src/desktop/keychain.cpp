#include <platform/desktop/keychain.hpp>

#include <fmt/format.h>

#include <platform/desktop/glib_libs.hpp>
#include <platform/lang.hpp>

namespace platform::desktop::keychain {

namespace {

// How long a call may wait for the service (and an unlock prompt).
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
  return fmt::format(fmt::runtime(platform::lang::spanish() ? "No se pudo leer la API key del Llavero: {}"
                                                       : "Could not read the API key from the Keychain: {}"),
                     reason);
}

// The bus's answers when no keyring serves the Secret Service name, or when
// there is no session bus to ask at all.
bool service_missing(const std::string& reason) {
  for (const char* sign : {"org.freedesktop.secrets", "ServiceUnknown", "Cannot autolaunch D-Bus",
                           "Could not connect", "DBUS_SESSION_BUS_ADDRESS"})
    if (reason.find(sign) != std::string::npos) return true;
  return false;
}

// A failed read in the user's words: a missing keyring is named as such,
// with what to start; any other refusal keeps the service's reason.
std::string lookup_failure(const std::string& reason) {
  if (service_missing(reason))
    return std::string(platform::lang::tr(
        "No keyring is running, so saved API keys cannot be read: start GNOME Keyring (gnome-keyring-daemon) or "
        "another Secret Service and open Settings again",
        "No hay ningún llavero en marcha, así que las API keys guardadas no se pueden leer: inicia GNOME Keyring "
        "(gnome-keyring-daemon) u otro Secret Service y vuelve a abrir Ajustes"));
  return read_failure(reason);
}

// One asynchronous call on a private loop of this thread, so that a service
// that never answers (a prompt nobody sees, a dead bus) ends at the limit.
struct Call {
  const glib_libs::Glib& g;
  GMainContext* context = g.main_context_new();
  GCancellable* cancel = g.cancellable_new();
  GAsyncResult* result = nullptr;
  explicit Call(const glib_libs::Glib& lib) : g(lib) { g.main_context_push_thread_default(context); }
  ~Call() {
    if (result) g.object_unref(result);
    g.object_unref(cancel);
    g.main_context_pop_thread_default(context);
    g.main_context_unref(context);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  static void done(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->result = static_cast<GAsyncResult*>(call->g.object_ref(result));
  }
  // Iterates the loop until the call finished; cancels it at the limit.
  GAsyncResult* wait() {
    GSource* timer = g.timeout_source_new_seconds(LOOKUP_LIMIT_SECONDS);
    g.source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          call->g.cancellable_cancel(call->cancel);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g.source_attach(timer, context);
    while (!result) g.main_context_iteration(context, TRUE);
    g.source_destroy(timer);
    g.source_unref(timer);
    return result;
  }
};

// The reason of a failed call, freed.
std::string reason_of(const glib_libs::Secret& s, GError* error) {
  std::string reason = error->message;
  s.g.error_free(error);
  return reason;
}

std::expected<SecretValue*, std::string> lookup(const glib_libs::Secret& s, const std::string& account,
                                               const char* service) {
  Call call(s.g);
  s.password_lookup(schema(), call.cancel, Call::done, &call, "service", service, "account", account.c_str(),
                    nullptr);
  GError* error = nullptr;
  SecretValue* value = s.password_lookup_binary_finish(call.wait(), &error);
  if (error) {
    if (value) s.value_unref(value);
    return std::unexpected(reason_of(s, error));
  }
  return value;
}

// The lookup answers "nothing" for an item it could not unlock; tell that
// apart from a secret that was never stored.
bool stored_but_locked(const glib_libs::Secret& s, const std::string& account, const char* service) {
  Call call(s.g);
  GHashTable* attributes = s.attributes_build(schema(), "service", service, "account", account.c_str(), nullptr);
  s.service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, call.cancel, Call::done, &call);
  s.g.hash_table_unref(attributes);
  GError* error = nullptr;
  GList* items = s.service_search_finish(nullptr, call.wait(), &error);
  s.g.clear_error(&error);
  // The unlocking lookup found nothing, yet the item is there: it stays
  // locked (the unlock prompt was refused or could not be shown).
  bool found = items != nullptr;
  s.g.list_free_full(items, s.g.object_unref);
  return found;
}

}  // namespace

std::expected<void, std::string> set(const std::string& account, const std::string& label, const std::string& secret,
                                     const char* service) {
  const auto& lib = glib_libs::secret();
  if (!lib) return std::unexpected(lib.error());
  const glib_libs::Secret& s = *lib;
  Call call(s.g);
  s.password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call.cancel, Call::done, &call,
                   "service", service, "account", account.c_str(), nullptr);
  GError* error = nullptr;
  s.password_store_finish(call.wait(), &error);
  if (error) return std::unexpected(reason_of(s, error));
  return {};
}

std::expected<void, std::string> remove(const std::string& account, const char* service) {
  const auto& lib = glib_libs::secret();
  if (!lib) return std::unexpected(lib.error());
  const glib_libs::Secret& s = *lib;
  Call call(s.g);
  s.password_clear(schema(), call.cancel, Call::done, &call, "service", service, "account", account.c_str(), nullptr);
  GError* error = nullptr;
  s.password_clear_finish(call.wait(), &error);
  if (error) return std::unexpected(reason_of(s, error));
  return {};
}

std::expected<std::optional<std::string>, std::string> get(const std::string& account, const char* service) {
  // The library loads at the first read; without it there is no service.
  const auto& lib = glib_libs::secret();
  if (!lib) return std::unexpected(read_failure(lib.error()));
  const glib_libs::Secret& s = *lib;
  auto value = lookup(s, account, service);
  if (!value) return std::unexpected(lookup_failure(value.error()));
  if (!*value) {
    if (stored_but_locked(s, account, service))
      return std::unexpected(read_failure(std::string(platform::lang::tr("the keyring is locked", "el llavero está bloqueado"))));
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = s.value_get(*value, &length);
  std::optional<std::string> secret;
  if (s.g.utf8_validate(bytes, static_cast<gssize>(length), nullptr)) secret = std::string(bytes, length);
  s.value_unref(*value);
  if (!secret)
    return std::unexpected(std::string(platform::lang::tr("The API key in the Keychain is not valid text",
                                                     "La API key del Llavero no es texto válido")));
  return secret;
}

}  // namespace platform::desktop::keychain
