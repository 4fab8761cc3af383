// Delivery as a user meets it: the built postlane and postlane-mail, side by side with the
// mail system, hand messages to real peers on loopback ports (aiosmtpd, Postfix's
// smtp-sink, a scripted server, a recording fake sendmail). Each test checks the program's
// exit code and text, where the message is afterwards, and what the peer saw.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "program_folder.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::Profile;
using mailsystem::test::Hex;
using mailsystem::test::PeerMaker;
using mailsystem::test::ProgramFolder;
using mailsystem::test::ProgramResult;
using mailsystem::test::Scripted;
using mailsystem::test::Server;
using mailsystem::test::Sink;
using mailsystem::test::SmtpPeer;
using mailsystem::test::SmtpServer;
using mailsystem::test::SmtpServerOptions;
using mailsystem::test::TestCertificates;
using testing::HasSubstr;
using testing::Not;

// The one user and password shared by the test server's options and the profile's password
// command, so both sides agree. The tests search outputs and logs for this exact string to show
// the password never leaks.
const std::string user = "sam";
const std::string password = "pr1vate-Pa55";

// Options for a server that demands STARTTLS with the test certificate and accepts only `user`
// with `password`. ServerWithCertificate starts from these and swaps only the certificate and key.
SmtpServerOptions TlsServer() {
    SmtpServerOptions options;
    options.certificate = TestCertificates().server;
    options.key = TestCertificates().serverKey;
    options.requireStarttls = true;
    options.user = user;
    options.password = password;
    return options;
}

// Counts matches, overlapping ones too, since each search resumes one byte after the last hit:
// Count("aaa", "aa") is 2. The tests use it to count commands such as DATA or RCPT in a peer's
// log.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// STARTTLS with the test's certificate authority, and the password from a command.
void StartTls(Profile& profile) {
    // The password command prints the password between single quotes, so `password` must hold no
    // single quote for the shell line to stay whole.
    profile.tls = mailsystem::TlsPolicy::Required;
    profile.caFile = TestCertificates().authority;
    profile.user = user;
    profile.credentials = mailsystem::CredentialSource::Command;
    profile.passwordCommand = "printf '%s\\n' '" + password + "'";
}

// Adds to ProgramFolder a profile that sends by SMTP, and lookups in the store that profile writes
// to.
class Delivery : public ProgramFolder {
protected:
    // The test's profile, sending by SMTP to the loopback `port` without a form.
    Profile SmtpProfile(std::uint16_t port) const {
        // SaveProfile first writes the default profile "Test", with its store under root_/store.
        // The SMTP settings are then laid over it and saved again, so the programs read them.
        // Callers may change the returned copy further but must save it again themselves.
        Profile profile = SaveProfile();
        // The fourth transport field is the sendmail program's path, which the Sendmail fixture
        // fills; SMTP leaves it empty.
        profile.transport = {mailsystem::TransportKind::Smtp, "127.0.0.1", port, {}};
        profile.tls = mailsystem::TlsPolicy::None;
        profile.form = mailsystem::FormMode::Send;
        profile.connectTimeout = 5;
        profile.replyTimeout = 5;
        mailsystem::SaveProfile(profile);
        return profile;
    }

    // Searches recursively below store/<folder>. A folder that does not exist yields an empty
    // list, because the error_code form of the iterator does not throw.
    std::vector<fs::path> In(const char* folder) const { return Files(root_ / "store" / folder); }

    // Every message of the Outbox, whatever its state.
    std::vector<fs::path> OutboxMessages() const {
        // The Outbox keeps each state in its own subfolder. An empty result therefore means
        // nothing is left queued, claimed or unconfirmed.
        std::vector<fs::path> messages;
        for (const char* state :
             {".Outbox/new", ".Outbox/cur", ".Outbox/claimed", ".Outbox/unconfirmed"}) {
            for (const fs::path& file : In(state)) {
                messages.push_back(file);
            }
        }
        return messages;
    }

    // The parsed message (see parse_message.py) as the map of its lines' first two words.
    std::vector<std::string> ParseText(const std::string& bytes) const {
        // Each call overwrites received.eml and parsed.txt in root_. A message that fails strict
        // parsing fails Parse's expectation and gives an empty list, so every Contains check on it
        // fails as well.
        return Parse(Write("received.eml", bytes));
    }
};

