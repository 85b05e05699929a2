// The service binary with few file descriptors: while they are used up the accept loop waits
// instead of spinning (one log line per episode, not one per try), and answers again afterwards.
#include "support/http_client.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace qvo::test {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

// Reads a whole file into a string. A file that cannot be opened gives an empty string, which the
// start-up poll relies on before the child has written anything.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The service in a child process limited to `maxFiles` descriptors; killed when the object goes.
class ChildService {
public:
    // The directory name carries the test process id, so test processes running side by side get
    // separate databases and output files.
    explicit ChildService(rlim_t maxFiles) : m_dir(fs::temp_directory_path() / ("qvo-fd-" + std::to_string(getpid()))) {
        fs::create_directories(m_dir);
        const std::string db = (m_dir / "s.db").string(), data = (m_dir / "data").string();
        const std::string out = (m_dir / "out").string(), err = (m_dir / "err").string();
        m_pid = fork();
        if (m_pid == 0) {
            // Soft and hard limits are both set to `maxFiles` before `execl`, so the service
            // starts under the limit and cannot raise it again.
            rlimit limit{maxFiles, maxFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
            // The child's stdout and stderr go to files: the parent reads the listening port from
            // `out` and the log from `err`.
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            // Listening on port 0 lets the system choose a free port; the service prints the one
            // it got, and the loop below reads it.
            execl(QVO_SERVICE_BINARY, QVO_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--db", db.c_str(), "--data",
                  data.c_str(), "--seed-demo", "--no-access-log", "--threads", "2", static_cast<char*>(nullptr));
            // Reached only when `execl` fails; `_exit` leaves the child without running the
            // parent's test code or destructors.
            _exit(127);
        }
        static const std::regex listening("listening on http://127.0.0.1:([0-9]+)");
        // Seeding the demo accounts hashes their passwords: on a loaded machine start-up takes many seconds.
        for (int i = 0; i < 3000 && m_port == 0 && alive(); ++i) {
            std::smatch m;
            const std::string text = readFile(out);
            if (std::regex_search(text, m, listening)) m_port = static_cast<std::uint16_t>(std::stoi(m[1]));
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ChildService() {
        // `m_pid` is -1 when `fork` failed, so there is nothing to signal or reap.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        // The `error_code` overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_dir, ec);
    }
    std::uint16_t port() const { return m_port; }
    std::string log() const { return readFile(m_dir / "err"); }
    // With `WNOHANG`, `waitpid` returns 0 only while the child is still running.
    bool alive() const { return waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    fs::path m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

// Overlapping matches count, because the search resumes one character after each hit: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(AcceptBackoff, RunningOutOfDescriptorsPausesAcceptsAndRecovers) {
    ChildService service(64);
    ASSERT_NE(service.port(), 0) << service.log();
    {
        net::io_context ioc;
        std::vector<net::ip::tcp::socket> held;
        // 120 held sockets is well above the child's 64 descriptors, so the service runs out while
        // they are open.
        for (int i = 0; i < 120; ++i) {
            held.emplace_back(ioc);
            held.back().connect({net::ip::make_address("127.0.0.1"), service.port()});
        }
        // For 1.5 s the service keeps meeting the exhausted limit. A loop retrying without a pause
        // would write many log lines in that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(service.alive());
    } // the held connections close
    // Gives the service time to see the closed connections and take new ones again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto r = HttpClient(service.port()).post("/api/chat/session", boost::json::object{{"company_id", 1}, {"client_id", "c-after"}});
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string log = service.log();
    EXPECT_LE(countOf(log, "accept failed"), 3u) << "one line per episode, not one per try";
    EXPECT_GE(countOf(log, "pausing new connections"), 1u);
}

} // namespace
} // namespace qvo::test
