// Simple MAPI: a log-on gives a handle (after the first-run set-up, when it may show a
// dialogue and no profile exists); MAPISendMail composes one message from the records,
// shows it in the form when asked for the dialog (where the user may add recipients when
// it has none), stores it in the Outbox and has it delivered before it returns.
#include <map>
#include <memory>
#include <mutex>

#include "core/address_book.h"
#include "core/mail_error.h"
#include "core/mapped_file.h"
#include "mapi/error_info.h"
#include "mapi/first_run.h"
#include "mapi/logon.h"
#include "mapi/outbox_flush.h"
#include "mapi/submission.h"
#include "mapi/text.h"
#include "platform/mapi.h"

using namespace mailsystem;
using namespace mailsystem::mapi;

namespace {

class Sessions {
public:
    LHANDLE Add(std::shared_ptr<Context> context) {
        std::lock_guard guard(lock_);
        sessions_[next_] = std::move(context);
        return next_++;
    }
    std::shared_ptr<Context> Find(LHANDLE handle) {
        std::lock_guard guard(lock_);
        const auto found = sessions_.find(handle);
        return found == sessions_.end() ? nullptr : found->second;
    }
    bool Remove(LHANDLE handle) {
        std::lock_guard guard(lock_);
        return sessions_.erase(handle) == 1;
    }

private:
    std::mutex lock_;
    std::map<LHANDLE, std::shared_ptr<Context>> sessions_;
    LHANDLE next_ = 1;
};

Sessions& OpenSessions() {
    static Sessions sessions;
    return sessions;
}

// A failure of Simple MAPI: its result code, with the text as the thread's error
// information for callers that look.
struct SimpleFailure {
    ULONG code;
    std::string text;
};

ULONG CodeOf(const MailError& error, ULONG notFound) {
    switch (error.Kind()) {
    case ErrorKind::NotFound:
        return notFound;
    case ErrorKind::Ambiguous:
        return MAPI_E_AMBIGUOUS_RECIPIENT;
    case ErrorKind::Invalid:
        return MAPI_E_INVALID_RECIPS;
    case ErrorKind::Storage:
        break;
    }
    return MAPI_E_FAILURE;
}

// Runs `body`, turning every exception into a result code; no exception leaves the
// library.
template <class Body>
ULONG SimpleGuarded(ULONG notFound, Body&& body) noexcept {
    try {
        return body();
    } catch (const SimpleFailure& failure) {
        Fail(E_FAIL, failure.text);
        return failure.code;
    } catch (const MailError& error) {
        Fail(E_FAIL, error.what());
        return CodeOf(error, notFound);
    } catch (const std::bad_alloc&) {
        Fail(E_OUTOFMEMORY, "Out of memory.");
        return MAPI_E_INSUFFICIENT_MEMORY;
    } catch (const std::exception& error) {
        Fail(E_FAIL, error.what());
        return MAPI_E_FAILURE;
    }
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The attachment's file, mapped; a file that cannot be read fails the call with the
// attachment codes Simple MAPI has for it.
std::unique_ptr<MappedFile> MapAttachment(const std::string& path) {
    try {
        return std::make_unique<MappedFile>(path);
    } catch (const MailError& error) {
        throw SimpleFailure{error.Kind() == ErrorKind::NotFound ? MAPI_E_ATTACHMENT_NOT_FOUND
                                                                : MAPI_E_ATTACHMENT_OPEN_FAILURE,
                            error.what()};
    }
}

// The display text the address book resolves for one recipient record.
std::string DisplayTextOf(const MapiRecipDesc& recipient) {
    const std::string name = FromAnsi(recipient.lpszName);
    const std::string address = FromAnsi(recipient.lpszAddress);
    return address.empty() ? name : name + "[" + address + "]";
}

MessageContent ContentOf(Context& context, const MapiMessage& message,
                         const std::filesystem::path& draft) {
    MessageContent content{context.GetProfile().sender,
                           {},
                           FromAnsi(message.lpszSubject),
                           FromAnsi(message.lpszNoteText),
                           {}};
    for (ULONG i = 0; i < message.nRecipCount && message.lpRecips != nullptr; ++i) {
        content.to.push_back(
            context.Contacts().Resolve(DisplayTextOf(message.lpRecips[i])).mailbox);
    }
    for (ULONG i = 0; i < message.nFileCount && message.lpFiles != nullptr; ++i) {
        const MapiFileDesc& file = message.lpFiles[i];
        const std::string path = FromAnsi(file.lpszPathName);
        const std::string name = FromAnsi(file.lpszFileName);
        const std::unique_ptr<MappedFile> mapped = MapAttachment(path);
        content.attachments.push_back(EncodeAttachment(draft / ("attachment-" + std::to_string(i)),
                                                       name.empty() ? BaseName(path) : name,
                                                       mapped->Bytes()));
    }
    return content;
}

ULONG Send(Context& context, const MapiMessage& message, bool dialog) {
    // The spooler loads while the message is being composed (if the log-on did not
    // start it already).
    context.PrepareSpooler();
    MaildirStore& store = context.Store();
    const std::filesystem::path draft = store.CreateDraft();
    MessageContent content;
    try {
        content = ContentOf(context, message, draft);
    } catch (...) {
        store.DiscardDraft(draft);
        throw;
    }
    if (Submit(context, content, draft, dialog) == Submitted::Cancelled) {
        return MAPI_USER_ABORT;
    }
    return FAILED(FlushOutbox(context)) ? MAPI_E_FAILURE : SUCCESS_SUCCESS;
}

} // namespace

extern "C" {

ULONG MAPILogon(ULONG_PTR, LPSTR profileName, LPSTR, FLAGS flags, ULONG, LPLHANDLE session) {
    if (session == nullptr) {
        return MAPI_E_FAILURE;
    }
    *session = 0;
    return SimpleGuarded(MAPI_E_LOGIN_FAILURE, [&] {
        const std::string name = FromAnsi(profileName);
        if ((flags & MAPI_LOGON_UI) != 0 && name.empty() &&
            RunFirstSetup() == FirstRun::Cancelled) {
            return MAPI_USER_ABORT;
        }
        auto context = std::make_shared<Context>(ProfileForLogon(name));
        // A session is there to send: the spooler loads meanwhile.
        context->PrepareSpooler();
        *session = OpenSessions().Add(std::move(context));
        return SUCCESS_SUCCESS;
    });
}

ULONG MAPISendMail(LHANDLE session, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG) {
    if (message == nullptr) {
        return MAPI_E_FAILURE;
    }
    return SimpleGuarded(MAPI_E_UNKNOWN_RECIPIENT, [&] {
        // Without a session the default profile serves this one call, as Simple MAPI allows.
        std::shared_ptr<Context> context = session == 0
                                               ? std::make_shared<Context>(ProfileForLogon({}))
                                               : OpenSessions().Find(session);
        if (context == nullptr) {
            throw SimpleFailure{MAPI_E_INVALID_SESSION, "The mail session is not open."};
        }
        return Send(*context, *message, (flags & MAPI_DIALOG) != 0);
    });
}

ULONG MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS, ULONG) {
    return OpenSessions().Remove(session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

} // extern "C"