// The line the parser writes for one header. The value is in hex so that any byte compares
// exactly: Header("Subject", "Dots") is "header Subject 446f7473".
std::string Header(const std::string& name, const std::string& value) {
    return "header " + name + " " + Hex(value);
}

// Hostile content, end to end: what the server receives parses strictly back to what the
// program was given, with CRLF line ends and dot-stuffing intact on the wire.
struct ContentRow {
    // The test's name suffix; the fields after it go to postlane as -s:, -b: and, through a file
    // of that name in root_, -a:.
    const char* name;
    std::string subject;
    std::string body;
    std::string fileName;
    std::string fileBytes;
};

class HostileContent : public Delivery, public testing::WithParamInterface<ContentRow> {};

// One SMTP delivery over STARTTLS with login, for each row of hostile content.
TEST_P(HostileContent, ArrivesOverStartTlsAsItWasGiven) {
    const ContentRow& row = GetParam();
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), TlsServer());
    Profile profile = SmtpProfile(server.Port());
    StartTls(profile);
    // StartTls changed the profile after SmtpProfile saved it, so it is saved a second time.
    mailsystem::SaveProfile(profile);
    // The file goes into root_, the working folder of every run Start begins, so the bare name
    // given to -a: finds it.
    Write(row.fileName, row.fileBytes);

    const ProgramResult run = Postlane({"-s:" + row.subject, "-b:" + row.body,
                                        "-r:Ann Example <ann@example.com>", "-a:" + row.fileName});

    // Success means exit code 0 and no output at all.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u) << server.Log();
    // The envelope sender is the profile's sender address from SaveProfile. The recipient below is
    // the bare address, without its display name.
    EXPECT_THAT(received[0].envelope, HasSubstr("\"mail_from\": \"sam@example.org\""));
    EXPECT_THAT(received[0].envelope, HasSubstr("\"rcpt_tos\": [\"ann@example.com\"]"));
    const std::vector<std::string> parsed = ParseText(received[0].bytes);
    EXPECT_THAT(parsed, testing::Contains(Header("Subject", row.subject)));
    // Turns each LF or CRLF into CRLF but leaves a bare CR alone. "x…\rmiddle\ntail" becomes
    // "x…\rmiddle\r\ntail", and the next check adds a final CRLF because the body did not end with
    // one.
    std::string body = std::regex_replace(row.body, std::regex("\r?\n"), "\r\n");
    EXPECT_THAT(parsed,
                testing::Contains("body " + Hex(body + (body.ends_with("\r\n") ? "" : "\r\n"))));
    // The two checks need not match the same line: one checks the attachment's name and the other
    // its bytes, both in hex.
    EXPECT_THAT(parsed, testing::Contains(testing::StartsWith("attachment " + Hex(row.fileName))));
    EXPECT_THAT(parsed, testing::Contains(testing::EndsWith(" " + Hex(row.fileBytes))));
    // Delivered: a copy in Sent, nothing queued, no journal left.
    ASSERT_EQ(In(".Sent/new").size(), 1u);
    // The copy kept in Sent is byte for byte what the server received.
    EXPECT_EQ(ReadWhole(In(".Sent/new")[0]), received[0].bytes);
    EXPECT_THAT(OutboxMessages(), testing::IsEmpty());
    // store/queue holds the delivery journals, and none may remain once the message is delivered.
    EXPECT_THAT(Files(root_ / "store/queue"), testing::IsEmpty());
    EXPECT_THAT(server.Log(), Not(HasSubstr(password)));
}

// The rows: lines that need dot-stuffing and that start with "From "; encoded-word lookalikes and
// UTF-8 bytes in the subject; long lines, bare CRs and a quoted non-ASCII file name. The second
// row's three-byte attachment is built with an explicit length, because it holds a NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileContent,
    testing::Values(ContentRow{"dots_and_from_lines", "Dots", ".\n..two\n.\nFrom me\n. \nend",
                               "a.txt", ".\r\n..\r\n"},
                    ContentRow{"encoded_word_lookalikes",
                               "=?utf-8?q?not_decoded?= r\xC3\xA9sum\xC3\xA9", "=?utf-8?b?aGk=?=\n",
                               // A whole encoded word as a file name is decoded by its readers.
                               "=?half.bin", std::string("\0\x01\xff", 3)},
                    ContentRow{"long_lines_and_bare_returns", std::string(300, 'S'),
                               std::string(2000, 'x') + "\rmiddle\n" + "tail",
                               "r\xC3\xA9sum\xC3\xA9 \"v2\".pdf", std::string(70000, '\r')}),
    RowName());

