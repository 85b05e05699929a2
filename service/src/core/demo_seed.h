#pragma once
#include <string>

namespace qvo {
struct Services;
namespace store {
class Connection;
}
} // namespace qvo

namespace qvo::core {

// When the database holds no account yet, creates the demo tenants and accounts and then runs every
// registered domain seed, all in one transaction. Passwords come from config.seedPassword; when that
// is empty each account gets a random one. Returns a printable table of the generated passwords
// (empty when none were generated or nothing was seeded).
std::string seedDemoIfNew(Services& services, store::Connection& db);

} // namespace qvo::core
