/*
 * Writes and reads the text journal of a queued message. FormatJournal writes one escaped
 * key-value line per field in a fixed order. ParseJournal splits the text into LF-ended lines,
 * unescapes each value and hands it to ApplyJournalLine, which fills the Journal and records each
 * single-use key in a shared "seen" list so that a repeated key is refused. After the last line,
 * ParseJournal checks that the required keys and at least one recipient were present. Any problem
 * gives a JournalRead without a journal, whose message is built by JournalProblem and names the
 * line that failed.
 */
#include "core/queue_journal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

namespace mailsystem {
namespace {

using std::chrono::seconds;

// Times in a journal lie within about 3000 years of 1970, so that no damaged value
// overflows the clock's nanoseconds.
constexpr long long journalTimeLimit = 100'000'000'000;
// Keeps a parsed attempt count far below the maximum of unsigned, so the cast in ApplyJournalLine
// cannot wrap.
constexpr long long journalAttemptsLimit = 1'000'000;

// Each character is mapped on its own: a reply of two lines, "451-busy" CR LF "451 later", becomes
// one line with a literal backslash-r and backslash-n between the two parts.
std::string Escaped(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        escaped += c == '\\' ? "\\\\" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return escaped;
}

// Reverses Escaped. A trailing lone backslash, or a backslash before anything other than \, r or
// n, gives nullopt, which ParseJournal reports as a damaged line.
std::optional<std::string> Unescaped(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
        case '\\':
            text += '\\';
            break;
        case 'r':
            text += '\r';
            break;
        case 'n':
            text += '\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

JournalRead Damaged(unsigned line, std::string_view what) {
    return {std::nullopt, JournalProblem("is damaged (line " + std::to_string(line) + ": " +
                                         std::string(what) + ")")};
}

// from_chars must use the whole text, so "12x", " 12" and "+12" are refused; a value it cannot
// hold, or one beyond plus or minus limit, also gives nullopt.
std::optional<long long> Integer(std::string_view text, long long limit) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > limit ||
        value < -limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<Clock::time_point> TimeFrom(std::string_view text) {
    const std::optional<long long> value = Integer(text, journalTimeLimit);
    if (!value) {
        return std::nullopt;
    }
    return Clock::time_point(seconds(*value));
}

// Sets the field of one journal line; false for a key that is unknown, repeated or whose
// value does not fit it.
bool ApplyJournalLine(Journal& journal, std::string_view key, std::string value,
                      std::vector<std::string_view>& seen) {
    // Recipients may repeat and bypass "seen"; each line adds one more.
    if (key == "recipient") {
        journal.envelope.recipients.push_back(std::move(value));
        return true;
    }
    // Every other key may appear once. The views in "seen" point into the text ParseJournal was
    // given, which stays alive for the whole parse.
    if (std::ranges::find(seen, key) != seen.end()) {
        return false;
    }
    seen.push_back(key);
    if (key == "sender") {
        journal.envelope.sender = std::move(value);
        return true;
    }
    if (key == "last-reply") {
        journal.lastReply = std::move(value);
        return true;
    }
    // A negative count is refused as well as one beyond the limit.
    if (key == "attempts") {
        const std::optional<long long> attempts = Integer(value, journalAttemptsLimit);
        if (!attempts || *attempts < 0) {
            return false;
        }
        journal.attempts = static_cast<unsigned>(*attempts);
        return true;
    }
    // Every remaining known key holds a time, so the value is parsed before the key is matched; an
    // unknown key fails either here or at the final else.
    const std::optional<Clock::time_point> time = TimeFrom(value);
    if (!time) {
        return false;
    }
    if (key == "queued") {
        journal.queued = *time;
    } else if (key == "last-attempt") {
        journal.lastAttempt = *time;
    } else if (key == "next-attempt") {
        journal.nextAttempt = *time;
    } else {
        return false;
    }
    return true;
}

} // namespace

// duration_cast truncates toward zero, so the fraction of a second is dropped.
long long UnixSeconds(Clock::time_point time) {
    return std::chrono::duration_cast<seconds>(time.time_since_epoch()).count();
}

// The line order matches the format the header shows. An empty lastReply is left out, and
// ParseJournal then leaves it empty, so it reads back the same.
std::string FormatJournal(const Journal& journal) {
    const auto line = [](std::string_view key, std::string_view value) {
        return std::string(key) + " " + Escaped(value) + "\n";
    };
    const auto stamp = [](Clock::time_point when) { return std::to_string(UnixSeconds(when)); };
    std::string text = line("sender", journal.envelope.sender);
    for (const std::string& recipient : journal.envelope.recipients) {
        text += line("recipient", recipient);
    }
    text += line("queued", stamp(journal.queued));
    text += line("attempts", std::to_string(journal.attempts));
    if (journal.lastAttempt) {
        text += line("last-attempt", stamp(*journal.lastAttempt));
    }
    text += line("next-attempt", stamp(journal.nextAttempt));
    if (!journal.lastReply.empty()) {
        text += line("last-reply", journal.lastReply);
    }
    return text;
}

std::string JournalProblem(std::string_view what) {
    return "The queue journal of this message " + std::string(what) +
           ", so its envelope is unknown and it cannot be sent.";
}

// After the loop, "line" is one past the last line; the messages about missing keys use that
// number.
JournalRead ParseJournal(std::string_view text) {
    Journal journal;
    std::vector<std::string_view> seen;
    unsigned line = 1;
    for (; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        // The last line must end with LF too; text without one is taken as a write that was cut
        // off.
        if (end == std::string_view::npos) {
            return Damaged(line, "it is cut off");
        }
        const std::string_view entry = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The key runs up to the first space. A line with no space has no value and is damaged;
        // "key " with nothing after it gives an empty value, which is valid only for sender,
        // recipient and last-reply.
        const std::size_t blank = entry.find(' ');
        const std::string_view key = entry.substr(0, blank);
        std::optional<std::string> value =
            blank == std::string_view::npos ? std::nullopt : Unescaped(entry.substr(blank + 1));
        if (!value || !ApplyJournalLine(journal, key, std::move(*value), seen)) {
            // The key is cut to 40 characters so that one damaged line cannot swell the message.
            return Damaged(line, "cannot read \"" + std::string(key.substr(0, 40)) + "\"");
        }
    }
    // last-attempt and last-reply may be absent. Recipients are never added to "seen", so they are
    // checked on their own below.
    for (const std::string_view required : {"sender", "queued", "attempts", "next-attempt"}) {
        if (std::ranges::find(seen, required) == seen.end()) {
            return Damaged(line, "no " + std::string(required));
        }
    }
    if (journal.envelope.recipients.empty()) {
        return Damaged(line, "no recipient");
    }
    return {std::move(journal), {}};
}

} // namespace mailsystem