// The faults of a delivery, each seen by the user and in the store.
enum class Left { Queued, Failed, Unknown };

// One way a delivery fails: the peer to start, a change to the profile, where the message must end
// up, and what the output and the peer's log must show.
struct FaultRow {
    const char* name;
    PeerMaker peer; // none: nothing listens
    // When null the profile stays as SmtpProfile made it; otherwise the function is applied and
    // the profile saved again.
    void (*adjust)(Profile&);
    Left left;
    std::string text;                // the program shows it
    std::vector<std::string> seen;   // the peer's log holds each
    std::vector<std::string> unseen; // and none of these
};

class Fault : public Delivery, public testing::WithParamInterface<FaultRow> {
protected:
    // The number of message files in one store folder.
    std::size_t CountIn(const char* folder) const { return In(folder).size(); }
};

TEST_P(Fault, IsReportedAndTheMessageKeptWhereItBelongs) {
    const FaultRow& row = GetParam();
    const TemporaryFolder peerFolder;
    // Without a peer maker nothing is started, and the profile gets a free loopback port where
    // nothing listens.
    const std::unique_ptr<SmtpPeer> peer = row.peer ? row.peer(peerFolder.Path()) : nullptr;
    Profile profile = SmtpProfile(peer ? peer->Port() : mailsystem::test::FreeLoopbackPort());
    if (row.adjust != nullptr) {
        row.adjust(profile);
        mailsystem::SaveProfile(profile);
    }

    const ProgramResult run = Postlane({"-s:Report", "-r:bob@example.com"});

    // Each fault ends postlane with -1, which is a status byte of 255 read through Finish's signed
    // char cast.
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(row.text));
    EXPECT_THAT(run.output, Not(HasSubstr(password)));
    // Rows without a peer have an empty log, so their seen and unseen lists must be empty too.
    const std::string log = peer ? peer->Log() : "";
    for (const std::string& text : row.seen) {
        EXPECT_THAT(log, HasSubstr(text));
    }
    for (const std::string& text : row.unseen) {
        EXPECT_THAT(log, Not(HasSubstr(text)));
    }
    // A failed delivery never leaves a copy in Sent, whatever the fault.
    EXPECT_THAT(In(".Sent/new"), testing::IsEmpty());
    switch (row.left) {
    case Left::Queued:
        EXPECT_EQ(CountIn(".Outbox/new"), 1u);
        // Queued messages are reported with the Outbox's path and the flush command for profile
        // "Test", the name SaveProfile gives by default.
        EXPECT_THAT(run.output, HasSubstr((root_ / "store/.Outbox").string()));
        EXPECT_THAT(run.output, HasSubstr("postlane-mail flush --profile \"Test\""));
        break;
    case Left::Failed:
        EXPECT_EQ(CountIn(".Failed/new"), 1u);
        EXPECT_THAT(OutboxMessages(), testing::IsEmpty());
        EXPECT_THAT(run.output, HasSubstr((root_ / "store/.Failed").string()));
        EXPECT_THAT(run.output, HasSubstr("postlane-mail retry --profile \"Test\""));
        break;
    case Left::Unknown: {
        // This branch calls peer->Log(), so every Unknown row must start a peer. Its single row
        // uses a sink that drops the connection after the data.
        EXPECT_EQ(CountIn(".Outbox/unconfirmed"), 1u);
        EXPECT_THAT(run.output, HasSubstr("retry --force"));
        // Never sent again on its own: the next flush leaves it, and says nothing went.
        const ProgramResult flush = Mail({"flush"});
        EXPECT_EQ(flush.exitCode, 0) << flush.errors;
        // Still one DATA after the flush: the unconfirmed message was not sent again.
        EXPECT_EQ(Count(peer->Log(), "DATA"), 1u) << peer->Log();
        EXPECT_THAT(Mail({"queue"}).output, HasSubstr("may have been delivered"));
        break;
    }
    }
}

// Keeps TlsServer's STARTTLS demand and credentials, but presents the given certificate.
SmtpServerOptions ServerWithCertificate(const fs::path& certificate, const fs::path& key) {
    SmtpServerOptions options = TlsServer();
    options.certificate = certificate;
    options.key = key;
    return options;
}

