// The SMTP transport against real peers on loopback ports: aiosmtpd for TLS,
// authentication and size limits, Postfix's smtp-sink for replies and disconnects at each
// step, a scripted peer for a server that never greets. Each row of the fault table names
// the fault, checks the outcome and reply, whether the data went out, and what the peer
// saw and must not have seen.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/mail_error.h"
#include "delivery/delivery.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "temporary_folder.h"

namespace mailsystem {
namespace {

using test::Certificates;
using test::PeerMaker;
using test::Scripted;
using test::ScriptedServer;
using test::Server;
using test::Sink;
using test::SmtpPeer;
using test::SmtpServer;
using test::SmtpServerOptions;
using test::SmtpSink;
using test::TestCertificates;

// The account the aiosmtpd servers below accept, set on them through TlsServer and the rows' own
// options; every fault row also checks that the password never comes back in a delivery reply.
const std::string user = "bob";
const std::string password = "s3cret-Pa55";

// Header lines, a line that is only a dot and lines that start with one: the server must
// get every byte back as it was, CRLF included.
const std::string message = "From: Ann <ann@example.com>\r\n"
                            "To: bob@example.com, carol@example.com\r\n"
                            "Subject: Test\r\n"
                            "\r\n"
                            "Hello\r\n"
                            ".\r\n"
                            ".leading dot\r\n"
                            "..two dots\r\n"
                            "last line\r\n";

// Two recipients, so a peer can accept bob and still refuse carol; each delivery in this file uses
// this envelope, and the log checks look for its addresses in MAIL FROM and RCPT TO.
const Envelope envelope{"ann@example.com", {"bob@example.com", "carol@example.com"}};

// Binary mode keeps the CRLF line ends exactly as written, which the byte-for-byte comparison with
// what the server received depends on; a second call in the same folder overwrites the file.
std::filesystem::path WriteMessage(const TemporaryFolder& folder) {
    const std::filesystem::path file = folder / "message.eml";
    std::ofstream(file, std::ios::binary) << message;
    return file;
}

Profile LoopbackProfile(std::uint16_t port) {
    Profile profile;
    profile.name = "test";
    profile.sender = {"Ann", "ann@example.com"};
    profile.transport = {TransportKind::Smtp, "127.0.0.1", port, {}};
    profile.tls = TlsPolicy::None;
    profile.connectTimeout = 5;
    profile.replyTimeout = 5;
    return profile;
}

// The password comes from a shell command that prints it, with the secret inside single quotes;
// the secrets passed here, the real one and "wrong", hold no quote that would end that quoting.
void WithPassword(Profile& profile, const std::string& secret) {
    profile.user = user;
    profile.credentials = CredentialSource::Command;
    profile.passwordCommand = "printf '%s\\n' '" + secret + "'";
}

// TLS becomes mandatory and the server certificate is checked against the test authority, so the
// wrong-host and self-signed rows fail at STARTTLS.
void WithStartTls(Profile& profile) {
    profile.tls = TlsPolicy::Required;
    profile.caFile = TestCertificates().authority;
}

// A server that insists on STARTTLS before the rest of the dialogue and accepts only the user and
// password above; the certificate and key choose whether the client's check passes.
SmtpServerOptions TlsServer(const std::filesystem::path& certificate,
                            const std::filesystem::path& key) {
    SmtpServerOptions options;
    options.certificate = certificate;
    options.key = key;
    options.requireStarttls = true;
    options.user = user;
    options.password = password;
    return options;
}

// The certificate pair that the deliveries expected to succeed in this file are run against.
SmtpServerOptions GoodTlsServer() {
    return TlsServer(TestCertificates().server, TestCertificates().serverKey);
}

// The delivery result plus how many times the transport reported that the message data went out;
// rows expect 1 when it did and 0 when the dialogue stopped before it.
struct Attempt {
    DeliveryResult result;
    int dataSentCalls = 0;
};

// Each call makes its own transport and drops it on return, so each attempt here is one
// connection; the callback counts into `attempt`, which is returned only after Deliver has
// finished.
Attempt DeliverOnce(const Profile& profile, const std::filesystem::path& file,
                    const DeliveryOptions& options = {}) {
    const std::unique_ptr<MailTransport> transport = MakeTransport(profile, options);
    Attempt attempt;
    attempt.result = transport->Deliver(envelope, file, [&] { ++attempt.dataSentCalls; });
    return attempt;
}

// Counts occurrences that do not overlap, resuming the search after the end of each match:
// Count("aaaa", "aa") finds at 0, then at 2, and gives 2.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// One fault case; rows are written positionally in the order of these fields.
struct FaultRow {
    std::string name;
    PeerMaker peer; // empty: nothing listens on the port
    std::function<void(Profile&)> adjust;
    // Temporary, Permanent, Unknown or Delivered, as the transport must classify the attempt.
    Outcome outcome;
    std::string reply; // the reply holds this
    // Whether the transport reported the data as sent, so a caller knows a retry may repeat a
    // delivery.
    bool dataSent;
    std::vector<std::string> seen;   // the peer's log holds each
    std::vector<std::string> unseen; // and none of these
};

class FaultTable : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultTable, OutcomeReplyAndWhatThePeerSaw) {
    const FaultRow& row = GetParam();
    const TemporaryFolder folder;
    // With no maker there is no peer, and the profile gets a free loopback port instead, so the
    // connection is refused.
    const std::unique_ptr<SmtpPeer> peer = row.peer ? row.peer(folder.Path()) : nullptr;
    Profile profile = LoopbackProfile(peer ? peer->Port() : test::FreeLoopbackPort());
    if (row.adjust) {
        row.adjust(profile);
    }

