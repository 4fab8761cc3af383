// Simple MAPI: a log-on gives a handle; MAPISendMail composes one message from the
// records, shows it in the form when asked for the dialog, stores it in the Outbox and
// has it delivered before it returns.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/address_book.h"
#include "core/mail_error.h"
#include "mapi/error_info.h"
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

// A file mapped for reading, for as long as the attachment is encoded from it.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Refuse(path, errno);
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
            close(fd);
            Refuse(path, error);
        }
        size_ = static_cast<size_t>(status.st_size);
        data_ = size_ == 0 ? nullptr : mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        const int error = errno;
        close(fd);
        if (data_ == MAP_FAILED) {
            Refuse(path, error);
        }
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            munmap(data_, size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> Bytes() const {
        return {static_cast<const std::byte*>(data_), size_};
    }

private:
    [[noreturn]] static void Refuse(const std::string& path, int error) {
        const ULONG code = error == ENOENT || error == ENOTDIR ? MAPI_E_ATTACHMENT_NOT_FOUND
                                                               : MAPI_E_ATTACHMENT_OPEN_FAILURE;
        throw SimpleFailure{code, "The attachment \"" + path +
                                      "\" cannot be read: " + std::strerror(error) + "."};
    }

    void* data_ = nullptr;
    size_t size_ = 0;
};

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
        const MappedFile mapped(path);
        content.attachments.push_back(EncodeAttachment(draft / ("attachment-" + std::to_string(i)),
                                                       name.empty() ? BaseName(path) : name,
                                                       mapped.Bytes()));
    }
    return content;
}

ULONG Send(Context& context, const MapiMessage& message, bool dialog) {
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

ULONG MAPILogon(ULONG_PTR, LPSTR profileName, LPSTR, FLAGS, ULONG, LPLHANDLE session) {
    if (session == nullptr) {
        return MAPI_E_FAILURE;
    }
    *session = 0;
    return SimpleGuarded(MAPI_E_LOGIN_FAILURE, [&] {
        auto context = std::make_shared<Context>(ProfileForLogon(FromAnsi(profileName)));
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
