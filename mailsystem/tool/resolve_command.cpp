/*
 * Runs the `resolve` command. It loads the contacts folder of the chosen profile (the default
 * profile unless --profile names one) into an AddressBook and prints what each operand resolves
 * to, marked as a contact or a one-off address. A text that cannot be resolved prints its error on
 * standard error and makes the exit status a failure, while the remaining texts are still
 * resolved.
 */
#include <iostream>

#include "core/address.h"
#include "core/address_book.h"
#include "core/mail_error.h"
#include "core/profile.h"
#include "tool/commands.h"

namespace mailsystem::tool {
namespace {

struct ResolveRequest {
    std::string profile; // empty: the default profile
};

const Option<ResolveRequest> resolveOptions[] = {
    {"--profile", "NAME", "use the contacts of this profile instead of the default one",
     [](ResolveRequest& request, const std::string& value) { request.profile = value; }},
};

std::string Shown(const Mailbox& mailbox) {
    // For example, an empty name with address a@x gives "<a@x>", and the name Ann gives "Ann
    // <a@x>".
    return mailbox.name.empty() ? "<" + mailbox.address + ">"
                                : mailbox.name + " <" + mailbox.address + ">";
}

} // namespace

int RunResolveCommand(Arguments arguments) {
    const CommandLine<ResolveRequest> line =
        ParseCommandLine<ResolveRequest>(arguments, resolveOptions, "resolve");
    if (line.help) {
        std::cout << "Usage: postlane-mail resolve [--profile NAME] TEXT...\n"
                     "Shows how the address book resolves each recipient text (\"Name[address]\",\n"
                     "\"[address]\" or a name), or why it cannot.\n\nOptions:\n";
        PrintOptions<ResolveRequest>(std::cout, resolveOptions);
        return exitDone;
    }
    // Checked before any profile is loaded, so a missing text fails without touching the settings.
    if (line.operands.empty()) {
        throw UsageError("\"resolve\" needs a text to resolve");
    }
    ResolveRequest request;
    ApplyOptions(line, request);
    const Profile profile =
        request.profile.empty() ? LoadDefaultProfile() : LoadProfile(request.profile);
    const AddressBook book(profile.contactsFolder);
    int status = exitDone;
    for (const std::string& text : line.operands) {
        // The user's text is escaped before being echoed on either stream.
        const std::string shownText = EscapeControlCharacters(text);
        try {
            const AddressBook::Resolution resolution = book.Resolve(text);
            std::cout << shownText << " -> " << Shown(resolution.mailbox)
                      << (resolution.oneOff ? " (one-off)" : " (contact)") << "\n";
        } catch (const MailError& error) {
            std::cerr << shownText << ": " << error.what() << "\n";
            status = exitFailed;
        }
    }
    return status;
}

} // namespace mailsystem::tool