// In the sink rows, the expected replies are 450 for a temporary rejection, which leaves the
// message Queued, and 500 for a permanent one, which leaves it Failed. The "." rows act at the end
// of the data, and losing the connection there leaves the outcome Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, Fault,
    testing::Values(
        FaultRow{"connection_refused", {}, nullptr, Left::Queued, "Connection refused", {}, {}},
        FaultRow{
            "greeting_421", Sink({"-Q", "CONNECT"}), nullptr, Left::Queued, "421", {}, {"EHLO"}},
        FaultRow{"no_greeting",
                 Scripted({"hang"}),
                 [](Profile& profile) { profile.replyTimeout = 1; },
                 Left::Queued,
                 "not delivered",
                 {"CONNECT"},
                 {}},
        FaultRow{"starttls_not_offered",
                 Server([] {
                     // No certificate is given, so this server offers no STARTTLS, yet it would
                     // accept AUTH without TLS. A client that requires TLS must stop before AUTH
                     // and MAIL, so the password never crosses in clear.
                     SmtpServerOptions options;
                     options.user = user;
                     options.password = password;
                     options.authWithoutTls = true;
                     return options;
                 }),
                 StartTls,
                 Left::Queued,
                 "STARTTLS",
                 {"EHLO"},
                 {"AUTH", "MAIL"}},
        FaultRow{"wrong_host_certificate",
                 Server([] {
                     // A certificate the test authority signed for another host; the client must
                     // reject it after STARTTLS and before AUTH.
                     return ServerWithCertificate(TestCertificates().wrongHost,
                                                  TestCertificates().wrongHostKey);
                 }),
                 StartTls,
                 Left::Queued,
                 "certificate",
                 {"STARTTLS"},
                 {"AUTH", "MAIL"}},
        FaultRow{"self_signed_certificate",
                 Server([] {
                     // A certificate the test authority did not sign; it is rejected at the same
                     // point.
                     return ServerWithCertificate(TestCertificates().selfSigned,
                                                  TestCertificates().selfSignedKey);
                 }),
                 StartTls,
                 Left::Queued,
                 "certificate",
                 {"STARTTLS"},
                 {"AUTH", "MAIL"}},
        FaultRow{"authentication_refused",
                 Server(TlsServer),
                 [](Profile& profile) {
                     StartTls(profile);
                     // Logs in with a wrong password over valid TLS: the server answers 535, and
                     // no MAIL follows.
                     profile.passwordCommand = "printf 'wrong\\n'";
                 },
                 Left::Queued,
                 "535",
                 {"AUTH"},
                 {"MAIL"}},
        FaultRow{"temporary_at_mail",
                 Sink({"-r", "MAIL"}),
                 nullptr,
                 Left::Queued,
                 "450",
                 {"MAIL"},
                 {"RCPT"}},
        FaultRow{"permanent_at_mail",
                 Sink({"-f", "MAIL"}),
                 nullptr,
                 Left::Failed,
                 "500",
                 {"MAIL"},
                 {"RCPT"}},
        FaultRow{"temporary_at_rcpt",
                 Sink({"-r", "RCPT"}),
                 nullptr,
                 Left::Queued,
                 "450",
                 {"RCPT"},
                 {"DATA"}},
        FaultRow{"permanent_at_rcpt",
                 Sink({"-f", "RCPT"}),
                 nullptr,
                 Left::Failed,
                 "500",
                 {"RCPT"},
                 {"DATA"}},
        FaultRow{"temporary_at_end_of_data",
                 Sink({"-r", "."}),
                 nullptr,
                 Left::Queued,
                 "450",
                 {"DATA"},
                 {}},
        FaultRow{"permanent_at_end_of_data",
                 Sink({"-f", "."}),
                 nullptr,
                 Left::Failed,
                 "500",
                 {"DATA"},
                 {}},
        FaultRow{"dropped_after_data",
                 Sink({"-q", "."}),
                 nullptr,
                 Left::Unknown,
                 "may have been delivered",
                 {"DATA"},
                 {}},
        FaultRow{"over_the_size_limit",
                 Server([] {
                     SmtpServerOptions options;
                     // A 64-byte limit is below the size of any message postlane writes. The
                     // server refuses at MAIL with 552, a permanent failure, before any RCPT.
                     options.sizeLimit = 64;
                     return options;
                 }),
                 nullptr,
                 Left::Failed,
                 "552",
                 {"MAIL"},
                 {"RCPT", "DATA"}}),
    RowName());

