#pragma once
// Every wait, poll and time-out of the stack, in one place.

#include <chrono>

namespace camvel::timing {

using std::chrono::milliseconds;

// Module start-up.
inline constexpr int kPresenceTries = 6;
inline constexpr milliseconds kPresenceRetry{2};
inline constexpr milliseconds kSettle{20};
inline constexpr milliseconds kResetPulse{1};
inline constexpr milliseconds kReadyPoll{2};
inline constexpr int kReadyPolls = 500;
inline constexpr milliseconds kCisRetryWait{20};
// A failed start-up is tried again after this.
inline constexpr milliseconds kStartRetry{1000};

// Link layer: status polls during negotiation and busy writes.
inline constexpr milliseconds kLinkPoll{2};
inline constexpr int kLinkPolls = 500;
inline constexpr int kBusyRetries = 500;

// Transport: an idle module is polled no faster than this; a connection that does not answer
// within the reply time-out is created again; a module silent this long is reset.
inline constexpr milliseconds kModulePoll{300};
inline constexpr milliseconds kReplyTimeout{2000};
inline constexpr milliseconds kSilenceReset{15000};

// Worker loops.
inline constexpr milliseconds kSupervisePeriod{100};
inline constexpr milliseconds kLayerPeriod{10};
inline constexpr milliseconds kApplicationPeriod{20};
inline constexpr int kStatusReportRounds = 200;
inline constexpr int kTimerReload = 100;

}  // namespace camvel::timing
