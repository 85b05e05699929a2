#pragma once
// Tickets: SLA deadlines by priority and the overdue reminder run by the job runner.
#include "store/database.h"

#include <cstdint>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::crm {

// Hours from creation to the deadline: urgent 4, high 8, normal 24, low 72.
long long slaSeconds(const std::string& priority);

// Reminds the handler (else the tenant's administrators) once of every unresolved ticket past its
// deadline; answers how many tickets were reminded.
int remindOverdueTickets(Services& services, store::Connection& db, const std::string& now);

} // namespace qvo::crm
