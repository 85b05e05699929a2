#pragma once

#include <QString>

namespace qvo {

// Test trace: when QVO_TEST_TRACE=1, prints one line per observable host change (tray tooltip,
// window shown or hidden, events, opened addresses) to stdout so an end-to-end test can follow
// the real program. Silent otherwise. Never given secrets or page text beyond command arguments.
void trace(const QString &line);

} // namespace qvo
