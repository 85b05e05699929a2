#pragma once
// The workbench's service dialogs on the agent side: the agent's skills (queue matching), the queue's
// figures, the service level with its alert, and the team's state (administrators only).
#include "registry.h"

namespace qvo::conversation {

void registerBoardRoutes(Registry& registry);

} // namespace qvo::conversation
