// The sendmail transport against a fake sendmail that the test writes into its folder:
// a shell script that records its arguments (one per line) and its standard input, then
// says and does what the test chose.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/delivery.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "temporary_folder.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;

const Envelope envelope{"ann@example.com", {"bob@example.com", "-carol@example.com"}};

struct Attempt {
    DeliveryResult result;
    int dataSentCalls = 0;
};

// A folder with a fake sendmail, the message, and what the fake recorded.
class FakeSendmail {
public:
    // A fake sendmail: `body` runs after the arguments are recorded.
    fs::path Program(const std::string& body) {
        const fs::path program = folder / "sendmail";
        std::ofstream(program) << "#!/bin/sh\n"
                               << "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; "
                                  "done > '"
                               << (folder / "argv").string() << "'\n"
                               << body << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // Records its input, writes `errors` to standard error and exits with `status`.
    fs::path Recording(int status, const std::string& errors = "") {
        return Program("cat > '" + (folder / "stdin").string() + "'\nprintf '" + errors +
                       "' >&2\nexit " + std::to_string(status));
    }

    fs::path Message(const std::string& bytes) {
        const fs::path file = folder / "message.eml";
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    Attempt Deliver(const fs::path& program, const fs::path& message) {
        Profile profile;
        profile.name = "local";
        profile.transport.kind = TransportKind::Sendmail;
        profile.transport.program = program;
        const std::unique_ptr<MailTransport> transport = MakeTransport(profile, {});
        Attempt attempt;
        attempt.result = transport->Deliver(envelope, message, [&] { ++attempt.dataSentCalls; });
        return attempt;
    }

    std::string Recorded(const char* name) const { return ReadWhole(folder / name); }

private:
    TemporaryFolder folder;
};

class SendmailTest : public testing::Test {
protected:
    FakeSendmail sendmail;
};

TEST_F(SendmailTest, SeparateArgumentsAndTheMessageWithLocalLineEnds) {
    const Attempt attempt = sendmail.Deliver(
        sendmail.Recording(0),
        sendmail.Message("Subject: Hi\r\n\r\nbody\r\n.\r\nlone\rcarriage return\r\n"));

    EXPECT_EQ(attempt.result.outcome, Outcome::Delivered) << attempt.result.reply;
    EXPECT_EQ(attempt.dataSentCalls, 1);
    // A recipient that looks like an option stays a recipient after "--".
    EXPECT_EQ(sendmail.Recorded("argv"),
              "-i\n-f\nann@example.com\n--\nbob@example.com\n-carol@example.com\n");
    EXPECT_EQ(sendmail.Recorded("stdin"), "Subject: Hi\n\nbody\n.\nlone\rcarriage return\n");
}

TEST_F(SendmailTest, LineEndSplitAcrossReadsIsConvertedOnce) {
    // The transport reads 64 KiB at a time: put a CRLF across every such boundary.
    std::string message;
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        const std::string line(65535, 'x');
        message += line + "\r\n";
        expected += line + "\n";
    }
    message += "end\r";
    expected += "end\r";

    const Attempt attempt = sendmail.Deliver(sendmail.Recording(0), sendmail.Message(message));

    EXPECT_EQ(attempt.result.outcome, Outcome::Delivered) << attempt.result.reply;
    EXPECT_EQ(sendmail.Recorded("stdin"), expected);
}

struct ExitRow {
    std::string name;
    int status;
    std::string errors; // what it writes to standard error (printf format)
    Outcome outcome;
    std::string reply; // the reply holds this
    std::string notInReply;
};

class SendmailExitTable : public testing::TestWithParam<ExitRow> {
protected:
    FakeSendmail sendmail;
};

TEST_P(SendmailExitTable, OutcomeAndReply) {
    const ExitRow& row = GetParam();
    const Attempt attempt = sendmail.Deliver(sendmail.Recording(row.status, row.errors),
                                             sendmail.Message("Subject: x\r\n\r\nbody\r\n"));
    EXPECT_EQ(attempt.result.outcome, row.outcome) << attempt.result.reply;
    EXPECT_NE(attempt.result.reply.find(row.reply), std::string::npos) << attempt.result.reply;
    if (!row.notInReply.empty()) {
        EXPECT_EQ(attempt.result.reply.find(row.notInReply), std::string::npos)
            << attempt.result.reply;
    }
    EXPECT_EQ(attempt.dataSentCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sendmail, SendmailExitTable,
    testing::Values(ExitRow{"delivered", 0, "", Outcome::Delivered, "", ""},
                    ExitRow{"tempfail-75", 75, "queue is busy\\n", Outcome::Temporary,
                            "queue is busy", ""},
                    ExitRow{"failure-1", 1, "bob@example.com... User unknown\\n",
                            Outcome::Permanent, "bob@example.com... User unknown", ""},
                    ExitRow{"exit-status-named", 67, "", Outcome::Permanent, "exit status 67", ""},
                    ExitRow{"first-five-lines", 1, "1\\n2\\n3\\n4\\n5\\n6\\n7\\n",
                            Outcome::Permanent, "1\n2\n3\n4\n5", "5\n6"}),
    RowName());

TEST_F(SendmailTest, MissingProgramIsTemporary) {
    const Attempt attempt =
        sendmail.Deliver("/nonexistent/no-such-sendmail", sendmail.Message("Subject: x\r\n"));
    EXPECT_EQ(attempt.result.outcome, Outcome::Temporary);
    EXPECT_NE(attempt.result.reply.find("cannot be started"), std::string::npos)
        << attempt.result.reply;
    EXPECT_NE(attempt.result.reply.find("no-such-sendmail"), std::string::npos);
    EXPECT_EQ(attempt.dataSentCalls, 0);
}

TEST_F(SendmailTest, KilledAfterTheWholeMessageIsUnknown) {
    const Attempt attempt = sendmail.Deliver(sendmail.Program("cat > /dev/null\nkill -9 $$"),
                                             sendmail.Message("Subject: x\r\n\r\nbody\r\n"));
    EXPECT_EQ(attempt.result.outcome, Outcome::Unknown) << attempt.result.reply;
    EXPECT_NE(attempt.result.reply.find("signal 9"), std::string::npos) << attempt.result.reply;
    EXPECT_EQ(attempt.dataSentCalls, 1);
}

TEST_F(SendmailTest, ProgramThatStopsReadingEarlyDoesNotEndTheCaller) {
    // Far more than a pipe holds, so that writing meets the closed pipe.
    const std::string message = "Subject: x\r\n\r\n" + std::string(4 << 20, 'y') + "\r\n";
    const Attempt attempt = sendmail.Deliver(sendmail.Program("echo 'message too big' >&2\nexit 1"),
                                             sendmail.Message(message));

    EXPECT_EQ(attempt.result.outcome, Outcome::Permanent) << attempt.result.reply;
    EXPECT_NE(attempt.result.reply.find("message too big"), std::string::npos);
    EXPECT_EQ(attempt.dataSentCalls, 0);
    // No SIGPIPE is left pending or blocked for the caller.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, SIGPIPE), 0);
}

} // namespace
} // namespace mailsystem
