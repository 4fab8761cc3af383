#include "core/attachment_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include "core/content_type.h"
#include "core/error_text.h"
#include "core/file_output.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"

namespace mailsystem {

namespace fs = std::filesystem;

namespace {

// Pieces in which an attachment is encoded: large enough to keep the calls few, small
// enough that the buffers stay a fraction of a large attachment. A multiple of the 57
// bytes of one base64 line.
constexpr std::size_t EncodePiece = 57 * 16 * 1024;

MailError AttachmentFileError(const fs::path& path, int error) {
    return MailError(ErrorKind::Storage, "The attachment file " + Quoted(path.string()) +
                                             " cannot be written: " + Reason(error) + ".");
}

// The file EncodeAttachment writes; removed again unless it is closed whole.
class NewFile {
public:
    explicit NewFile(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw AttachmentFileError(path_, errno);
        }
    }
    ~NewFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(std::string_view data) {
        try {
            WriteAll(fd_, data);
        } catch (const std::system_error& failure) {
            Discard(failure.code().value());
        }
    }

    void Close() {
        const int closed = ::close(fd_);
        const int error = errno;
        fd_ = -1;
        if (closed != 0) {
            Discard(error);
        }
    }

private:
    [[noreturn]] void Discard(int error) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        ::unlink(path_.c_str());
        throw AttachmentFileError(path_, error);
    }

    fs::path path_;
    int fd_ = -1;
};

// Base64 as GMime encodes it, with CRLF line ends. GMime's encoder ends its lines with a
// lone LF, and base64 text holds no other CR or LF, so each LF gains its CR here, a line
// at a time, where a general line-end filter would have to look at every byte.
class Base64Lines {
public:
    Base64Lines() { g_mime_encoding_init_encode(&state_, GMIME_CONTENT_ENCODING_BASE64); }

    // The lines `piece` completes; with `last`, also the rest, its line ended.
    std::string_view Encode(std::span<const std::byte> piece, bool last) {
        const auto* input = reinterpret_cast<const char*>(piece.data());
        encoded_.resize(g_mime_encoding_outlen(&state_, piece.size()));
        const std::size_t length =
            last ? g_mime_encoding_flush(&state_, input, piece.size(), encoded_.data())
                 : g_mime_encoding_step(&state_, input, piece.size(), encoded_.data());
        return WithCrlf(std::string_view(encoded_.data(), length));
    }

private:
    std::string_view WithCrlf(std::string_view lines) {
        lines_.clear();
        lines_.reserve(lines.size() + lines.size() / 60 + 2);
        for (std::size_t end = lines.find('\n'); end != std::string_view::npos;
             end = lines.find('\n')) {
            lines_.append(lines.data(), end);
            lines_ += "\r\n";
            lines.remove_prefix(end + 1);
        }
        lines_ += lines;
        return lines_;
    }

    GMimeEncoding state_{};
    std::string encoded_;
    std::string lines_;
};

} // namespace

AttachmentPart EncodeAttachment(const fs::path& encodedFile, std::string fileName,
                                std::span<const std::byte> data) {
    EnsureGMime();
    std::string contentType = ContentTypeOf(data);
    NewFile file(encodedFile);
    Base64Lines encoder;
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(EncodePiece, data.size() - at);
        file.Write(encoder.Encode(data.subspan(at, piece), at + piece == data.size()));
        at += piece;
    } while (at < data.size());
    file.Close();
    return {std::move(fileName), std::move(contentType), encodedFile, data.size()};
}

} // namespace mailsystem
