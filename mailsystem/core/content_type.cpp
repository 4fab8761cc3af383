#include "core/content_type.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <magic.h>

namespace mailsystem {

namespace {

constexpr std::size_t sniffLimit = 64 * 1024;
constexpr std::string_view unknownType = "application/octet-stream";

// A MIME token (RFC 2045): printable ASCII without blanks and tspecials.
bool IsToken(std::string_view text) {
    constexpr std::string_view specials = "()<>@,;:\\\"/[]?=";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return c > ' ' && c < 0x7F && specials.find(c) == std::string_view::npos;
    });
}

// libmagic's answer reduced to type/subtype, or the unknown type when it is not one.
std::string TypeFromAnswer(const char* answer) {
    if (answer == nullptr) {
        return std::string(unknownType);
    }
    std::string_view type(answer);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') {
        type.remove_suffix(1);
    }
    const std::size_t slash = type.find('/');
    if (slash == std::string_view::npos || !IsToken(type.substr(0, slash)) ||
        !IsToken(type.substr(slash + 1))) {
        return std::string(unknownType);
    }
    return std::string(type);
}

// The process's one magic cookie. libmagic's database is loaded on first use, since
// loading it costs more than most lookups; a database that cannot be loaded makes every
// answer the unknown type rather than an error, as a content type is only a hint.
class MagicDatabase {
public:
    MagicDatabase() : cookie_(magic_open(MAGIC_MIME_TYPE)) {
        if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
            magic_close(cookie_);
            cookie_ = nullptr;
        }
    }
    ~MagicDatabase() {
        if (cookie_ != nullptr) {
            magic_close(cookie_);
        }
    }
    MagicDatabase(const MagicDatabase&) = delete;
    MagicDatabase& operator=(const MagicDatabase&) = delete;

    std::string TypeOf(std::span<const std::byte> data) {
        if (cookie_ == nullptr) {
            return std::string(unknownType);
        }
        // libmagic may read its buffer argument even for a length of 0.
        static constexpr char empty[1] = {};
        const void* bytes = data.empty() ? empty : static_cast<const void*>(data.data());
        const std::lock_guard lock(mutex_);
        return TypeFromAnswer(magic_buffer(cookie_, bytes, std::min(data.size(), sniffLimit)));
    }

private:
    std::mutex mutex_;
    magic_t cookie_;
};

} // namespace

std::string ContentTypeOf(std::span<const std::byte> data) {
    static MagicDatabase database;
    return database.TypeOf(data);
}

} // namespace mailsystem
