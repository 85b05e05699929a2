// The one place where domains are put together. Each domain adds one line here.
#include "registry.h"

#include "core/routes.h"
#include "admin/routes.h"
#include "analytics/routes.h"
#include "automation/routes.h"
#include "billing/routes.h"
#include "quickreplies/routes.h"
#include "app/routes.h"
#include "channels/routes.h"
#include "commerce/routes.h"
#include "conversation/domain.h"
#include "crm/routes.h"
#include "flows/routes.h"
#include "knowledge/routes.h"
#include "platform/routes.h"
#include "quality/routes.h"
#include "settings/routes.h"
#include "storage/routes.h"
#include "vector/routes.h"
#include "webhooks/routes.h"
#include "openapi/routes.h"
#include "providers/sms.h"
#include "voice/routes.h"

namespace qvo {

// Each domain registers exactly once, in the order listed. The flows call must stay after the
// conversation call, as its comment says. Moving the other calls changes only the order in which
// their routes reach the registry.
void registerDomains(Registry& registry) {
    core::registerRoutes(registry);
    admin::registerRoutes(registry);
    analytics::registerRoutes(registry);
    quickreplies::registerRoutes(registry);
    app::registerRoutes(registry);
    channels::registerRoutes(registry);
    commerce::registerRoutes(registry);
    conversation::registerRoutes(registry);
    crm::registerRoutes(registry);
    flows::registerRoutes(registry); // after conversation: adds its stage to the answer pipeline
    knowledge::registerRoutes(registry);
    platform::registerRoutes(registry);
    quality::registerRoutes(registry);
    automation::registerRoutes(registry);
    billing::registerRoutes(registry);
    settings::registerRoutes(registry);
    storage::registerRoutes(registry);
    vector::registerRoutes(registry);
    webhooks::registerRoutes(registry);
    openapi::registerRoutes(registry);
    // The SMS routes are added through their own function in the providers namespace rather than
    // through a registerRoutes of their own domain.
    providers::registerSmsRoutes(registry);
    voice::registerRoutes(registry);
}

} // namespace qvo
