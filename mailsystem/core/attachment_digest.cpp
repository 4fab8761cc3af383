/*
 * Hashes an attachment's decoded content by streaming its base64 file through GMime's decoder into
 * a GLib SHA-256 checksum, a piece at a time, so the whole attachment is never in memory.
 * EnsureGMime is called before any GMime use.
 */
#include "core/attachment_digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <gmime/gmime.h>

#include "core/address.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

constexpr std::size_t readPiece = 64 * 1024;

struct ChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

[[noreturn]] void ThrowUnreadable(const AttachmentPart& part, int error) {
    throw MailError(ErrorKind::Storage, "The attachment file \"" +
                                            EscapeControlCharacters(part.encodedFile.string()) +
                                            "\" cannot be read: " + std::strerror(error) + ".");
}

} // namespace

std::string AttachmentDigest(const AttachmentPart& part) {
    EnsureGMime();
    std::ifstream file(part.encodedFile, std::ios::binary);
    if (!file) {
        ThrowUnreadable(part, errno);
    }
    const std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    GMimeEncoding decoder;
    g_mime_encoding_init_decode(&decoder, GMIME_CONTENT_ENCODING_BASE64);
    std::vector<char> encoded(readPiece);
    // g_mime_encoding_outlen for a full piece bounds what any one step or the final flush can
    // emit, so one buffer serves both.
    std::vector<char> decoded(g_mime_encoding_outlen(&decoder, readPiece));
    // The last, short read sets end of file but its gcount bytes are still decoded before the loop
    // ends.
    while (file) {
        file.read(encoded.data(), static_cast<std::streamsize>(encoded.size()));
        const auto count = static_cast<std::size_t>(file.gcount());
        const std::size_t length =
            g_mime_encoding_step(&decoder, encoded.data(), count, decoded.data());
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(decoded.data()),
                          static_cast<gssize>(length));
    }
    // Only bad() marks a read failure; end of file and the short read before it are normal.
    if (file.bad()) {
        ThrowUnreadable(part, errno);
    }
    // The flush emits the bytes the decoder still holds from an incomplete group of base64
    // characters.
    const std::size_t length = g_mime_encoding_flush(&decoder, nullptr, 0, decoded.data());
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(decoded.data()),
                      static_cast<gssize>(length));
    // The hex text belongs to the checksum, so it is copied into the returned string before the
    // checksum is freed.
    return g_checksum_get_string(checksum.get());
}

} // namespace mailsystem
