// `postlane-mail test`: connects to the profile's server as a delivery would (TLS,
// certificate checks, authentication) and reports what the server offers. Sends nothing.
#include <iostream>

#include "delivery/server_probe.h"
#include "tool/commands.h"

namespace mailsystem::tool {
namespace {

struct TestRequest {
    std::string profile;
    bool trace = false;
};

const Option<TestRequest> testOptions[] = {
    {"--trace", "", "show the SMTP dialogue on standard error, passwords hidden",
     [](TestRequest& request, const std::string&) { request.trace = true; }},
};

// Pads the label with spaces to 17 columns so every value starts in the same column: "Server:" (7
// characters) gets 10 spaces and "Authentication:" (15) gets 2.
void Line(std::string_view label, std::string_view text) {
    std::cout << label << std::string(17 - label.size(), ' ') << text << "\n";
}

// Joins the words with single spaces, e.g. {"PLAIN", "LOGIN"} gives "PLAIN LOGIN"; an empty list
// gives "none offered" rather than a blank line.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text.empty() ? "none offered" : text;
}

} // namespace

int RunTestCommand(Arguments arguments) {
    const CommandLine<TestRequest> line =
        ParseCommandLine<TestRequest>(arguments, testOptions, "test");
    if (line.help) {
        std::cout << "Usage: postlane-mail test [PROFILE] [options]\n"
                     "Connects to the profile's server (TLS, certificate checks, "
                     "authentication)\nand reports what it offers. Sends nothing.\n\nOptions:\n";
        PrintOptions<TestRequest>(std::cout, testOptions);
        return exitDone;
    }
    // The expected count is 0 with no operands and 1 otherwise, so only a second operand can
    // disagree with it.
    ExpectOperands(line.operands, line.operands.empty() ? 0 : 1, "at most a profile name", "test");
    TestRequest request;
    ApplyOptions(line, request);
    // With no operand the default profile is used, otherwise the one named by the first operand.
    const Profile profile =
        line.operands.empty() ? LoadDefaultProfile() : LoadProfile(line.operands.front());
    // The trace option goes to the probe; the second member is left empty.
    const ServerFacts facts = ProbeServer(profile, {request.trace, {}});
    Line("Server:", TransportText(profile.transport));
    Line("Greeting:", facts.greeting);
    Line("TLS:", facts.tlsVersion.empty() ? "none" : facts.tlsVersion);
    Line("Size limit:",
         facts.sizeLimit ? std::to_string(*facts.sizeLimit) + " bytes" : "none announced");
    Line("Authentication:", Joined(facts.authMethods));
    // A profile without a user reports "not used"; with one, the probe's authenticated flag
    // chooses "accepted" or "not tried".
    Line("Credentials:", profile.user.empty()  ? "not used"
                         : facts.authenticated ? "accepted"
                                               : "not tried");
    std::cout << "Nothing was sent.\n";
    return exitDone;
}

} // namespace mailsystem::tool
