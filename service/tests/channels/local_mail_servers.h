/*
 * Runs a throwaway Dovecot and Postfix pair for the lifetime of one object. The constructor
 * creates a temporary tree and picks two loopback ports. It then writes both configurations and
 * starts both daemons in the foreground, their output going to files. It blocks until both ports
 * accept connections. The destructor stops the daemons and deletes the tree. deliver hands mail to
 * Postfix over SMTP through curl. messagesOf reads the Maildir files directly instead of going
 * through IMAP. The config writers read the chosen ports, so they must run after freePort.
 */
#pragma once
// A private Dovecot (IMAP) and Postfix (SMTP) on free loopback ports, configured in a temporary folder:
// Postfix delivers the listed addresses of example.test into Maildirs that Dovecot serves. Never the
// system's instances. Needs root (Postfix's daemons, Dovecot's mail user "mail").
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the daemons inherit this process's environment.
extern char** environ;

namespace qvo::test {

class LocalMailServers {
public:
    using Mailboxes = std::vector<std::pair<std::string, std::string>>; // local part, IMAP password

    // Lets a test skip before constructing anything, since the constructor needs root and both
    // binaries.
    static bool available() {
        return geteuid() == 0 && std::filesystem::exists("/usr/sbin/dovecot") && std::filesystem::exists("/usr/sbin/postfix");
    }

    explicit LocalMailServers(const Mailboxes& boxes) {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // name.
        char pattern[] = "/tmp/qvo-mail-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        namespace fs = std::filesystem;
        // Mode 0755, so daemons running as other users can traverse the tree.
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        for (const char* sub : {"run", "state", "mail", "home", "pf", "queue", "data"}) fs::create_directories(m_dir / sub);
        // Dovecot's userdb runs as mail, and Postfix writes its data directory as postfix. run
        // throws if either chown fails.
        run("chown mail:mail " + path("mail") + " " + path("home") + " && chown postfix " + path("data"));
        // Both ports must be known before the configs are written, since both embed them.
        m_imapPort = freePort();
        m_smtpPort = freePort();
        writeDovecot(boxes);
        writePostfix(boxes);
        // -F keeps the Dovecot master in the foreground, so this pid is the one stop can signal
        // and reap. start-fg does the same for Postfix.
        m_dovecotPid = spawn({"/usr/sbin/dovecot", "-F", "-c", path("dovecot.conf")}, path("dovecot.out"));
        m_postfixPid = spawn({"/usr/sbin/postfix", "-c", path("pf"), "start-fg"}, path("postfix.out"));
        // Only once both ports accept can tests deliver or poll.
        waitForPort(m_imapPort);
        waitForPort(m_smtpPort);
    }

    ~LocalMailServers() {
        // Asks Postfix to shut its own daemons down before the start-fg process is signalled.
        run("/usr/sbin/postfix -c " + path("pf") + " stop >/dev/null 2>&1");
        stop(m_postfixPid);
        stop(m_dovecotPid);
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing from the
        // destructor.
        std::filesystem::remove_all(m_dir, ec);
    }

    int imapPort() const { return m_imapPort; }
    int smtpPort() const { return m_smtpPort; }

    // Hands a raw message to Postfix over SMTP, as another mail server would.
    void deliver(const std::string& from, const std::string& to, const std::string& raw) const {
        // m_sent is mutable so this const method can still number its files. The first call writes
        // outgoing-1.eml, the next outgoing-2.eml.
        auto file = m_dir / ("outgoing-" + std::to_string(++m_sent) + ".eml");
        std::ofstream(file, std::ios::binary) << raw;
        // -T uploads the file as the message data. A non-zero curl exit makes run throw.
        run("curl -s --max-time 20 smtp://127.0.0.1:" + std::to_string(m_smtpPort) + " --mail-from '" + from +
            "' --mail-rcpt '" + to + "' -T " + file.string());
    }

