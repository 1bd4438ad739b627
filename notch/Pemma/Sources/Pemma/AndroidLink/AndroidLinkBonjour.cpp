/*
 * Announces a network service through Avahi for as long as the announcement object lives. The
 * constructor prepares the TXT list, an event loop with its own thread, and the client; after that
 * Avahi's callbacks drive the work: a running daemon leads to publish, and a name collision leads
 * to a new name and another publish. The callbacks change name_, group_ and told_ on the loop's
 * thread, so the destructor stops that thread before it frees anything.
 */
#include "AndroidLinkBonjour.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

namespace pemma {
namespace {

class AvahiAnnouncement : public AndroidLinkAnnouncement {
 public:
  AvahiAnnouncement(std::string name, int port, const std::vector<std::pair<std::string, std::string>>& txt,
                    std::function<void(const std::string&)> log)
      : name_(std::move(name)), port_(port), log_(std::move(log)) {
    // Avahi prepends each pair, so the list is built from the back: adding b and then a yields a,
    // b, the caller's order.
    for (auto it = txt.rbegin(); it != txt.rend(); ++it)
      txt_ = avahi_string_list_add_pair(txt_, it->first.c_str(), it->second.c_str());
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      unavailable("no event loop");
      return;
    }
    int error = 0;
    // NO_FAIL lets the client be created without a daemon and wait for one. The callback can
    // already run inside this call, before client_ is assigned, so the handlers must use the
    // client they are handed.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiAnnouncement::onClient, this,
                               &error);
    if (!client_) {
      unavailable(avahi_strerror(error));
      return;
    }
    avahi_threaded_poll_start(poll_);
  }
  ~AvahiAnnouncement() override {
    // Stopping waits for the loop's thread, so no callback can run during the frees. The client
    // goes before the loop it is attached to. The checks cover a constructor that returned early.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // withdraws the service with its group
    if (poll_) avahi_threaded_poll_free(poll_);
    avahi_string_list_free(txt_);
  }

 private:
  static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiAnnouncement*>(self)->clientState(client, state);
  }
  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<AvahiAnnouncement*>(self)->groupState(group, state);
  }

  void clientState(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        publish(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // While the host name is unsettled the service is taken back but the group is kept. The
        // empty group lets publish fill it again at the next RUNNING.
        if (group_) avahi_entry_group_reset(group_);
        break;
      case AVAHI_CLIENT_CONNECTING:
        unavailable("the Avahi daemon is not running");
        break;
      case AVAHI_CLIENT_FAILURE:
        unavailable(avahi_strerror(avahi_client_errno(client)));
        break;
    }
  }

  void groupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // This collision is reported after the commit. Avahi derives the next name, for example
      // "Phone" to "Phone #2", in a string that must be released with avahi_free.
      char* other = avahi_alternative_service_name(name_.c_str());
      name_ = other;
      avahi_free(other);
      // Needed before publishing again, because publish returns at once for a group that still has
      // entries.
      avahi_entry_group_reset(group);
      publish(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      unavailable(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  void publish(AvahiClient* client) {
    if (!group_) group_ = avahi_entry_group_new(client, &AvahiAnnouncement::onGroup, this);
    if (!group_) return unavailable(avahi_strerror(avahi_client_errno(client)));
    // A group with entries is already published or on its way, so a repeated RUNNING adds nothing
    // twice.
    if (!avahi_entry_group_is_empty(group_)) return;
    const std::string type(AndroidLinkProtocol::SERVICE_TYPE);
    // Offered on all interfaces but over IPv4 only; the null domain and host leave both to the
    // daemon's defaults. The port is cut to 16 bits, so it must lie within 0 to 65535.
    int error = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                     name_.c_str(), type.c_str(), nullptr, nullptr,
                                                     static_cast<std::uint16_t>(port_), txt_);
    // Here the clash is with a service on this same host and shows up at once. The group is still
    // empty, so the repeated call passes the check above with the new name.
    if (error == AVAHI_ERR_COLLISION) {
      char* other = avahi_alternative_service_name(name_.c_str());
      name_ = other;
      avahi_free(other);
      return publish(client);
    }
    // Nothing is announced until the commit, which is skipped if adding the service failed.
    if (error >= 0) error = avahi_entry_group_commit(group_);
    if (error < 0) unavailable(avahi_strerror(error));
  }

  /// One line however often the daemon stays away.
  void unavailable(const std::string& reason) {
    // The flag is never reset, so a later failure with another reason stays silent too.
    if (told_) return;
    told_ = true;
    if (log_) log_("Bonjour announcement unavailable: " + reason);
  }

  std::string name_;
  int port_;
  std::function<void(const std::string&)> log_;
  AvahiStringList* txt_ = nullptr;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool told_ = false;
};

}  // namespace

// Each announcement gets its own copy of `log`, which may be called on Avahi's thread as well as
// on the thread that creates the announcement. Destroying the returned object ends the
// announcement.
AndroidLinkAnnounce androidLinkBonjour(std::function<void(const std::string&)> log) {
  return [log](const std::string& instance, int port, const std::vector<std::pair<std::string, std::string>>& txt) {
    return std::make_unique<AvahiAnnouncement>(instance, port, txt, log);
  };
}

}  // namespace pemma
