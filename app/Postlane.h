// The program: one e-mail message from the command line, handed to the mail system.
#pragma once

#include "ConsoleApplication.h"
#include "MailMessage.h"
#include "unicodestring.h"

// Splits "Display Name <address>" into the trimmed name and address. A value that does
// not end with '>', or has no '<' before it, is all address (untrimmed) with an empty
// name; the last '<' wins. An empty value is an internal error.
Mapi::CMailEntry SplitNameAndAddress(const TObj::CUnicodeString& value);

// Takes subject, body, recipients and attachments from the command line and sends them
// through Extended MAPI when a session can be opened, else through Simple MAPI. A run
// without a recipient is refused before anything is sent.
class CPostlaneApplication : public Console::CConsoleApplication {
public:
    // The message as the arguments built it, in command-line order.
    const Mapi::CMailMessage& GetMailMessage() const noexcept { return message_; }

    void SendViaSimpleMapi();
    void SendViaExtendedMapi();

protected:
    void ProcessArguments() override;
    // "subject"/"s", "body"/"b", "recipient"/"r" and "attachment"/"a", any abbreviation
    // down to the short name; every other entry goes to the base.
    void ProcessArgument(const Console::CCommandLineArgument& argument) override;
    void Execute() override;
    TObj::CUnicodeString GetHelp() override;

private:
    Mapi::CMailMessage message_;
};
