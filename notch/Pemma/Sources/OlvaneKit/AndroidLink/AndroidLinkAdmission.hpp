#pragma once
// Which phone connections the link takes in: at most 8 at once, at most 2
// not yet authenticated from one address and 4 from strangers in all, and
// less time to authenticate when it is busy. Addresses that authenticated
// are remembered (8, most recent first) and are never refused as strangers.
// Thread-safe; a ticket's lock and the admission's are never held together.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

class AndroidLinkAdmission {
  struct Counts;

 public:
  static constexpr int MAX_TOTAL = 8;
  static constexpr int MAX_UNAUTH_PER_ADDRESS = 2;
  static constexpr int MAX_STRANGERS_UNAUTH = 4;
  static constexpr std::size_t KNOWN_ADDRESSES = 8;
  static constexpr double WAIT_SECONDS = 10;
  static constexpr double BUSY_WAIT_SECONDS = 3;

  /// One admitted connection's place. Giving it back (`release`, or the
  /// ticket's end) happens once however often it is asked for.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    const std::string& address() const { return address_; }
    bool stranger() const { return stranger_; }
    /// Seconds the phone has to authenticate.
    double wait() const { return wait_; }
    /// The phone authenticated: its address is remembered and it no longer
    /// counts as waiting. Once per ticket; nothing after `release`.
    void authenticated();
    void release();

   private:
    friend class AndroidLinkAdmission;
    Ticket(std::shared_ptr<Counts> counts, std::string address, bool stranger, double wait);
    std::shared_ptr<Counts> counts_;
    std::string address_;
    bool stranger_;
    double wait_;
    std::mutex lock_;
    bool unauthenticated_ = true;
    bool released_ = false;
  };

  AndroidLinkAdmission();
  /// A ticket for a connection from `address`, or nothing when it is refused.
  std::unique_ptr<Ticket> admit(const std::string& address);

  // What the admission holds now.
  int total() const;
  int strangersUnauth() const;
  int unauthFrom(const std::string& address) const;
  std::vector<std::string> known() const;

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace pemma
