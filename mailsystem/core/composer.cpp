#include "core/composer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include "core/content_type.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"
#include "core/utf8.h"

namespace mailsystem {

namespace fs = std::filesystem;

namespace {

// Pieces in which an attachment is encoded: large enough to keep the calls few, small
// enough that GMime's filter buffers stay a fraction of a large attachment.
constexpr std::size_t encodePiece = 64 * 1024;

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const noexcept {
        g_mime_format_options_free(options);
    }
};

std::string Reason(int error) {
    return std::system_category().message(error != 0 ? error : EIO);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Valid UTF-8, each invalid sequence replaced by U+FFFD. A NUL is valid text here (a body
// may hold one), but GLib takes it for the end, so each piece between NULs is repaired on
// its own.
std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (;;) {
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!piece.empty()) {
            gchar* repaired = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
            valid += repaired;
            g_free(repaired);
        }
        if (nul == std::string_view::npos) {
            return valid;
        }
        valid += '\0';
        text.remove_prefix(nul + 1);
    }
}

// Text for a header: valid UTF-8 in which every control character (C0, DEL, C1) is a
// blank, so that nothing in a value can end its header line or start another. Blanks at
// either end are dropped, since no reader keeps them.
std::string HeaderText(std::string_view text) {
    const std::string valid = ValidUtf8(text);
    std::string clean;
    clean.reserve(valid.size());
    const char* end = valid.data() + valid.size();
    for (const char* character = valid.data(); character < end;) {
        const char* next = NextCharacter(character);
        if (g_unichar_iscntrl(g_utf8_get_char(character))) {
            clean += ' ';
        } else {
            clean.append(character, next);
        }
        character = next;
    }
    const std::size_t first = clean.find_first_not_of(' ');
    return first == std::string::npos
               ? std::string()
               : clean.substr(first, clean.find_last_not_of(' ') + 1 - first);
}

// Readers decode whatever is shaped like an encoded word ("=?utf-8?q?=0A?="), also inside
// a word or a quoted string where RFC 2047 says they must not, but GMime 3.2 writes such
// ASCII text as it stands: a subject or a name holding one would reach the reader changed,
// with line breaks of the sender's choosing. Such a value is handed to GMime as encoded
// words already (the base64 is GMime's encoder); GMime takes them for short ASCII words,
// writes them as they stand and folds between them.
std::string AsEncodedWords(std::string_view text) {
    // 45 bytes make 60 base64 characters, an encoded word well within 75.
    constexpr std::size_t pieceLimit = 45;
    std::string words;
    while (!text.empty()) {
        std::size_t piece = 0;
        while (piece < text.size()) {
            const auto next =
                static_cast<std::size_t>(NextCharacter(text.data() + piece) - text.data());
            if (next > pieceLimit) {
                break;
            }
            piece = next;
        }
        GMimeEncoding encoder;
        g_mime_encoding_init_encode(&encoder, GMIME_CONTENT_ENCODING_BASE64);
        std::string encoded(g_mime_encoding_outlen(&encoder, piece), '\0');
        encoded.resize(g_mime_encoding_flush(&encoder, text.data(), piece, encoded.data()));
        while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) {
            encoded.pop_back();
        }
        words += (words.empty() ? "=?utf-8?b?" : " =?utf-8?b?") + encoded + "?=";
        text.remove_prefix(piece);
    }
    return words;
}

// A subject or display name as GMime is to encode it.
std::string HeaderValue(std::string_view text) {
    std::string clean = HeaderText(text);
    return clean.find("=?") == std::string::npos ? clean : AsEncodedWords(clean);
}

bool HasLoneCarriageReturn(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos;
         at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            return true;
        }
    }
    return false;
}

// The host's fully qualified name for Message-IDs, looked up once per process: the
// lookup may ask a name server, and the name does not change while the program runs.
const std::string& HostName() {
    static const std::string name = [] {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') {
            return std::string("localhost");
        }
        std::string found(host.data());
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host.data(), nullptr, &hints, &result) == 0) {
            if (result->ai_canonname != nullptr && result->ai_canonname[0] != '\0') {
                found = result->ai_canonname;
            }
            ::freeaddrinfo(result);
        }
        return found;
    }();
    return name;
}