    // The raw messages in a mailbox's Maildir, waiting up to `seconds` until there are `atLeast`.
    std::vector<std::string> messagesOf(const std::string& localPart, std::size_t atLeast = 1, int seconds = 20) const {
        // Returns whatever is present at the deadline, even if that is fewer than atLeast, so
        // callers assert on the size themselves.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<std::string> out;
        do {
            // Each pass re-reads everything, so clearing first keeps earlier reads from doubling
            // the count.
            out.clear();
            // New mail lands in "new", and an IMAP client can move it to "cur", so both are read.
            for (const char* sub : {"new", "cur"}) {
                auto dir = m_dir / "mail" / localPart / sub;
                // The Maildir appears only when the first message arrives for that box.
                if (!std::filesystem::exists(dir)) continue;
                for (const auto& e : std::filesystem::directory_iterator(dir)) {
                    std::ifstream in(e.path(), std::ios::binary);
                    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
            }
            if (out.size() >= atLeast) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < deadline);
        return out;
    }

private:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // The command goes through the shell. Any non-zero status throws with the command text.
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    static int freePort() {
        boost::asio::io_context io;
        // Binding port 0 lets the kernel pick a free port. The acceptor closes when this returns,
        // leaving the port for the daemon.
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }

    // Generous: on a loaded machine Dovecot and Postfix take many seconds to start.
    static void waitForPort(int port) {
        // 600 tries with 100 ms sleeps add up to about a minute, plus connect time.
        for (int i = 0; i < 600; ++i) {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("mail server did not start on port " + std::to_string(port));
    }

    // posix_spawn does not search PATH, so argv[0] must be an absolute path. The char pointers
    // stay valid because argv outlives the call.
    static int spawn(const std::vector<std::string>& argv, const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is opened on the output file, and 2 is then duplicated onto it, so both
        // streams land in one file.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }

    // A pid of 0 means the daemon never started. The daemon gets SIGTERM and up to 50 × 100 ms = 5
    // s to exit before SIGKILL and a blocking wait.
    static void stop(int pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    void writeDovecot(const Mailboxes& boxes) const {
        std::ofstream users(path("users"));
        // Each line reads "<local>@example.test:{PLAIN}<password>", which the passwd-file passdb
        // reads with scheme PLAIN.
        for (const auto& [local, password] : boxes) users << local << "@example.test:{PLAIN}" << password << "\n";
        std::ofstream conf(path("dovecot.conf"));
        // mail_location uses %n, the local part, which is the same per-box directory Postfix
        // writes under mail. instance_name carries the port so each object's instance has its own
        // name. imaps is given port 0. first_valid_uid 8 matches Postfix's static uid 8.
        conf << "protocols = imap\nlisten = 127.0.0.1\n"
             << "base_dir = " << path("run") << "\nstate_dir = " << path("state") << "\n"
             << "instance_name = qvo-test-" << m_imapPort << "\nlog_path = " << path("dovecot.log") << "\n"
             << "ssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain login\n"
             << "mail_location = maildir:" << path("mail") << "/%n\nfirst_valid_uid = 8\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << path("users") << "\n}\n"
             << "userdb {\n  driver = static\n  args = uid=mail gid=mail home=" << path("home") << "/%n\n}\n"
             << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << m_imapPort
             << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    }

    void writePostfix(const Mailboxes& boxes) const {
        std::string maps;
        for (const auto& [local, password] : boxes) maps += " " + local + "@example.test=" + local + "/,";
        if (!maps.empty()) maps.pop_back();
        std::ofstream main(path("pf/main.cf"));
        main << "compatibility_level = 3.6\nqueue_directory = " << path("queue") << "\ndata_directory = " << path("data")
             << "\ncommand_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\nmeta_directory = /etc/postfix\n"
             << "mail_owner = postfix\nsetgid_group = postdrop\nmyhostname = mail.example.test\nmydomain = example.test\n"
             << "mydestination =\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmynetworks = 127.0.0.0/8\n"
             << "smtpd_relay_restrictions = permit_mynetworks, reject\nvirtual_mailbox_domains = example.test\n"
             << "virtual_mailbox_base = " << path("mail") << "\nvirtual_mailbox_maps = inline:{" << maps << " }\n"
             << "virtual_uid_maps = static:8\nvirtual_gid_maps = static:8\nvirtual_minimum_uid = 8\n"
             << "maillog_file = /dev/stdout\nsmtputf8_enable = no\nalias_maps =\nalias_database =\n"
             << "local_recipient_maps =\nbiff = no\n";
        std::ofstream master(path("pf/master.cf"));
        // The only network listener is smtpd on the chosen loopback port. The lines after it are
        // Postfix's internal services.
        master << "127.0.0.1:" << m_smtpPort << " inet n - n - - smtpd\n";
        for (const char* line : {"pickup unix n - n 60 1 pickup", "cleanup unix n - n - 0 cleanup",
                                 "qmgr unix n - n 300 1 qmgr", "rewrite unix - - n - - trivial-rewrite",
                                 "bounce unix - - n - 0 bounce", "defer unix - - n - 0 bounce",
                                 "trace unix - - n - 0 bounce", "verify unix - - n - 1 verify",
                                 "flush unix n - n 1000? 0 flush", "proxymap unix - - n - - proxymap",
                                 "proxywrite unix - - n - 1 proxymap", "smtp unix - - n - - smtp",
                                 "relay unix - - n - - smtp", "showq unix n - n - - showq",
                                 "error unix - - n - - error", "retry unix - - n - - error",
                                 "discard unix - - n - - discard", "local unix - n n - - local",
                                 "virtual unix - n n - - virtual", "lmtp unix - - n - - lmtp",
                                 "anvil unix - - n - 1 anvil", "scache unix - - n - 1 scache",
                                 "postlog unix-dgram n - n - 1 postlogd"})
            master << line << "\n";
    }

    // Root of the temporary tree. Every config, Maildir and output file lives below it.
    std::filesystem::path m_dir;
    int m_imapPort = 0;
    int m_smtpPort = 0;
    // These stay 0 until a spawn succeeds, and stop ignores 0.
    int m_dovecotPid = 0;
    int m_postfixPid = 0;
    mutable int m_sent = 0;
};

} // namespace qvo::test
