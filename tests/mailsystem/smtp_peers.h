// The SMTP peers of the delivery tests, each a child process of the test on a loopback
// port chosen at run time, killed and reaped when it goes:
//   SmtpServer      servers/smtp_server.py (aiosmtpd): STARTTLS or implicit TLS, AUTH,
//                   a SIZE limit; keeps every message and a log of the commands it saw
//   SmtpSink        Postfix's smtp-sink: 4xx and 5xx replies at any command, 421 at
//                   connect, a disconnect after the data
//   ScriptedServer  servers/scripted_smtp.py, for what the other two cannot show
// and MakeCertificates, a CA with server certificates made by the openssl command.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temporary_folder.h"

extern char** environ;

namespace mailsystem::test {

namespace fs = std::filesystem;

// The peers' scripts lie beside the test data.
inline fs::path ServerScript(const char* name) {
    return fs::path(MAILSYSTEM_TEST_DATA).parent_path() / "servers" / name;
}

// aiosmtpd is installed for the system's Python, not for whatever `python3` comes first.
inline constexpr const char* systemPython = "/usr/bin/python3";

// A program of the test, its standard output and error going to `output`.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& arguments, const fs::path& output) {
        int error = 0;
        pid_ = SpawnLogged(arguments, output, environ, error);
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start " << arguments.front() << ": " << strerror(error);
        }
    }
    ~PeerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitFor(std::chrono::seconds(3))) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // False once it has ended (it is then reaped).
    bool Running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }

private:
    bool WaitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!Running()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    pid_t pid_ = -1;
};

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline bool AcceptsConnections(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool accepted =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// A loopback port that was free a moment ago; the caller retries when it is gone.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Waits until `ready` holds, for at most ten seconds.
template <typename Ready>
bool WaitUntil(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class SmtpPeer {
public:
    virtual ~SmtpPeer() = default;
    std::uint16_t Port() const { return port_; }
    // What the peer logged of the dialogue so far.
    std::string Log() const { return ReadWhole(log_); }

protected:
    explicit SmtpPeer(fs::path log) : log_(std::move(log)) {}

    std::uint16_t port_ = 0;
    fs::path log_;
};

// A Python peer that writes its port to a file once it listens.
class PythonPeer : public SmtpPeer {
protected:
    PythonPeer(const fs::path& folder, const char* script, std::vector<std::string> options)
        : SmtpPeer(folder / "commands.log") {
        const fs::path portFile = folder / "port";
        std::vector<std::string> arguments{systemPython,  ServerScript(script).string(),
                                           "--port-file", portFile.string(),
                                           "--log",       log_.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        process_.emplace(arguments, folder / "output.log");
        const bool listening =
            WaitUntil([&] { return fs::exists(portFile) || !process_->Running(); }) &&
            fs::exists(portFile);
        if (!listening) {
            ADD_FAILURE() << script << " did not start:\n" << ReadWhole(folder / "output.log");
            return;
        }
        port_ = static_cast<std::uint16_t>(std::stoi(ReadWhole(portFile)));
    }

private:
    std::optional<PeerProcess> process_;
};

struct SmtpServerOptions {
    fs::path certificate; // with `key`: STARTTLS, or implicit TLS when `implicitTls`
    fs::path key;
    bool implicitTls = false;
    bool requireStarttls = false;
    std::string user; // with `password`: AUTH PLAIN, LOGIN and XOAUTH2
    std::string password;
    bool authWithoutTls = false;
    std::optional<std::uint64_t> sizeLimit;
    std::vector<std::string> rejectedRecipients; // 550 5.1.1 at RCPT
};

// A message as the server received it: its bytes and its envelope as JSON,
// {"mail_from": "...", "rcpt_tos": [...], "mail_options": [...]}.
struct ReceivedMessage {
    std::string bytes;
    std::string envelope;
};

class SmtpServer : public PythonPeer {
public:
    SmtpServer(const fs::path& folder, const SmtpServerOptions& options = {})
        : PythonPeer(folder, "smtp_server.py", Options(folder, options)), folder_(folder) {}

    // The messages received so far, in order.
    std::vector<ReceivedMessage> Received() const {
        std::vector<ReceivedMessage> messages;
        for (int n = 1; fs::exists(Received(n, ".eml")); ++n) {
            messages.push_back({ReadWhole(Received(n, ".eml")), ReadWhole(Received(n, ".json"))});
        }
        return messages;
    }

private:
    fs::path Received(int n, const char* extension) const {
        return folder_ / "received" / (std::to_string(n) + extension);
    }

    static std::vector<std::string> Options(const fs::path& folder,
                                            const SmtpServerOptions& options) {
        std::vector<std::string> words{"--folder", (folder / "received").string()};
        if (!options.certificate.empty()) {
            words.insert(words.end(),
                         {"--cert", options.certificate.string(), "--key", options.key.string()});
        }
        if (options.implicitTls) {
            words.push_back("--implicit-tls");
        }
        if (options.requireStarttls) {
            words.push_back("--require-starttls");
        }
        if (!options.user.empty()) {
            words.insert(words.end(), {"--user", options.user, "--password", options.password});
        }
        if (options.authWithoutTls) {
            words.push_back("--auth-without-tls");
        }
        if (options.sizeLimit) {
            words.insert(words.end(), {"--size-limit", std::to_string(*options.sizeLimit)});
        }
        for (const std::string& recipient : options.rejectedRecipients) {
            words.insert(words.end(), {"--reject-recipient", recipient});
        }
        return words;
    }

    fs::path folder_;
};

// Plays `script` (see servers/scripted_smtp.py) with each client.
class ScriptedServer : public PythonPeer {
public:
    ScriptedServer(const fs::path& folder, std::vector<std::string> script)
        : PythonPeer(folder, "scripted_smtp.py", std::move(script)) {}
};

// Postfix's smtp-sink with `options` (e.g. {"-f", "RCPT"}); its log is its verbose
// output, one line per command received.
class SmtpSink : public SmtpPeer {
public:
    SmtpSink(const fs::path& folder, const std::vector<std::string>& options)
        : SmtpPeer(folder / "sink.log") {
        // Another process may take the port between our look and smtp-sink's bind.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            Start(FreeLoopbackPort(), options);
        }
        if (port_ == 0) {
            ADD_FAILURE() << "smtp-sink did not start:\n" << Log();
        }
    }

private:
    void Start(std::uint16_t port, const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"/usr/sbin/smtp-sink", "-v"};
        if (geteuid() == 0) {
            arguments.insert(arguments.end(), {"-u", "nobody"}); // it refuses to run as root
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"inet:127.0.0.1:" + std::to_string(port), "16"});
        process_.emplace(arguments, log_);
        if (WaitUntil([&] { return AcceptsConnections(port) || !process_->Running(); }) &&
            process_->Running()) {
            port_ = port;
        } else {
            process_.reset();
        }
    }

    std::optional<PeerProcess> process_;
};

