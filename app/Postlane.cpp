/*
 * Builds one mail message from the command-line options, refuses a run that names no recipient,
 * and then hands the message to Extended MAPI when it is available, else to Simple MAPI.
 * ProcessArgument fills message_ one option at a time. ProcessArguments runs the base processing
 * before it looks at the recipients. Execute then only chooses the sender.
 */
#include "Postlane.h"

#include "errors.h"
#include "filesystem.h"
#include "message.h"

using Console::CCommandLineArgument;
using Console::IsOptionName;
using TObj::CUnicodeString;

namespace {

constexpr char16_t SourceName[] = u"Postlane";

const TObj::CMessage NoRecipients(u"ERR_NO_RECIPIENTS");
const TObj::CMessage Help(u"MSG_HELP");

} // namespace

Mapi::CMailEntry SplitNameAndAddress(const CUnicodeString& value) {
    TOBJ_ASSERT(!value.IsEmpty());
    const int32_t length = value.GetLength();
    // The length test keeps value[length - 1] in range if an empty value gets past the assert. For
    // example, "A <b>" has length 5 and ends with '>'.
    if (length == 0 || value[length - 1] != u'>') {
        return {{}, value};
    }
    // The scan runs backwards from the end, so the last '<' is the one found. In "A <b>" that is
    // index 2.
    for (int32_t open = length - 1; open >= 0; --open) {
        if (value[open] == u'<') {
            // The count leaves out both '<' and the closing '>'. For "A <b>" that is Mid(3, 5 - 2
            // - 2 = 1) = "b", and the name Mid(0, 2) = "A " trims to "A".
            Mapi::CMailEntry entry{value.Mid(0, open), value.Mid(open + 1, length - open - 2)};
            entry.name.Trim();
            entry.value.Trim();
            return entry;
        }
    }
    // The value ends with '>' but has no '<', so all of it is the address, untrimmed.
    return {{}, value};
}

void CPostlaneApplication::SendViaSimpleMapi() {
    Mapi::SendViaSimpleMapi(message_);
}

void CPostlaneApplication::SendViaExtendedMapi() {
    Mapi::SendViaExtendedMapi(message_);
}

void CPostlaneApplication::ProcessArguments() {
    CConsoleApplication::ProcessArguments();
    // The check runs only after every argument is handled, so the recipient may appear anywhere on
    // the command line.
    if (message_.recipients.IsEmpty()) {
        TObj::GenerateCheck(NoRecipients);
    }
}

void CPostlaneApplication::ProcessArgument(const CCommandLineArgument& argument) {
    const CUnicodeString& name = argument.name;
    if (IsOptionName(name, u"subject", u"s")) {
        message_.subject = argument.value;
    } else if (IsOptionName(name, u"body", u"b")) {
        message_.body = argument.value;
    } else if (IsOptionName(name, u"recipient", u"r")) {
        message_.recipients.Append(SplitNameAndAddress(argument.value));
    } else if (IsOptionName(name, u"attachment", u"a")) {
        Mapi::CMailEntry attachment = SplitNameAndAddress(argument.value);
        // Without a "Name <path>" form, the attachment's name is taken from the file part of its
        // path.
        if (attachment.name.IsEmpty()) {
            attachment.name = TObj::ExtractFileName(attachment.value);
        }
        message_.attachments.Append(attachment);
    } else {
        CConsoleApplication::ProcessArgument(argument);
    }
}

void CPostlaneApplication::Execute() {
    // Extended MAPI comes first; Simple MAPI is used only when it is not available.
    if (Mapi::IsExtendedMapiAvailable()) {
        SendViaExtendedMapi();
    } else {
        SendViaSimpleMapi();
    }
}

CUnicodeString CPostlaneApplication::GetHelp() {
    // The help text is filled in with the executable's file name.
    return TObj::GetMessageText(Help, TObj::ExtractFileName(TObj::GetExecutablePath()));
}