    // The message file lives in the same folder as the peer's files and is removed with it when
    // the test ends.
    const Attempt attempt = DeliverOnce(profile, WriteMessage(folder));

    EXPECT_EQ(attempt.result.outcome, row.outcome) << attempt.result.reply;
    // A substring match, so a row names only the part of the reply that matters, such as "421" or
    // "timeout".
    EXPECT_NE(attempt.result.reply.find(row.reply), std::string::npos)
        << "reply: " << attempt.result.reply;
    EXPECT_EQ(attempt.dataSentCalls, row.dataSent ? 1 : 0);
    // Holds for every row, failures included: a reply passed back to the caller must not leak the
    // secret.
    EXPECT_EQ(attempt.result.reply.find(password), std::string::npos);
    // Without a peer the log is empty, so a row without a peer can only have empty seen and unseen
    // lists.
    const std::string log = peer ? peer->Log() : std::string();
    for (const std::string& text : row.seen) {
        EXPECT_NE(log.find(text), std::string::npos) << "not seen: " << text << "\n" << log;
    }
    for (const std::string& text : row.unseen) {
        EXPECT_EQ(log.find(text), std::string::npos) << "seen: " << text << "\n" << log;
    }
}

// Fits the signature of FaultRow::adjust, so rows pass it directly.
void StartTlsWithPassword(Profile& profile) {
    WithStartTls(profile);
    WithPassword(profile, password);
}

// Each row gets its own instance of the test above, named with RowName().
INSTANTIATE_TEST_SUITE_P(
    SmtpTransport, FaultTable,
    testing::Values(
        FaultRow{
            "connection-refused", {}, {}, Outcome::Temporary, "Connection refused", false, {}, {}},
        FaultRow{"greeting-421",
                 Sink({"-Q", "CONNECT"}),
                 {},
                 Outcome::Temporary,
                 "421",
                 false,
                 {},
                 {"EHLO"}},
        FaultRow{"no-greeting",
                 Scripted({"hang"}),
                 [](Profile& profile) { profile.replyTimeout = 1; },
                 Outcome::Temporary,
                 "timeout",
                 false,
                 {"CONNECT"},
                 {}},
        FaultRow{"starttls-not-offered",
                 Server([] {
                     // No certificate, so the server cannot offer STARTTLS, while authWithoutTls
                     // still offers AUTH; the client requires TLS and must stop after EHLO without
                     // sending AUTH or MAIL.
                     SmtpServerOptions options;
                     options.user = user;
                     options.password = password;
                     options.authWithoutTls = true;
                     return options;
                 }),
                 StartTlsWithPassword,
                 Outcome::Temporary,
                 "STARTTLS",
                 false,
                 {"EHLO"},
                 {"AUTH", "MAIL"}},
        FaultRow{"wrong-host-certificate",
                 Server([] {
                     // The handshake is reached, since STARTTLS is in the log, but the certificate
                     // check fails there, so the password is never sent on that connection.
                     return TlsServer(TestCertificates().wrongHost,
                                      TestCertificates().wrongHostKey);
                 }),
                 StartTlsWithPassword,
                 Outcome::Temporary,
                 "certificate",
                 false,
                 {"STARTTLS"},
                 {"AUTH", "MAIL"}},
        FaultRow{"self-signed-certificate",
                 Server([] {
                     // Same as the wrong-host row, with a certificate the test authority did not
                     // issue.
                     return TlsServer(TestCertificates().selfSigned,
                                      TestCertificates().selfSignedKey);
                 }),
                 StartTlsWithPassword,
                 Outcome::Temporary,
                 "certificate",
                 false,
                 {"STARTTLS"},
                 {"AUTH", "MAIL"}},
        FaultRow{"authentication-refused",
                 Server(GoodTlsServer),
                 [](Profile& profile) {
                     // TLS succeeds and the wrong password draws 535; the transport classes that
                     // as Temporary and never reaches MAIL.
                     WithStartTls(profile);
                     WithPassword(profile, "wrong");
                 },
                 Outcome::Temporary,
                 "535",
                 false,
                 {"STARTTLS", "AUTH"},
                 {"MAIL"}},
        FaultRow{"temporary-at-mail",
                 Sink({"-r", "MAIL"}),
                 {},
                 Outcome::Temporary,
                 "450 4.3.0",
                 false,
                 {"MAIL FROM:<ann@example.com>"},
                 {"RCPT", "DATA"}},
        FaultRow{"permanent-at-mail",
                 Sink({"-f", "MAIL"}),
                 {},
                 Outcome::Permanent,
                 "500 5.3.0",
                 false,
                 {"MAIL FROM:<ann@example.com>"},
                 {"RCPT", "DATA"}},
        FaultRow{"temporary-at-rcpt",
                 Sink({"-r", "RCPT"}),
                 {},
                 Outcome::Temporary,
                 "450 4.3.0",
                 false,
                 {"RCPT TO:<bob@example.com>"},
                 {"DATA"}},
        FaultRow{"permanent-at-rcpt",
                 Sink({"-f", "RCPT", "-B", "550 5.1.1 <bob@example.com>: Recipient unknown"}),
                 {},
                 Outcome::Permanent,
                 "550 5.1.1 <bob@example.com>: Recipient unknown",
                 false,
                 {"RCPT TO:<bob@example.com>"},
                 {"DATA"}},
        FaultRow{"credentials-the-server-cannot-take",
                 Sink({"-a", "-f", "RCPT"}),
                 [](Profile& profile) { WithPassword(profile, password); },
                 Outcome::Temporary,
                 "offered no authentication",
                 false,
                 {"RCPT TO:<bob@example.com>"},
                 {"AUTH", "DATA"}},
        FaultRow{"one-recipient-of-two-refused",
                 Server([] {
                     // bob is accepted and carol refused, so both RCPT commands appear, yet one
                     // refused recipient makes the whole delivery Permanent and DATA is never
                     // sent.
                     SmtpServerOptions options;
                     options.rejectedRecipients = {"carol@example.com"};
                     return options;
                 }),
                 {},
                 Outcome::Permanent,
                 "550 5.1.1 <carol@example.com>: Recipient unknown",
                 false,
                 {"RCPT TO:<bob@example.com>", "RCPT TO:<carol@example.com>"},
                 {"DATA"}},
        FaultRow{"temporary-at-end-of-data",
                 Sink({"-r", "."}),
                 {},
                 Outcome::Temporary,
                 "450 4.3.0",
                 true,
                 {"DATA"},
                 {}},
        FaultRow{"permanent-at-end-of-data",
                 Sink({"-f", "."}),
                 {},
                 Outcome::Permanent,
                 "500 5.3.0",
                 true,
                 {"DATA"},
                 {}},
        FaultRow{"dropped-after-data",
                 Sink({"-q", "."}),
                 {},
                 Outcome::Unknown,
                 "may have been delivered",
                 true,
                 {"DATA"},
                 {}},
        FaultRow{"over-size-limit",
                 Server([] {
                     // 64 bytes is less than the message, whose byte count the client announces as
                     // SIZE= on MAIL FROM, so the server refuses with 552 before any RCPT.
                     SmtpServerOptions options;
                     options.sizeLimit = 64;
                     return options;
                 }),
                 {},
                 Outcome::Permanent,
                 "552",
                 false,
                 {"MAIL FROM:<ann@example.com> SIZE=" + std::to_string(message.size())},
                 {"RCPT", "DATA"}},
        FaultRow{"implicit-tls",
                 Server([] {
                     // TLS starts at connect, with no STARTTLS step, so the row also checks that
                     // the client never sends STARTTLS.
                     SmtpServerOptions options = GoodTlsServer();
                     options.implicitTls = true;
                     options.requireStarttls = false;
                     return options;
                 }),
                 [](Profile& profile) {
                     // The SMTPS kind together with the Implicit policy makes the client open TLS
                     // itself right after connecting.
                     profile.transport.kind = TransportKind::Smtps;
                     profile.tls = TlsPolicy::Implicit;
                     profile.caFile = TestCertificates().authority;
                     WithPassword(profile, password);
                 },
                 Outcome::Delivered,
                 "250",
                 true,
                 {"AUTH", "DATA"},
                 {"STARTTLS"}},
        FaultRow{"auth-login",
                 Server(GoodTlsServer),
                 [](Profile& profile) {
                     // The three auth rows differ only in the method; each must deliver, and the
                     // log must show that mechanism's name.
                     StartTlsWithPassword(profile);
                     profile.auth = AuthMethod::Login;
                 },
                 Outcome::Delivered,
                 "250",
                 true,
                 {"AUTH LOGIN"},
                 {}},
        FaultRow{"auth-plain",
                 Server(GoodTlsServer),
                 [](Profile& profile) {
                     StartTlsWithPassword(profile);
                     profile.auth = AuthMethod::Plain;
                 },
                 Outcome::Delivered,
                 "250",
                 true,
                 {"AUTH PLAIN"},
                 {}},
        FaultRow{"auth-xoauth2",
                 Server(GoodTlsServer),
                 [](Profile& profile) {
                     StartTlsWithPassword(profile);
                     profile.auth = AuthMethod::XOAuth2;
                 },
                 Outcome::Delivered,
                 "250",
                 true,
                 {"AUTH XOAUTH2"},
                 {}},
        FaultRow{"auth-without-tls-to-loopback",
                 Server([] {
                     SmtpServerOptions options;
                     options.user = user;
                     options.password = password;
                     options.authWithoutTls = true;
                     return options;
                 }),
                 [](Profile& profile) { WithPassword(profile, password); },
                 Outcome::Delivered,
                 "250",
                 true,
                 {"AUTH", "DATA"},
                 {"STARTTLS"}}),
    RowName());

// The folder holds the message file and traces; each test gives its server a folder of its own.
class SmtpTransportTest : public testing::Test {
protected:
    TemporaryFolder folder;
};

TEST_F(SmtpTransportTest, DeliversTheExactBytesOverStartTlsWithAuthentication) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), GoodTlsServer());
    Profile profile = LoopbackProfile(server.Port());
    StartTlsWithPassword(profile);
    std::uint64_t lastSent = 0;
    std::uint64_t lastTotal = 0;
    // The first field is false here and true in the trace test, where the dialogue is traced; the
    // second receives progress as bytes sent out of the total.
    const DeliveryOptions options{false, [&](std::uint64_t sent, std::uint64_t total) {
                                      lastSent = sent;
                                      lastTotal = total;
                                  }};

    const Attempt attempt = DeliverOnce(profile, WriteMessage(folder), options);

    ASSERT_EQ(attempt.result.outcome, Outcome::Delivered) << attempt.result.reply;
    EXPECT_EQ(attempt.result.reply, "250 2.0.0 Ok: queued");
    EXPECT_EQ(attempt.dataSentCalls, 1);
    const std::vector<test::ReceivedMessage> received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    // The dot lines in the message must arrive unchanged, so the transport's dot-stuffing and the
    // server's unstuffing have to cancel exactly.
    EXPECT_EQ(received[0].bytes, message);
    EXPECT_NE(received[0].envelope.find(R"("mail_from": "ann@example.com")"), std::string::npos)
        << received[0].envelope;
    EXPECT_NE(received[0].envelope.find(R"("rcpt_tos": ["bob@example.com", "carol@example.com"])"),
              std::string::npos)
        << received[0].envelope;
    const std::string log = server.Log();
    // The first STARTTLS in the log must come before the first AUTH, so credentials only travel
    // over TLS.
    EXPECT_LT(log.find("STARTTLS"), log.find("AUTH")) << log;
    // The last progress report covers the whole file: sent and total both equal the message's byte
    // count.
    EXPECT_EQ(lastSent, message.size());
    EXPECT_EQ(lastTotal, message.size());
}

