#pragma once
// The idle-close scan: queued conversations whose visitor wrote nothing for the tenant's minutes
// (`waiting_idle_close_minutes`, 60 when empty or 0; never when `waiting_idle_close_enabled` is off),
// and accepted ones without any message for three hours, are closed. Run by the job runner every
// minute, so a conversation closes at most a minute or so after its time.
#include "jobs/schedule.h"

#include <cstdint>

namespace qvo {
struct Services;
}

namespace qvo::conversation {

inline constexpr int kDefaultQueuedIdleMinutes = 60;
inline constexpr int kActiveIdleMinutes = 180;

// Closes what is due at `now`; answers how many were closed.
int closeIdleConversations(Services& services, jobs::TimePoint now);

} // namespace qvo::conversation
