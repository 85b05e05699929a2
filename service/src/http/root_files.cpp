/*
 * Holds the single process-wide root-file handler behind a mutex; rootFile copies it under the
 * lock and calls the copy outside the lock, answering nothing when no handler is set.
 */
#include "http/root_files.h"

#include <mutex>

namespace qvo::http {

namespace {
std::mutex g_mutex;
RootFileHandler g_handler;
} // namespace

void setRootFileHandler(RootFileHandler handler) {
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

std::optional<Response> rootFile(Services& services, const std::string& name) {
    RootFileHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    return handler ? handler(services, name) : std::nullopt;
}

} // namespace qvo::http
