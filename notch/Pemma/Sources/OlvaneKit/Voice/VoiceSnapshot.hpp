#pragma once
// What a spoken answer is made from: the state of one data topic, its texts
// already worded for speech (money, ages, dates, durations) in the answer's
// language. Only the asked topic's fields carry data.

#include <optional>
#include <string>
#include <vector>

namespace pemma {

struct VoiceSnapshot {
  struct Payment {
    std::string amount;
    std::optional<std::string> description;
    std::string ago;
    bool succeeded = false;
  };
  struct Stripe {
    std::string balance;
    std::optional<std::string> today;  ///< none when today's figures were not available
    int todayCount = 0;
    std::vector<Payment> last;  ///< latest first
  };
  struct PR {
    std::string title, repo;
    std::string ci;  ///< "failure" marks failing checks
    std::string review;
  };
  struct GitHub {
    std::optional<int> stars, repos;
    std::vector<PR> myPRs;
    int toReview = 0;
    std::vector<std::string> failingRepos;
  };
  struct Deploy {
    std::string project;
    std::string state;  ///< as Vercel names it: "READY", "ERROR", "CANCELED", …
    std::string ago;
    std::optional<std::string> commit;
  };
  struct Email {
    std::string to, subject, state;
  };
  struct Run {
    std::string workflow;
    bool ok = false;
    std::string ago;
  };
  struct Page {
    std::string title, ago;
  };
  struct Booking {
    std::string title, when;
    std::optional<std::string> with;
  };
  struct Session {
    std::string name;
    std::string state;  ///< a pill state's name ("working", "idle", …)
    std::optional<std::string> detail;
  };
  struct Plan {
    std::optional<int> fiveHourPct, sevenDayPct;
    std::optional<std::string> resetsIn;
  };
  struct Track {
    std::string title;
    std::optional<std::string> artist;
  };
  struct Weather {
    std::string city;
    std::optional<int> nowTemp;  ///< none for tomorrow
    int code = 0;                ///< WMO weather code
    int min = 0, max = 0;
    std::optional<int> rainChance;
    std::optional<int> wind;  ///< km/h, never spoken
  };

  bool configured = true;
  std::optional<Stripe> stripe;
  std::optional<GitHub> github;
  std::vector<Deploy> deploys;  ///< latest first
  std::optional<int> emailsTotal;
  std::vector<Email> emails;  ///< latest first
  std::vector<Run> runs;      ///< latest first
  std::vector<Page> pages;    ///< most recently edited first
  std::vector<Booking> bookings;  ///< earliest first
  std::vector<Session> sessions;
  std::optional<std::string> approvalPending;
  std::optional<Plan> plan;
  std::optional<Track> nowPlaying;
  std::optional<std::string> mainPill;
  std::vector<std::string> activePills;
  std::optional<Weather> weather;
  bool weatherOff = false;
  bool weatherNoCity = false;
};

}  // namespace pemma