// Queues `count` messages while the profile has no transport, then gives it `port`.
class QueuedMessages : public Delivery {
protected:
    // Clears the profile's transport so that each postlane run exits -1 and leaves its message,
    // subject m0, m1 and so on, in the Outbox. It then points the profile at `port`. data.bin must
    // be written before it is called.
    void QueueThenConnect(int count, std::uint16_t port) const {
        SaveProfile();
        Profile profile = SmtpProfile(port);
        profile.transport = {};
        mailsystem::SaveProfile(profile);
        for (int i = 0; i < count; ++i) {
            const ProgramResult run =
                Postlane({"-s:m" + std::to_string(i), "-r:ann@example.com", "-a:data.bin"});
            ASSERT_EQ(run.exitCode, -1) << run.output << run.errors;
        }
        profile = SmtpProfile(port);
        mailsystem::SaveProfile(profile);
    }

    // How often each subject m0, m1, ... reached the server.
    static std::map<std::string, int> Subjects(const SmtpServer& server) {
        // Matches the Subject header between CRLFs. A message without such a header is not
        // counted, and a duplicate raises its count: m3 received twice gives seen["m3"] == 2.
        std::map<std::string, int> seen;
        const std::regex subject("\r\nSubject: (m[0-9]+)\r\n");
        for (const auto& message : server.Received()) {
            std::smatch match;
            if (std::regex_search(message.bytes, match, subject)) {
                ++seen[match[1]];
            }
        }
        return seen;
    }
};

TEST_F(QueuedMessages, TwoSpoolersAtOnceDeliverEachMessageOnce) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    Write("data.bin", std::string(64 * 1024, 'd'));
    QueueThenConnect(12, server.Port());

    // Both flushes start before either is waited on, so they run at the same time. Each writes to
    // run files of its own, numbered by runs_.
    const pid_t first = Start({(root_ / "bin/postlane-mail").string(), "flush"});
    const pid_t second = Start({(root_ / "bin/postlane-mail").string(), "flush"});
    EXPECT_EQ(Finish(first).exitCode, 0);
    EXPECT_EQ(Finish(second).exitCode, 0);

    const std::map<std::string, int> seen = Subjects(server);
    // Twelve distinct subjects, each once: every message was delivered, and none twice.
    EXPECT_EQ(seen.size(), 12u);
    for (const auto& [subject, times] : seen) {
        EXPECT_EQ(times, 1) << subject;
    }
    EXPECT_EQ(In(".Sent/new").size(), 12u);
    EXPECT_THAT(OutboxMessages(), testing::IsEmpty());
}

TEST_F(QueuedMessages, KilledSpoolersLoseNothingAndSendNothingTwiceUnsaid) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    const std::string attachment(256 * 1024, 'k');
    Write("data.bin", attachment);
    constexpr int messages = 10;
    QueueThenConnect(messages, server.Port());

    // A fixed seed makes the kill moments, 0 to 150 ms after each start, the same on every run.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> moment(0, 150);
    // Each of the twelve spoolers is killed without warning at a random moment, then reaped with
    // waitpid.
    for (int kill = 0; kill < 12; ++kill) {
        const pid_t spooler = Start({(root_ / "bin/postlane-mail").string(), "flush"});
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        ::kill(spooler, SIGKILL);
        int status = 0;
        waitpid(spooler, &status, 0);
    }
    // A final flush that runs to its end completes whatever the killed ones left.
    Mail({"flush"});

    const std::map<std::string, int> seen = Subjects(server);
    const std::string queue = Mail({"queue"}).output;
    for (int i = 0; i < messages; ++i) {
        const std::string subject = "m" + std::to_string(i);
        const auto found = seen.find(subject);
        const int times = found == seen.end() ? 0 : found->second;
        // A message may arrive once or not at all. One that did not arrive must still be listed,
        // quoted, in the queue.
        EXPECT_LE(times, 1) << subject << " was sent twice";
        if (times == 0) {
            // Not received: it must be listed as unknown, never lost.
            EXPECT_THAT(queue, HasSubstr("\"" + subject + "\"")) << subject << " was lost";
        }
    }
    // No message may be left in the plain queued state after the final flush.
    EXPECT_THAT(queue, Not(HasSubstr("  queued  ")));
    // Every received message carries the whole 256 KiB attachment, so a cut-off delivery would
    // fail here.
    for (const auto& message : server.Received()) {
        EXPECT_THAT(ParseText(message.bytes),
                    testing::Contains(testing::EndsWith(" " + Hex(attachment))));
    }
}

