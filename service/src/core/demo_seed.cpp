/*
 * Fills an empty database with two demo tenants, six accounts across tenant ids 0 to 2 and the
 * registered domain seeds, then reports any generated passwords.
 */
#include "core/demo_seed.h"

#include "auth/auth.h"
#include "services.h"

#include <sstream>

namespace qvo::core {

namespace {
struct DemoAccount {
    std::int64_t tenantId;
    const char* username;
    const char* nickname;
    const char* role;
};

constexpr DemoAccount kAccounts[] = {
    {0, "root", "超级管理员", "superadmin"},
    {1, "admin", "管理员", "admin"},
    {1, "agent1", "坐席一", "agent"},
    {1, "agent2", "坐席二", "agent"},
    {2, "admin2", "第二企业管理员", "admin"},
    {2, "agent3", "坐席三", "agent"},
};
} // namespace

std::string seedDemoIfNew(Services& services, store::Connection& db) {
    // Any existing user means the database is already set up, so nothing is seeded, not even the
    // domain seeds.
    if (db.scalarInt("SELECT COUNT(*) FROM users").value_or(0) > 0)
        return {};
    const auto& config = services.config;
    std::ostringstream table;
    bool generated = config.seedPassword.empty();

    db.transaction([&] {
        DemoData demo;
        db.exec("INSERT INTO tenants(id, name, status) VALUES (1, '演示企业', 'enabled')");
        db.exec("INSERT INTO tenants(id, name, status) VALUES (2, '第二企业', 'enabled')");
        demo.tenantId = 1;
        demo.secondTenantId = 2;
        for (const auto& a : kAccounts) {
            std::string password = generated ? auth::randomPassword() : config.seedPassword;
            db.exec("INSERT INTO users(tenant_id, username, nickname, role, password_hash) VALUES (?, ?, ?, ?, ?)",
                    a.tenantId, a.username, a.nickname, a.role, auth::hashPassword(password, config.passwordCost));
            // Ids are kept by user name in the DemoData handed to each domain seed, so seeds can
            // attach their rows to these accounts.
            demo.userIds[a.username] = db.lastInsertId();
            // The user name and role are padded to 10 and 12 characters to line up under the
            // header returned below; for example, "agent1" gets four spaces.
            if (generated)
                table << "  " << a.tenantId << "  " << a.username << std::string(10 - std::string(a.username).size(), ' ')
                      << a.role << std::string(12 - std::string(a.role).size(), ' ') << password << '\n';
        }
        for (const auto& seed : services.registry.seeds)
            seed.run(db, demo);
    });

    if (!generated)
        return {};
    return "Demo accounts created (passwords shown only this once; set QVO_SEED_PASSWORD to choose one):\n"
           "  tenant  user    role        password\n" +
           table.str();
}

} // namespace qvo::core
