/*
 * Grants or refuses a place to a connection under one mutex and hands out a ticket that holds the
 * place until it is released. The counters sit in a block shared by the admission and its tickets,
 * so a ticket can outlive the admission that issued it. A ticket starts as waiting, may become
 * authenticated and ends released, and each change is settled on the ticket's own flags before the
 * shared counters are touched.
 */
#include "AndroidLinkAdmission.hpp"

#include <algorithm>
#include <map>

namespace pemma {

struct AndroidLinkAdmission::Counts {
  mutable std::mutex lock;
  int total = 0;
  int strangersUnauth = 0;
  std::map<std::string, int> unauth;
  std::vector<std::string> known;

  /// Lock held.
  void releaseUnauth(const std::string& address, bool stranger) {
    // The entry goes when its count reaches zero, so the map holds just the addresses that still
    // have a connection waiting.
    if (auto it = unauth.find(address); it != unauth.end() && --it->second <= 0) unauth.erase(it);
    if (stranger) --strangersUnauth;
  }
};

AndroidLinkAdmission::AndroidLinkAdmission() : counts_(std::make_shared<Counts>()) {}

AndroidLinkAdmission::Ticket::Ticket(std::shared_ptr<Counts> counts, std::string address, bool stranger, double wait)
    : counts_(std::move(counts)), address_(std::move(address)), stranger_(stranger), wait_(wait) {}

AndroidLinkAdmission::Ticket::~Ticket() { release(); }

std::unique_ptr<AndroidLinkAdmission::Ticket> AndroidLinkAdmission::admit(const std::string& address) {
  std::lock_guard guard(counts_->lock);
  Counts& c = *counts_;
  if (c.total >= MAX_TOTAL) return nullptr;
  const auto waiting = c.unauth.find(address);
  if (waiting != c.unauth.end() && waiting->second >= MAX_UNAUTH_PER_ADDRESS) return nullptr;
  const bool stranger = std::find(c.known.begin(), c.known.end(), address) == c.known.end();
  if (stranger && c.strangersUnauth >= MAX_STRANGERS_UNAUTH) return nullptr;
  // Judged before this connection is counted: with 6 places taken, the seventh connection gets 3
  // seconds instead of 10, and so does one that arrives while 2 strangers are waiting.
  const double wait = c.total >= 6 || c.strangersUnauth >= 2 ? BUSY_WAIT_SECONDS : WAIT_SECONDS;
  ++c.total;
  ++c.unauth[address];
  if (stranger) ++c.strangersUnauth;
  return std::unique_ptr<Ticket>(new Ticket(counts_, address, stranger, wait));
}

void AndroidLinkAdmission::Ticket::authenticated() {
  {
    std::lock_guard guard(lock_);
    if (!unauthenticated_ || released_) return;
    unauthenticated_ = false;
  }
  std::lock_guard guard(counts_->lock);
  Counts& c = *counts_;
  c.releaseUnauth(address_, stranger_);
  // Erasing first moves a returning address to the front without a duplicate; a ninth address then
  // pushes out the last one.
  std::erase(c.known, address_);
  c.known.insert(c.known.begin(), address_);
  if (c.known.size() > KNOWN_ADDRESSES) c.known.resize(KNOWN_ADDRESSES);
}

void AndroidLinkAdmission::Ticket::release() {
  bool wasUnauthenticated;
  {
    std::lock_guard guard(lock_);
    if (released_) return;
    released_ = true;
    // Read in the same locked step as the release, so the waiting count is given back either here
    // or in `authenticated`, never in both.
    wasUnauthenticated = unauthenticated_;
  }
  std::lock_guard guard(counts_->lock);
  --counts_->total;
  if (wasUnauthenticated) counts_->releaseUnauth(address_, stranger_);
}

int AndroidLinkAdmission::total() const {
  std::lock_guard guard(counts_->lock);
  return counts_->total;
}
int AndroidLinkAdmission::strangersUnauth() const {
  std::lock_guard guard(counts_->lock);
  return counts_->strangersUnauth;
}
int AndroidLinkAdmission::unauthFrom(const std::string& address) const {
  std::lock_guard guard(counts_->lock);
  const auto it = counts_->unauth.find(address);
  return it == counts_->unauth.end() ? 0 : it->second;
}
std::vector<std::string> AndroidLinkAdmission::known() const {
  std::lock_guard guard(counts_->lock);
  return counts_->known;
}

}  // namespace pemma