// A stream over a FILE for GMime to write to. GMime's descriptor streams report a short
// write as success and lose the failure when no write follows it; a FILE keeps its error
// indicator until it is closed, so checking it once at the end catches every failure.
Owned<GMimeStream> StreamOver(FILE* file) {
    Owned<GMimeStream> stream(g_mime_stream_file_new(file));
    g_mime_stream_file_set_owner(GMIME_STREAM_FILE(stream.get()), FALSE);
    return stream;
}

MailError AttachmentFileError(const fs::path& path, int error) {
    return MailError(ErrorKind::Storage, "The attachment file " + Quoted(path.string()) +
                                             " cannot be written: " + Reason(error) + ".");
}

// The file EncodeAttachment writes; removed again unless it is closed whole.
class NewFile {
public:
    explicit NewFile(const fs::path& path) : path_(path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw AttachmentFileError(path_, errno);
        }
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int error = errno;
            ::close(fd);
            Discard(error);
        }
    }
    ~NewFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
            ::unlink(path_.c_str());
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    FILE* Get() const noexcept { return file_; }

    // Throws, removing the file, when a write to it has failed so far.
    void ThrowIfFailed() {
        if (std::ferror(file_)) {
            Discard(errno);
        }
    }

    void Close() {
        ThrowIfFailed();
        const int closed = std::fclose(file_);
        const int error = errno;
        file_ = nullptr;
        if (closed != 0) {
            Discard(error);
        }
    }

private:
    [[noreturn]] void Discard(int error) {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        ::unlink(path_.c_str());
        throw AttachmentFileError(path_, error);
    }

    fs::path path_;
    FILE* file_ = nullptr;
};

void AddMailbox(GMimeMessage* message, GMimeAddressType type, const Mailbox& mailbox) {
    const std::string name = HeaderValue(mailbox.name);
    const std::string address = HeaderText(mailbox.address);
    Owned<InternetAddress> entry(
        internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str()));
    internet_address_set_charset(entry.get(), "utf-8");
    internet_address_list_add(g_mime_message_get_addresses(message, type), entry.get());
}

// The body as a text/plain part. Its content is kept canonical (CRLF line ends, which
// GMime's filter makes of lone LFs; the last line ended too) so that every transfer
// encoding carries CRLF line ends.
// GMime's best encoding for 7-bit transport keeps lines within 998 octets and NULs intact,
// but it would leave a lone CR raw on the wire, where it would be taken for a line end: a
// body with one goes quoted-printable, which writes it as =0D.
Owned<GMimeObject> BodyPart(std::string_view body) {
    std::string text = ValidUtf8(body);
    // A last line without its line end would gain one in quoted-printable but not in the
    // other encodings; ending it here makes every encoding read back alike. CR LF, not LF,
    // so that a lone CR before it stays one.
    if (!text.empty() && text.back() != '\n') {
        text += "\r\n";
    }
    Owned<GMimeStream> content(g_mime_stream_mem_new());
    {
        Owned<GMimeStream> canonical(g_mime_stream_filter_new(content.get()));
        Owned<GMimeFilter> lineEnds(g_mime_filter_unix2dos_new(FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(canonical.get()), lineEnds.get());
        g_mime_stream_write(canonical.get(), text.data(), text.size());
        g_mime_stream_flush(canonical.get());
    }
    g_mime_stream_reset(content.get());

    Owned<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_charset(part.get(), "utf-8");
    Owned<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());

    GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(
        GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
    if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) {
        encoding = HasLoneCarriageReturn(text) ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                               : GMIME_CONTENT_ENCODING_7BIT;
    }
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding);
    return Owned<GMimeObject>(GMIME_OBJECT(part.release()));
}

