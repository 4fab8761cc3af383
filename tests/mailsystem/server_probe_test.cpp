// What `postlane-mail test` learns of a server: it connects, protects and authenticates
// as a delivery would, reports what the server offers, and sends no mail transaction.
#include <gtest/gtest.h>

#include "core/mail_error.h"
#include "delivery/server_probe.h"
#include "smtp_peers.h"
#include "temporary_folder.h"

namespace mailsystem {
namespace {

using test::SmtpServer;
using test::SmtpServerOptions;

// Tests the server probe against a local SMTP server started per test in the fixture's temporary
// folder. The fixture pairs server options with a matching profile: STARTTLS required, the test CA
// as trust anchor, and a password produced by a shell printf command. Each test calls ProbeServer
// and then checks either the returned facts or the thrown MailError. It also reads the server's
// command log to check that no mail transaction was begun.
const std::string user = "bob";
const std::string password = "s3cret-Pa55";

class ServerProbeTest : public testing::Test {
protected:
    SmtpServerOptions TlsServer() const {
        SmtpServerOptions options;
        options.certificate = test::TestCertificates().server;
        options.key = test::TestCertificates().serverKey;
        options.requireStarttls = true;
        options.user = user;
        options.password = password;
        // 4096 is the SIZE value the first test expects back in facts.sizeLimit.
        options.sizeLimit = 4096;
        return options;
    }

    // The secret is placed between single quotes of a shell printf, so it must not itself hold a
    // single quote.
    Profile TlsProfile(std::uint16_t port, const std::string& secret) const {
        Profile profile;
        profile.name = "test";
        profile.sender = {"Ann", "ann@example.com"};
        profile.transport = {TransportKind::Smtp, "127.0.0.1", port, {}};
        profile.tls = TlsPolicy::Required;
        profile.caFile = test::TestCertificates().authority;
        profile.user = user;
        profile.credentials = CredentialSource::Command;
        profile.passwordCommand = "printf '%s\\n' '" + secret + "'";
        profile.replyTimeout = 5;
        return profile;
    }

    TemporaryFolder folder;
};

TEST_F(ServerProbeTest, ReportsWhatTheServerOffersAndSendsNoMail) {
    const SmtpServer server(folder.Path(), TlsServer());

    // Passing the server's own password lets authentication succeed, so facts.authenticated can be
    // checked true.
    const ServerFacts facts = ProbeServer(TlsProfile(server.Port(), password), {});

    EXPECT_TRUE(facts.greeting.starts_with("220 test.server")) << facts.greeting;
    ASSERT_TRUE(facts.sizeLimit.has_value());
    EXPECT_EQ(*facts.sizeLimit, 4096u);
    // The expected list is compared exactly, so the methods' order matters as well as their names.
    EXPECT_EQ(facts.authMethods, (std::vector<std::string>{"LOGIN", "PLAIN", "XOAUTH2"}));
    EXPECT_TRUE(facts.tlsVersion.starts_with("TLSv1.")) << facts.tlsVersion;
    EXPECT_TRUE(facts.authenticated);
    const std::string log = server.Log();
    EXPECT_NE(log.find("STARTTLS"), std::string::npos) << log;
    EXPECT_NE(log.find("AUTH"), std::string::npos) << log;
    // A probe that began a transaction would leave one of these commands in the log.
    for (const char* command : {"MAIL", "RCPT", "DATA"}) {
        EXPECT_EQ(log.find(command), std::string::npos) << command << " was sent:\n" << log;
    }
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(ServerProbeTest, RefusedCredentialsAreTheError) {
    const SmtpServer server(folder.Path(), TlsServer());
    try {
        // The "wrong" secret makes AUTH fail; the error must carry the 535 reply and the profile
        // name in quotes.
        ProbeServer(TlsProfile(server.Port(), "wrong"), {});
        FAIL() << "the probe succeeded";
    } catch (const MailError& problem) {
        const std::string text = problem.what();
        EXPECT_NE(text.find("535"), std::string::npos) << text;
        EXPECT_NE(text.find("\"test\""), std::string::npos) << text;
    }
    // Even after a failed authentication, no MAIL command may follow.
    EXPECT_EQ(server.Log().find("MAIL"), std::string::npos);
}

TEST_F(ServerProbeTest, PlainServerWithoutCredentials) {
    // Default options give Options no --cert, --user or --size-limit to pass to the script.
    SmtpServerOptions options;
    const SmtpServer server(folder.Path(), options);
    // The TLS profile is reused with everything that asks for TLS or credentials cleared.
    Profile profile = TlsProfile(server.Port(), password);
    profile.tls = TlsPolicy::None;
    profile.user.clear();
    profile.credentials = CredentialSource::None;
    profile.passwordCommand.clear();

    const ServerFacts facts = ProbeServer(profile, {});

    EXPECT_TRUE(facts.tlsVersion.empty()) << facts.tlsVersion;
    EXPECT_FALSE(facts.sizeLimit.has_value());
    EXPECT_FALSE(facts.authenticated);
}

TEST_F(ServerProbeTest, SendmailProfileHasNothingToTest) {
    Profile profile;
    profile.name = "local";
    profile.transport.kind = TransportKind::Sendmail;
    // A sendmail profile has no server, so the probe must throw an Invalid MailError saying there
    // is nothing to test.
    profile.transport.program = "/usr/sbin/sendmail";
    try {
        ProbeServer(profile, {});
        FAIL() << "the probe succeeded";
    } catch (const MailError& problem) {
        EXPECT_EQ(problem.Kind(), ErrorKind::Invalid);
        EXPECT_NE(std::string(problem.what()).find("nothing to test"), std::string::npos)
            << problem.what();
    }
}

} // namespace
} // namespace mailsystem
