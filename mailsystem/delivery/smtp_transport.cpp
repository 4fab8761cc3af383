#include "delivery/smtp_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "core/child_process.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;

std::string Unreadable(const fs::path& file, int error) {
    return "The message file \"" + file.string() + "\" cannot be read: " + std::strerror(error) +
           ".";
}

// The stored message, handed to libcurl piece by piece. At its end it runs `atEnd` once,
// before libcurl sends the final dot and waits for the reply.
class MessageSource {
public:
    MessageSource(const fs::path& file, std::function<void()> atEnd)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), file_(file), atEnd_(std::move(atEnd)) {
        struct stat status {};
        if (fd_.Get() < 0 || ::fstat(fd_.Get(), &status) != 0) {
            throw MailError(ErrorKind::Storage, Unreadable(file, errno));
        }
        size_ = status.st_size;
    }

    curl_off_t Size() const noexcept { return size_; }
    bool Ended() const noexcept { return ended_; }
    // Why reading stopped before the end, empty when it did not.
    const std::string& Problem() const noexcept { return problem_; }
    // What `atEnd` threw, for the caller to throw again once libcurl has returned.
    std::exception_ptr Failure() const noexcept { return failure_; }

    // libcurl's read callback; nothing may unwind through libcurl.
    static size_t Read(char* buffer, size_t size, size_t count, void* data) {
        auto* const source = static_cast<MessageSource*>(data);
        try {
            return source->ReadInto(buffer, size * count);
        } catch (...) {
            source->failure_ = std::current_exception();
            return CURL_READFUNC_ABORT;
        }
    }

private:
    size_t ReadInto(char* buffer, size_t room) {
        ssize_t got = 0;
        do {
            got = ::read(fd_.Get(), buffer, room);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            problem_ = Unreadable(file_, errno);
            return CURL_READFUNC_ABORT;
        }
        read_ += got;
        // libcurl stops asking once it has the size it announced, so the end is the last
        // byte handed over, not a read that finds nothing more.
        if ((got == 0 || read_ >= size_) && !ended_) {
            ended_ = true;
            atEnd_();
        }
        return size_t(got);
    }

    Descriptor fd_;
    fs::path file_;
    std::function<void()> atEnd_;
    curl_off_t size_ = 0;
    curl_off_t read_ = 0;
    bool ended_ = false;
    std::string problem_;
    std::exception_ptr failure_;
};

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, ListFree>;

CurlList RecipientList(const std::vector<std::string>& recipients) {
    CurlList list;
    for (const std::string& recipient : recipients) {
        curl_slist* const longer = curl_slist_append(list.get(), ("<" + recipient + ">").c_str());
        if (longer == nullptr) {
            throw std::bad_alloc();
        }
        list.release();
        list.reset(longer);
    }
    return list;
}

void SetTransfer(CURL* handle, const std::string& sender, curl_slist* recipients,
                 MessageSource& source) {
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
    // Every recipient must be accepted: a message half delivered could not be sent again.
#if LIBCURL_VERSION_NUM >= 0x080200
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT_ALLOWFAILS, 0L);
#else
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 0L);
#endif
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &MessageSource::Read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &source);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, source.Size());
}

// The recipients and the source end with the transfer; the handle must not point at them.
void ForgetTransfer(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_READDATA, static_cast<void*>(nullptr));
}

// A refusal that the user mends in the profile, not one about the message.
bool IsProfileProblem(CURLcode result) {
    return result == CURLE_LOGIN_DENIED || result == CURLE_USE_SSL_FAILED;
}

} // namespace

SmtpTransport::SmtpTransport(const Profile& profile, const DeliveryOptions& options)
    : session_(profile, options), usesCredentials_(profile.credentials != CredentialSource::None) {}

DeliveryResult SmtpTransport::Deliver(const Envelope& envelope, const fs::path& message,
                                      const std::function<void()>& dataSent) {
    std::size_t repliesBeforeEnd = 0;
    MessageSource source(message, [&] {
        repliesBeforeEnd = session_.Dialogue().RepliesReceived();
        dataSent();
    });
    if (envelope.recipients.empty()) {
        return {Outcome::Permanent, "The message has no recipients."};
    }
    const CurlList recipients = RecipientList(envelope.recipients);
    SetTransfer(session_.Handle(), "<" + envelope.sender + ">", recipients.get(), source);
    const CURLcode result = session_.Perform();
    ForgetTransfer(session_.Handle());
    if (source.Failure()) {
        std::rethrow_exception(source.Failure());
    }
    if (!source.Problem().empty()) {
        return {Outcome::Temporary, source.Problem()};
    }
    return Judge(result, source.Ended(), repliesBeforeEnd);
}

DeliveryResult SmtpTransport::Judge(CURLcode result, bool ended,
                                    std::size_t repliesBeforeEnd) const {
    DeliveryResult delivery = Verdict(result, ended, repliesBeforeEnd);
    const bool refused =
        delivery.outcome == Outcome::Permanent || delivery.outcome == Outcome::Temporary;
    if (refused && CredentialsUnused()) {
        // Refused as a stranger: the profile, not the message, needs mending.
        delivery.outcome = Outcome::Temporary;
        delivery.reply += "\nThe server offered no authentication, so the profile's user name "
                          "and password were not used.";
    }
    return delivery;
}

bool SmtpTransport::CredentialsUnused() const {
    const SmtpDialogue& dialogue = session_.Dialogue();
    const std::optional<SmtpReply>& reply = dialogue.LastReply();
    const bool pastAuthentication =
        reply && (reply->command == "MAIL" || reply->command == "RCPT" || reply->command == "DATA");
    return usesCredentials_ && pastAuthentication && !dialogue.Authenticated() &&
           !dialogue.OffersAuthentication();
}

DeliveryResult SmtpTransport::Verdict(CURLcode result, bool ended,
                                      std::size_t repliesBeforeEnd) const {
    const SmtpDialogue& dialogue = session_.Dialogue();
    const std::optional<SmtpReply>& reply = dialogue.LastReply();
    if (result == CURLE_OK) {
        return {Outcome::Delivered, reply ? reply->Text() : std::string()};
    }
    if (ended && dialogue.RepliesReceived() == repliesBeforeEnd) {
        return {Outcome::Unknown, "The server did not answer after the message was sent (" +
                                      session_.ErrorText(result) +
                                      "): it may have been delivered."};
    }
    if (reply && reply->code >= 400) {
        const bool permanent = reply->code >= 500 && !IsProfileProblem(result);
        return {permanent ? Outcome::Permanent : Outcome::Temporary, reply->Text()};
    }
    return {Outcome::Temporary, session_.ErrorText(result)};
}

} // namespace mailsystem
