#pragma once
// The running service: opens and migrates the database, seeds the demo data when asked, registers
// every domain, listens, and runs the IO threads. Tests run one in-process on port 0.
#include "config.h"
#include "services.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvo {

namespace http {
class Listener;
}

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Prepares the database and starts listening and the IO threads; returns at once.
    void start();
    // Stops accepting, stops the loop; safe from any thread (including a handler or a signal).
    void stop();
    // Blocks until the IO threads have ended (after stop()).
    void wait();

    std::uint16_t port() const { return m_port; }
    Services& services() { return *m_services; }
    // The table of generated demo passwords, when this start seeded a new database without
    // QVO_SEED_PASSWORD; empty otherwise.
    const std::string& seedReport() const { return m_seedReport; }

private:
    std::unique_ptr<Services> m_services; // outlives the io_context and every session
    boost::asio::io_context m_ioc;
    std::shared_ptr<http::Listener> m_listener;
    std::vector<std::thread> m_threads;
    std::mutex m_joinMutex;
    std::uint16_t m_port = 0;
    std::string m_seedReport;
};

} // namespace qvo