TEST_F(QueuedMessages, BacksOffThenGivesUp) {
    const TemporaryFolder sinkFolder;
    const mailsystem::test::SmtpSink sink(sinkFolder.Path(), {"-r", "RCPT"});
    Write("data.bin", "d");
    QueueThenConnect(1, sink.Port());

    // The sink refuses RCPT temporarily, and flush reports this with exit code 75, having tried
    // once.
    EXPECT_EQ(Mail({"flush"}).exitCode, 75);
    EXPECT_EQ(Count(sink.Log(), "RCPT"), 1u);
    const std::string listed = Mail({"queue"}).output;
    EXPECT_THAT(listed, HasSubstr("queued"));
    EXPECT_THAT(listed, HasSubstr("1 attempts  next "));
    EXPECT_THAT(listed, HasSubstr("450"));
    // Not yet due: the scheduled flush leaves it; a forced flush tries it at once.
    EXPECT_EQ(Mail({"flush", "--scheduled"}).exitCode, 0);
    EXPECT_EQ(Count(sink.Log(), "RCPT"), 1u);
    EXPECT_EQ(Mail({"flush"}).exitCode, 75);
    EXPECT_EQ(Count(sink.Log(), "RCPT"), 2u);

    // Queued six days ago: the next failure gives up.
    const fs::path journal = Files(root_ / "store/queue").at(0);
    std::string text = ReadWhole(journal);
    const auto line = text.find("queued ");
    // Replaces the rest of the "queued " line with a Unix time six days back. The length is the
    // distance from "queued " to the line's end.
    text.replace(line, text.find('\n', line) - line,
                 "queued " + std::to_string(std::time(nullptr) - 6 * 24 * 3600));
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
    const ProgramResult last = Mail({"flush"});
    // After the third attempt, the retry period counting from the rewritten time has run out.
    // Flush gives up with exit 1 and moves the message to Failed.
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_THAT(last.errors, HasSubstr("gave up after 3 attempts"));
    EXPECT_EQ(In(".Failed/new").size(), 1u);
    EXPECT_THAT(Mail({"queue"}).output, HasSubstr("failed"));
}

// A fake sendmail that records its arguments, one a line, and its input, then answers with
// the exit status and standard error it is given.
class Sendmail : public Delivery {
protected:
    Profile SendmailProfile(int exitStatus, const std::string& errors) const {
        // The script writes each argument on its own line to root_/argv and copies its input to
        // root_/stdin. `errors` is used as a printf format, so "\\n" in a row reaches stderr as a
        // newline.
        const fs::path program =
            Write("sendmail", "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  (root_ / "argv").string() + "\"\ncat > \"" +
                                  (root_ / "stdin").string() + "\"\nprintf '" + errors +
                                  "' >&2\nexit " + std::to_string(exitStatus) + "\n");
        // The script must be executable for the programs to run it.
        fs::permissions(program, fs::perms::owner_all);
        Profile profile = SaveProfile();
        // A second call rewrites both the script and the profile, which changes how sendmail
        // answers between runs.
        profile.transport = {mailsystem::TransportKind::Sendmail, {}, 0, program};
        profile.form = mailsystem::FormMode::Send;
        mailsystem::SaveProfile(profile);
        return profile;
    }
};

