#pragma once
// The program's copy of its keychain items: every account of a fixed list
// read once, on a worker thread (the Secret Service may block for a long
// while, and never on the frame thread), into a map guarded by a lock.
// Readers look an account up under the lock; an account without an entry
// has no value, a stored empty text is a value. Values never go to a log.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/worker.hpp>

namespace pemma {

class KeychainStore {
 public:
  /// Reads one account's secret (none: no item); runs on the loading thread.
  using Reader = std::function<std::optional<std::string>(const std::string& account)>;

  /// The 31 accounts the program keeps: the chat providers' keys, then
  /// "resend-api-key", "resend-from", the integrations' (n8n, Vercel,
  /// GitHub, Stripe, Cal.com, Notion), "elevenlabs-api-key", WhatsApp's and
  /// the portfolio exchanges'.
  static const std::vector<std::string>& accounts();

  static KeychainStore& shared();

  /// Loads every account through `reader` on a worker thread the store
  /// keeps ("pemma-keychain"), once; `done` runs on that thread when the
  /// cache is filled (not after `stopLoading`).
  void startLoading(Reader reader, std::function<void()> done = {});
  /// Loads on the calling thread (tests, a worker of the caller's).
  void load(const Reader& reader);
  /// The program's end: the load stops at its next account and its thread
  /// is joined, before what `done` reaches goes. The store's own end too.
  void stopLoading() { loader_.stop_and_join(); }

  std::optional<std::string> value(const std::string& account) const;
  /// A key saved in the settings: the cache follows at once.
  void setValue(const std::string& account, std::optional<std::string> value);
  bool loaded() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> cache_;
  bool loaded_ = false;
  bool started_ = false;
  platform::worker::WorkerGroup loader_;  ///< last: joined before the rest goes
};

}  // namespace pemma