TEST_F(SmtpTransportTest, TwoMessagesShareOneConnection) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), GoodTlsServer());
    Profile profile = LoopbackProfile(server.Port());
    StartTlsWithPassword(profile);
    const std::filesystem::path file = WriteMessage(folder);

    {
        const std::unique_ptr<MailTransport> transport = MakeTransport(profile, {});
        for (int i = 0; i < 2; ++i) {
            const DeliveryResult result = transport->Deliver(envelope, file, [] {});
            EXPECT_EQ(result.outcome, Outcome::Delivered) << result.reply;
        }
    }

    const std::string log = server.Log();
    // One connection and one login for two messages; "\nDATA" counts DATA only where it starts a
    // log line.
    EXPECT_EQ(Count(log, "CONNECT"), 1u) << log;
    EXPECT_EQ(Count(log, "AUTH"), 1u) << log;
    EXPECT_EQ(Count(log, "\nDATA"), 2u) << log;
    EXPECT_EQ(Count(log, "QUIT"), 1u) << log;
    EXPECT_EQ(server.Received().size(), 2u);
}

// Standard error of this process goes to a file while it lives.
class StandardErrorCapture {
public:
    // The original standard error is duplicated so it can be put back; the file's own descriptor
    // is closed once dup2 has copied it onto descriptor 2, which does not inherit the
    // close-on-exec flag.
    explicit StandardErrorCapture(const std::filesystem::path& file)
        : file_(file), saved_(dup(STDERR_FILENO)) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorCapture() { Restore(); }