TEST_F(Sendmail, GetsTheEnvelopeAsArgumentsAndTheMessageOnItsInput) {
    SendmailProfile(0, "");
    const ProgramResult run = Postlane(
        {"-s:Hi", "-b:line one\nline two", "-r:ann@example.com", "-r:Bob <bob@example.com>"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // sendmail gets -i, the sender after -f, then "--" and the bare recipient addresses without
    // display names.
    EXPECT_EQ(ReadWhole(root_ / "argv"),
              "-i\n-f\nsam@example.org\n--\nann@example.com\nbob@example.com\n");
    const std::string input = ReadWhole(root_ / "stdin");
    EXPECT_THAT(input, HasSubstr("\nSubject: Hi\n"));
    // Unlike the SMTP wire, sendmail's input has LF line ends only.
    EXPECT_THAT(input, Not(HasSubstr("\r")));
    EXPECT_EQ(In(".Sent/new").size(), 1u);
}

TEST_F(Sendmail, ExitStatusDecidesWhereTheMessageGoes) {
    // Status 75 leaves the message in the Outbox, and postlane exits -1.
    SendmailProfile(75, "busy\\n");
    EXPECT_EQ(Postlane({"-s:Hi", "-r:ann@example.com"}).exitCode, -1);
    EXPECT_EQ(In(".Outbox/new").size(), 1u);

    // Status 1 makes the flush fail the message for good, and sendmail's stderr reaches the user's
    // errors.
    SendmailProfile(1, "no such user here\\n");
    const ProgramResult flush = Mail({"flush"});
    EXPECT_EQ(flush.exitCode, 1);
    EXPECT_THAT(flush.errors, HasSubstr("no such user here"));
    EXPECT_EQ(In(".Failed/new").size(), 1u);
    EXPECT_THAT(OutboxMessages(), testing::IsEmpty());
}

// The spooler the mail system starts ahead of a send reads and touches nothing until it is
// told to flush; at the end of its input it ends as if it had not been started.
TEST_F(Sendmail, AStandbySpoolerThatIsNeverToldLeavesTheQueueAlone) {
    SendmailProfile(75, "busy\\n");
    EXPECT_EQ(Postlane({"-s:Hi", "-r:ann@example.com"}).exitCode, -1);
    ASSERT_EQ(In(".Outbox/new").size(), 1u);
    SendmailProfile(0, "");
    // Removes argv, so that its existence afterwards shows sendmail was run.
    fs::remove(root_ / "argv");

    const ProgramResult standby = Mail({"flush", "--standby"});
    EXPECT_EQ(standby.exitCode, 0) << standby.errors;
    EXPECT_EQ(standby.output + standby.errors, "");
    EXPECT_FALSE(fs::exists(root_ / "argv")) << "sendmail was run";
    EXPECT_EQ(In(".Outbox/new").size(), 1u);

    // A plain flush runs sendmail, which now answers 0, and empties the Outbox.
    EXPECT_EQ(Mail({"flush"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(root_ / "argv"));
    EXPECT_THAT(OutboxMessages(), testing::IsEmpty());
}

TEST_F(Delivery, TraceAndServerTestKeepThePasswordSecret) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path(), TlsServer());
    Profile profile = SmtpProfile(server.Port());
    StartTls(profile);
    // With the Cancel form the test command checks TLS and credentials, and the server's log shows
    // no MAIL.
    profile.form = mailsystem::FormMode::Cancel;
    mailsystem::SaveProfile(profile);

    const ProgramResult test = Mail({"test"});
    EXPECT_EQ(test.exitCode, 0) << test.errors;
    EXPECT_THAT(test.output, HasSubstr("TLS:             TLSv1."));
    EXPECT_THAT(test.output, HasSubstr("Credentials:     accepted"));
    EXPECT_THAT(test.output, HasSubstr("Nothing was sent."));
    EXPECT_THAT(server.Log(), Not(HasSubstr("MAIL")));

    // A queued message, flushed with the dialogue shown.
    profile.form = mailsystem::FormMode::Send;
    // A port where nothing listens makes postlane queue the message; its result is not checked.
    profile.transport.port = mailsystem::test::FreeLoopbackPort();
    mailsystem::SaveProfile(profile);
    Postlane({"-s:Hi", "-r:ann@example.com"});
    profile.transport.port = server.Port();
    mailsystem::SaveProfile(profile);
    // --trace writes the SMTP dialogue to stderr with "C: " before client lines. The AUTH line
    // appears there without the password.
    const ProgramResult flush = Mail({"flush", "--trace"});
    EXPECT_EQ(flush.exitCode, 0) << flush.errors;
    EXPECT_THAT(flush.output, HasSubstr("1 message delivered."));
    EXPECT_THAT(flush.errors, HasSubstr("C: AUTH"));
    EXPECT_THAT(flush.errors, Not(HasSubstr(password)));
    EXPECT_EQ(server.Received().size(), 1u);
}

} // namespace
