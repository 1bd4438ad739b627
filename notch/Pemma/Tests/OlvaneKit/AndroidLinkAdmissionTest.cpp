// Which phone connections the link admits: the total, the per-address and
// the strangers' limits, the shorter wait under load, remembered addresses,
// and places given back exactly once.

#include <OlvaneKit/AndroidLink/AndroidLinkAdmission.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pemma {
namespace {

using Tickets = std::vector<std::unique_ptr<AndroidLinkAdmission::Ticket>>;

std::string addr(int i) { return "192.168.1." + std::to_string(i); }

/// Authenticates one connection from each address, so they are known.
void makeKnown(AndroidLinkAdmission& admission, std::initializer_list<int> hosts) {
  // Each ticket goes out of scope at the end of its turn and gives its place back, so eight hosts
  // never hold more than one place. Only the memory of the address stays, with the last host as
  // the newest.
  for (int h : hosts) {
    auto t = admission.admit(addr(h));
    ASSERT_TRUE(t);
    t->authenticated();
  }
}

TEST(AndroidLinkAdmission, RefusesANinthConnectionEvenFromAKnownAddress) {
  AndroidLinkAdmission admission;
  makeKnown(admission, {1, 2, 3, 4, 5, 6, 7, 8});
  Tickets held;
  for (int h = 1; h <= 8; ++h) {
    held.push_back(admission.admit(addr(h)));
    ASSERT_TRUE(held.back()) << h;
    // Authenticating at once keeps the waiting limits out of the way, so only the total can refuse
    // the ninth.
    held.back()->authenticated();
  }
  EXPECT_EQ(admission.total(), 8);
  EXPECT_FALSE(admission.admit(addr(1)));
  // Destroying the ticket of address 8 takes the total from 8 to 7.
  held.pop_back();
  EXPECT_TRUE(admission.admit(addr(1))) << "a place given back is free again";
}

TEST(AndroidLinkAdmission, LimitsWaitingConnectionsPerAddress) {
  AndroidLinkAdmission admission;
  auto a = admission.admit(addr(1));
  auto b = admission.admit(addr(1));
  ASSERT_TRUE(a && b);
  // Two places and two strangers are in use here, below the limits of eight and four, so the
  // refusal can only come from the address.
  EXPECT_FALSE(admission.admit(addr(1))) << "a third waiting one from the same address";
  EXPECT_TRUE(admission.admit(addr(2)));
  // Authenticating lowers the waiting count of the address from 2 to 1, while the ticket keeps its
  // place in the total.
  a->authenticated();
  EXPECT_EQ(admission.unauthFrom(addr(1)), 1);
  auto c = admission.admit(addr(1));
  EXPECT_TRUE(c) << "admitted again once one authenticated";
}

TEST(AndroidLinkAdmission, LimitsStrangersButNotKnownAddresses) {
  AndroidLinkAdmission admission;
  makeKnown(admission, {9});
  Tickets strangers;
  // Four different addresses with one connection each stay under the limit of two per address.
  for (int h = 1; h <= 4; ++h) strangers.push_back(admission.admit(addr(h)));
  for (const auto& t : strangers) ASSERT_TRUE(t);
  EXPECT_EQ(admission.strangersUnauth(), 4);
  EXPECT_FALSE(admission.admit(addr(5))) << "a fifth stranger";
  auto known = admission.admit(addr(9));
  ASSERT_TRUE(known);
  EXPECT_FALSE(known->stranger());
}

TEST(AndroidLinkAdmission, ShortensTheWaitUnderLoad) {
  AndroidLinkAdmission admission;
  makeKnown(admission, {9});
  Tickets held;
  std::vector<double> waits;
  for (int h = 1; h <= 4; ++h) {
    held.push_back(admission.admit(addr(h)));
    // The wait is read right after admission: the first two strangers get 10, and from the third
    // on, with two already waiting, it is 3.
    waits.push_back(held.back()->wait());
  }
  EXPECT_EQ(waits, (std::vector<double>{10, 10, 3, 3}));
  held.push_back(admission.admit(addr(9)));
  EXPECT_EQ(held.back()->wait(), 3) << "a known address while strangers wait";

  // A second admission separates the other cause: six authenticated connections leave nobody
  // waiting, so only the total can shorten the seventh's wait.
  AndroidLinkAdmission busy;
  makeKnown(busy, {1, 2, 3, 4, 5, 6, 7});
  Tickets six;
  for (int h = 1; h <= 6; ++h) {
    six.push_back(busy.admit(addr(h)));
    six.back()->authenticated();
  }
  auto seventh = busy.admit(addr(7));
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->wait(), 3) << "six already admitted";
}

TEST(AndroidLinkAdmission, RemembersTheEightLatestAddresses) {
  AndroidLinkAdmission admission;
  makeKnown(admission, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(admission.known().front(), addr(8));
  // The ninth address pushes out 1, which leaves 9, 8, 7 and so on down to 2.
  makeKnown(admission, {9});
  const auto known = admission.known();
  ASSERT_EQ(known.size(), 8u);
  EXPECT_EQ(known.front(), addr(9));
  EXPECT_EQ(known.back(), addr(2));
  auto again = admission.admit(addr(1));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->stranger()) << "the oldest fell out";
  // Address 5 is already remembered, so it moves to the front instead of being added.
  makeKnown(admission, {5});
  EXPECT_EQ(admission.known().front(), addr(5));
  EXPECT_EQ(admission.known().size(), 8u) << "no address twice";
}

TEST(AndroidLinkAdmission, GivesPlacesBackOnce) {
  AndroidLinkAdmission admission;
  auto a = admission.admit(addr(1));
  auto b = admission.admit(addr(2));
  // The total goes from 2 to 1 at the first release; the second release and the late
  // authentication must change nothing.
  a->release();
  a->release();
  a->authenticated();
  EXPECT_EQ(admission.total(), 1);
  EXPECT_EQ(admission.strangersUnauth(), 1);
  EXPECT_EQ(admission.unauthFrom(addr(1)), 0);
  EXPECT_TRUE(admission.known().empty()) << "a released ticket authenticates nothing";
  b->authenticated();
  b->authenticated();
  EXPECT_EQ(admission.strangersUnauth(), 0);
  // Only b still holds a place. If destroying the released a gave one back too, the total would
  // end at -1.
  b.reset();
  a.reset();
  EXPECT_EQ(admission.total(), 0);
  EXPECT_EQ(admission.unauthFrom(addr(2)), 0);
}

}  // namespace
}  // namespace pemma
