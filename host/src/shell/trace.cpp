/*
 * Prints each trace as one flushed stdout line when QVO_TEST_TRACE is "1", read only on the first
 * call; newlines become spaces.
 */
#include "trace.h"

#include <QtGlobal>

#include <cstdio>

namespace qvo {

void trace(const QString &line) {
    static const bool enabled = qEnvironmentVariable("QVO_TEST_TRACE") == QLatin1String("1");
    if (!enabled)
        return;
    QString oneLine = line;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs(oneLine.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace qvo