    // Restoring first flushes stdio's buffered stderr into the file, so the read sees everything;
    // later calls and the destructor do nothing, since saved_ is -1 by then.
    std::string Text() {
        Restore();
        return ReadWhole(file_);
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    std::filesystem::path file_;
    int saved_;
};

// GLib allocates the encoded text; it is copied into the string and freed with g_free.
std::string Base64(const std::string& bytes) {
    gchar* const encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

TEST_F(SmtpTransportTest, TraceShowsTheDialogueWithAuthenticationRedacted) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), GoodTlsServer());
    const std::filesystem::path file = WriteMessage(folder);
    // Both mechanisms that carry the password itself are traced; each must show its AUTH command
    // and then a redacted line in place of the credentials.
    const std::pair<AuthMethod, std::string> methods[] = {{AuthMethod::Plain, "C: AUTH PLAIN"},
                                                          {AuthMethod::Login, "C: AUTH LOGIN"}};
    for (const auto& [method, command] : methods) {
        Profile profile = LoopbackProfile(server.Port());
        StartTlsWithPassword(profile);
        profile.auth = method;
        // A capture per method, ended by Text() before the next method writes its trace.
        StandardErrorCapture capture(folder / "trace.txt");
        // Tracing on, no progress callback.
        const Attempt attempt = DeliverOnce(profile, file, {true, {}});
        const std::string trace = capture.Text();

        EXPECT_EQ(attempt.result.outcome, Outcome::Delivered) << attempt.result.reply;
        EXPECT_NE(trace.find(command), std::string::npos) << trace;
        EXPECT_NE(trace.find("C: <redacted>"), std::string::npos) << trace;
        EXPECT_NE(trace.find("S: 235"), std::string::npos) << trace;
        EXPECT_NE(trace.find("C: MAIL FROM:<ann@example.com>"), std::string::npos) << trace;
        EXPECT_NE(trace.find("S: 250 2.0.0 Ok: queued"), std::string::npos) << trace;
        // The password in three forms: as typed, base64 as AUTH LOGIN sends it, and the base64
        // SASL PLAIN string of a NUL, the user, a NUL and the password.
        for (const std::string& secret :
             {password, Base64(password), Base64(std::string(1, '\0') + user + '\0' + password)}) {
            EXPECT_EQ(trace.find(secret), std::string::npos) << "secret in the trace:\n" << trace;
        }
    }
}

