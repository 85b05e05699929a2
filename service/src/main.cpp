// quelvo-service: the reference service. Prints "listening on http://HOST:PORT" once ready.
#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    qvo::Config config;
    qvo::applyEnvironment(config);
    try {
        if (!qvo::parseCommandLine(argc, argv, config))
            return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << qvo::usage();
        return 2;
    }
    if (const char* seed = std::getenv("QVO_SEED_PASSWORD"))
        config.seedPassword = seed;

    try {
        qvo::Server server(config);
        server.start();
        if (!server.seedReport().empty())
            std::cout << server.seedReport();
        std::cout << "listening on http://" << config.host << ':' << server.port() << std::endl;

        // Signals are caught on a loop of their own so a stop never waits for a busy IO thread.
        boost::asio::io_context signals;
        boost::asio::signal_set set(signals, SIGINT, SIGTERM);
        set.async_wait([&](const boost::system::error_code&, int) { server.stop(); });
        signals.run();
        server.wait();
    } catch (const std::exception& e) {
        std::cerr << "quelvo-service: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