// A peer for a row of a table, started in the row's folder.
using PeerMaker = std::function<std::unique_ptr<SmtpPeer>(const fs::path&)>;

inline PeerMaker Sink(std::vector<std::string> options) {
    return
        [options](const fs::path& folder) { return std::make_unique<SmtpSink>(folder, options); };
}

inline PeerMaker Server(std::function<SmtpServerOptions()> options) {
    return [options](const fs::path& folder) {
        return std::make_unique<SmtpServer>(folder, options());
    };
}

inline PeerMaker Scripted(std::vector<std::string> script) {
    return [script](const fs::path& folder) {
        return std::make_unique<ScriptedServer>(folder, script);
    };
}

// Runs a command of the test to its end; its output goes to `output`.
inline int RunToEnd(const std::vector<std::string>& arguments, const fs::path& output) {
    int error = 0;
    const pid_t child = SpawnLogged(arguments, output, environ, error);
    if (child < 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Certificates {
    fs::path authority; // the CA that signed `server` and `wrongHost`
    fs::path server;    // for 127.0.0.1 and localhost
    fs::path serverKey;
    fs::path wrongHost; // for mail.example.com only
    fs::path wrongHostKey;
    fs::path selfSigned; // for 127.0.0.1 and localhost, signed by itself
    fs::path selfSignedKey;
};

// Makes the certificates in `folder` (P-256 keys, valid for two days).
inline Certificates MakeCertificates(const fs::path& folder) {
    const fs::path log = folder / "openssl.log";
    const auto run = [&](std::vector<std::string> arguments) {
        if (RunToEnd(arguments, log) != 0) {
            ADD_FAILURE() << "openssl failed:\n" << ReadWhole(log);
        }
    };
    const auto path = [&](const char* name) { return (folder / name).string(); };
    const std::vector<std::string> newKey{
        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
    const auto selfSigned = [&](const char* certificate, const char* key, const char* subject,
                                std::vector<std::string> extensions) {
        std::vector<std::string> arguments{"openssl",         "req",     "-x509",
                                           "-keyout",         path(key), "-out",
                                           path(certificate), "-subj",   subject};
        arguments.insert(arguments.end(), newKey.begin(), newKey.end());
        for (const std::string& extension : extensions) {
            arguments.insert(arguments.end(), {"-addext", extension});
        }
        run(arguments);
    };
    const auto signedByAuthority = [&](const char* name, const char* names) {
        const std::string request = path(name) + ".csr";
        const std::string extensions = path(name) + ".ext";
        std::ofstream(extensions) << "subjectAltName=" << names << "\n";
        std::vector<std::string> arguments{"openssl", "req",   "-keyout", path(name) + ".key",
                                           "-out",    request, "-subj",   "/CN=test server"};
        arguments.insert(arguments.end(), newKey.begin(), newKey.end() - 2);
        run(arguments);
        run({"openssl", "x509", "-req", "-in", request, "-CA", path("ca.pem"), "-CAkey",
             path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out",
             path(name) + ".pem"});
    };
    selfSigned("ca.pem", "ca.key", "/CN=Test CA",
               {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"});
    signedByAuthority("server", "IP:127.0.0.1,DNS:localhost");
    signedByAuthority("wrong-host", "DNS:mail.example.com");
    selfSigned("self-signed.pem", "self-signed.key", "/CN=127.0.0.1",
               {"subjectAltName=IP:127.0.0.1,DNS:localhost"});
    return {folder / "ca.pem",         folder / "server.pem",     folder / "server.key",
            folder / "wrong-host.pem", folder / "wrong-host.key", folder / "self-signed.pem",
            folder / "self-signed.key"};
}

// The certificates of a test program, made once the first test asks for them and removed
// when the program ends.
inline const Certificates& TestCertificates() {
    static const TemporaryFolder folder;
    static const Certificates made = MakeCertificates(folder.Path());
    return made;
}

} // namespace mailsystem::test