TEST_F(SmtpTransportTest, NetrcFileGivesThePassword) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), GoodTlsServer());
    Profile profile = LoopbackProfile(server.Port());
    WithStartTls(profile);
    profile.user = user;
    profile.credentials = CredentialSource::Netrc;
    profile.netrcFile = folder / "netrc";
    std::ofstream(profile.netrcFile)
        << "machine 127.0.0.1 login " << user << " password " << password << "\n";
    // The file is left readable and writable by its owner only.
    std::filesystem::permissions(profile.netrcFile, std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);

    const Attempt attempt = DeliverOnce(profile, WriteMessage(folder));

    EXPECT_EQ(attempt.result.outcome, Outcome::Delivered) << attempt.result.reply;
    EXPECT_NE(server.Log().find("AUTH"), std::string::npos) << server.Log();
}

TEST_F(SmtpTransportTest, NoPasswordGoesWithoutTlsToAnotherHost) {
    // LoopbackProfile leaves TLS off, and this host is not loopback, so sending a password here
    // would cross the network in the clear.
    Profile profile = LoopbackProfile(587);
    profile.transport.host = "mail.example.com";
    profile.user = user;
    profile.credentials = CredentialSource::Command;
    // The check comes before the password is fetched: the command must never run.
    const std::filesystem::path ran = folder / "ran";
    // The command creates a file, so the file's absence at the end proves the command never ran.
    profile.passwordCommand = "touch '" + ran.string() + "'";

    try {
        MakeTransport(profile, {});
        // Reached only if MakeTransport returned instead of throwing.
        FAIL() << "a transport was made";
    } catch (const MailError& problem) {
        EXPECT_EQ(problem.Kind(), ErrorKind::Invalid);
        const std::string text = problem.what();
        EXPECT_NE(text.find("without TLS"), std::string::npos) << text;
        // The error also names the option that would allow the setup.
        EXPECT_NE(text.find("--tls required"), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(SmtpTransportTest, ProfileWithoutTransportNamesTheSetting) {
    Profile profile = LoopbackProfile(587);
    // With no transport at all, the error must name the exact command that sets one for this
    // profile, called test.
    profile.transport = {};
    try {
        MakeTransport(profile, {});
        FAIL() << "a transport was made";
    } catch (const MailError& problem) {
        EXPECT_EQ(problem.Kind(), ErrorKind::Invalid);
        EXPECT_NE(std::string(problem.what())
                      .find("postlane-mail profile set test --smtp smtp://HOST:587"),
                  std::string::npos)
            << problem.what();
    }
}

} // namespace
} // namespace mailsystem
