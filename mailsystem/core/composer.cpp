#include "core/composer.h"

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include "core/error_text.h"
#include "core/file_output.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"
#include "core/utf8.h"

namespace mailsystem {

namespace fs = std::filesystem;

namespace {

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

// An attachment as a part whose content stands in for its encoded file: `placeholder`,
// which GMime writes as it stands, since the content is marked as encoded already.
Owned<GMimeObject> AttachmentObject(const AttachmentPart& attachment,
                                    const std::string& placeholder) {
    Owned<GMimePart> part(g_mime_part_new());
    Owned<GMimeContentType> type(
        g_mime_content_type_parse(nullptr, attachment.contentType.c_str()));
    g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    // As an RFC 2231 parameter (format options); a name shaped like an encoded word is
    // written quoted as it is, which lenient readers may decode all the same.
    g_mime_part_set_filename(part.get(), HeaderText(attachment.fileName).c_str());
    Owned<GMimeStream> content(
        g_mime_stream_mem_new_with_buffer(placeholder.data(), placeholder.size()));
    Owned<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_BASE64));
    g_mime_part_set_content(part.get(), wrapper.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return Owned<GMimeObject>(GMIME_OBJECT(part.release()));
}

Owned<GMimeObject> ContentPart(const MessageContent& content,
                               const std::vector<std::string>& placeholders) {
    Owned<GMimeObject> body = BodyPart(content.body);
    if (content.attachments.empty()) {
        return body;
    }
    Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), body.get());
    for (std::size_t index = 0; index < content.attachments.size(); ++index) {
        g_mime_multipart_add(
            mixed.get(), AttachmentObject(content.attachments[index], placeholders[index]).get());
    }
    return Owned<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

Owned<GMimeMessage> NewMessage(const MessageContent& content,
                               const std::vector<std::string>& placeholders) {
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
    g_mime_message_set_mime_part(message.get(), ContentPart(content, placeholders).get());
    return message;
}

[[noreturn]] void ThrowWriteError(int error) {
    throw MailError(ErrorKind::Storage, "The message cannot be written: " + Reason(error) + ".");
}

// One line per attachment, each unlike any other text of the message: a random token
// (it cannot come from the message's content) and the attachment's number.
std::vector<std::string> Placeholders(std::size_t count) {
    gchar* token = g_uuid_string_random();
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < count; ++index) {
        lines.push_back("attachment-" + std::to_string(index) + "-" + token + "\n");
    }
    g_free(token);
    return lines;
}

// The message as GMime writes it, CRLF line ends throughout, placeholders included.
std::string Layout(GMimeObject* message) {
    const std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(
        g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(),
                                                    GMIME_PARAM_ENCODING_METHOD_RFC2231);
    const Owned<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(message, options.get(), memory.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Copies the encoded attachment to the position of `fd`.
void CopyEncoded(const AttachmentPart& attachment, int fd) {
    const int source = ::open(attachment.encodedFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        throw MailError(ErrorKind::Storage, "The attachment file " +
                                                Quoted(attachment.encodedFile.string()) +
                                                " cannot be read: " + Reason(errno) + ".");
    }
    try {
        AppendFileContent(source, fd);
    } catch (...) {
        ::close(source);
        throw;
    }
    ::close(source);
}

// Writes `layout` at the position of `fd` with each placeholder line (CRLF-ended, as
// GMime wrote it) replaced by the encoded attachment it stands for.
void WriteMessage(std::string_view layout, const std::vector<std::string>& placeholders,
                  const std::vector<AttachmentPart>& attachments, int fd) {
    for (std::size_t index = 0; index < attachments.size(); ++index) {
        std::string line = placeholders[index];
        line.insert(line.size() - 1, "\r");
        const std::size_t at = layout.find(line);
        if (at == std::string_view::npos) {
            throw std::logic_error("GMime did not write the content of an attachment.");
        }
        WriteAll(fd, layout.substr(0, at));
        CopyEncoded(attachments[index], fd);
        layout.remove_prefix(at + line.size());
    }
    WriteAll(fd, layout);
}

} // namespace

// GMime lays the message out; the encoded attachments, most of its bytes, are copied into
// it from their files by the kernel, where GMime left a placeholder line for each.
void ComposeMessage(const MessageContent& content, int fd) {
    EnsureGMime();
    const std::vector<std::string> placeholders = Placeholders(content.attachments.size());
    const Owned<GMimeMessage> message = NewMessage(content, placeholders);
    try {
        WriteMessage(Layout(GMIME_OBJECT(message.get())), placeholders, content.attachments, fd);
    } catch (const std::system_error& failure) {
        ThrowWriteError(failure.code().value());
    }
}

} // namespace mailsystem