// An attachment as a part whose content is its encoded file, streamed as it stands when
// the message is written.
Owned<GMimeObject> AttachmentObject(const AttachmentPart& attachment) {
    GError* error = nullptr;
    Owned<GMimeStream> file(
        g_mime_stream_fs_open(attachment.encodedFile.c_str(), O_RDONLY | O_CLOEXEC, 0, &error));
    if (!file) {
        std::string reason = error != nullptr ? error->message : Reason(EIO);
        g_clear_error(&error);
        throw MailError(ErrorKind::Storage, "The attachment file " +
                                                Quoted(attachment.encodedFile.string()) +
                                                " cannot be read: " + reason + ".");
    }
    Owned<GMimePart> part(g_mime_part_new());
    Owned<GMimeContentType> type(
        g_mime_content_type_parse(nullptr, attachment.contentType.c_str()));
    g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    // As an RFC 2231 parameter (format options); a name shaped like an encoded word is
    // written quoted as it is, which lenient readers may decode all the same.
    g_mime_part_set_filename(part.get(), HeaderText(attachment.fileName).c_str());
    Owned<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(file.get(), GMIME_CONTENT_ENCODING_BASE64));
    g_mime_part_set_content(part.get(), wrapper.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return Owned<GMimeObject>(GMIME_OBJECT(part.release()));
}

Owned<GMimeObject> ContentPart(const MessageContent& content) {
    Owned<GMimeObject> body = BodyPart(content.body);
    if (content.attachments.empty()) {
        return body;
    }
    Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), body.get());
    for (const AttachmentPart& attachment : content.attachments) {
        g_mime_multipart_add(mixed.get(), AttachmentObject(attachment).get());
    }
    return Owned<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

Owned<GMimeMessage> NewMessage(const MessageContent& content) {
    Owned<GMimeMessage> message(g_mime_message_new(FALSE));
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    AddMailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, content.from);
    for (const Mailbox& recipient : content.to) {
        AddMailbox(message.get(), GMIME_ADDRESS_TYPE_TO, recipient);
    }
    g_mime_message_set_subject(message.get(), HeaderValue(content.subject).c_str(), "utf-8");
    gchar* id = g_mime_utils_generate_message_id(HostName().c_str());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "MIME-Version", "1.0", nullptr);
    g_mime_message_set_mime_part(message.get(), ContentPart(content).get());
    return message;
}

[[noreturn]] void ThrowWriteError(int error) {
    throw MailError(ErrorKind::Storage, "The message cannot be written: " + Reason(error) + ".");
}

// Writes `message` at the position of `fd`, through a FILE of its own so that `fd` stays
// open for the caller.
void WriteMessage(GMimeObject* message, GMimeFormatOptions* options, int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        ThrowWriteError(errno);
    }
    FILE* file = ::fdopen(copy, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(copy);
        ThrowWriteError(error);
    }
    errno = 0;
    bool failed = false;
    {
        const Owned<GMimeStream> stream = StreamOver(file);
        failed = g_mime_object_write_to_stream(message, options, stream.get()) == -1 ||
                 g_mime_stream_flush(stream.get()) != 0 || std::ferror(file);
    }
    int error = errno;
    if (std::fclose(file) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed) {
        ThrowWriteError(error);
    }
}

} // namespace

AttachmentPart EncodeAttachment(const fs::path& encodedFile, std::string fileName,
                                std::span<const std::byte> data) {
    EnsureGMime();
    std::string contentType = ContentTypeOf(data);
    NewFile file(encodedFile);
    {
        Owned<GMimeStream> output = StreamOver(file.Get());
        Owned<GMimeStream> encoder(g_mime_stream_filter_new(output.get()));
        Owned<GMimeFilter> base64(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_BASE64, TRUE));
        Owned<GMimeFilter> lineEnds(g_mime_filter_unix2dos_new(FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(encoder.get()), base64.get());
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(encoder.get()), lineEnds.get());
        for (std::size_t at = 0; at < data.size(); at += encodePiece) {
            const auto piece = data.subspan(at, std::min(encodePiece, data.size() - at));
            g_mime_stream_write(encoder.get(), reinterpret_cast<const char*>(piece.data()),
                                piece.size());
            file.ThrowIfFailed();
        }
        g_mime_stream_flush(encoder.get());
    }
    file.Close();
    return {std::move(fileName), std::move(contentType), encodedFile, data.size()};
}

void ComposeMessage(const MessageContent& content, int fd) {
    EnsureGMime();
    const Owned<GMimeMessage> message = NewMessage(content);
    const std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(
        g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(),
                                                    GMIME_PARAM_ENCODING_METHOD_RFC2231);
    WriteMessage(GMIME_OBJECT(message.get()), options.get(), fd);
}

} // namespace mailsystem
