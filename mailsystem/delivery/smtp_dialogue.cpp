#include "delivery/smtp_dialogue.h"

#include <algorithm>
#include <cctype>

namespace mailsystem {
namespace {

constexpr std::string_view redacted = "<redacted>";
constexpr int challengeCode = 334;
constexpr int authenticatedCode = 235;

bool IsDigit(char character) {
    return std::isdigit(static_cast<unsigned char>(character)) != 0;
}

// The reply code of a server line, 0 when it has none.
int ReplyCode(std::string_view line) {
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, IsDigit)) {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A line "250-..." says that more lines of the same reply follow.
bool ContinuesReply(std::string_view line) {
    return ReplyCode(line) != 0 && line.size() > 3 && line[3] == '-';
}

std::string UpperVerb(std::string_view line) {
    std::string verb(line.substr(0, line.find(' ')));
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return verb;
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// Hands each complete line of `pending` + `bytes` to `take`, keeping an incomplete end.
template <typename Take>
void SplitLines(std::string& pending, std::string_view bytes, Take take) {
    pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
        take(WithoutLineEnd(std::string_view(pending).substr(start, end - start)));
        start = end + 1;
    }
    pending.erase(0, start);
}

} // namespace

std::string SmtpReply::Text() const {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

void SmtpDialogue::Record(curl_infotype type, std::string_view bytes) {
    switch (type) {
    case CURLINFO_HEADER_OUT:
        SplitLines(pendingOut_, bytes, [this](std::string_view line) { ClientLine(line); });
        break;
    case CURLINFO_HEADER_IN:
        SplitLines(pendingIn_, bytes, [this](std::string_view line) { ServerLine(line); });
        break;
    case CURLINFO_DATA_OUT:
        Trace("C: ", "(message, " + std::to_string(bytes.size()) + " bytes)");
        break;
    case CURLINFO_TEXT:
        Note(WithoutLineEnd(bytes));
        break;
    default: // the bytes of TLS records and of data received say nothing of the dialogue
        break;
    }
}

void SmtpDialogue::StartTransfer() noexcept {
    lastReply_.reset();
    replies_ = 0;
}

bool SmtpDialogue::OffersAuthentication() const {
    // The first line greets; each other names an extension ("250-AUTH PLAIN", or the old
    // "250-AUTH=PLAIN").
    for (std::size_t i = 1; i < capabilities_.lines.size(); ++i) {
        const std::string_view line = capabilities_.lines[i];
        const std::string keyword = UpperVerb(line.substr(std::min<std::size_t>(4, line.size())));
        if (keyword == "AUTH" || keyword.starts_with("AUTH=")) {
            return true;
        }
    }
    return false;
}

void SmtpDialogue::ClientLine(std::string_view line) {
    if (answeringChallenge_) {
        // A user name, password or token in base64, or the answer to a failed token.
        Trace("C: ", redacted);
        return;
    }
    lastCommand_ = UpperVerb(line);
    if (lastCommand_ == "AUTH") {
        // "AUTH PLAIN <initial response>": the mechanism may be shown, its argument not.
        const std::size_t mechanismEnd = line.find(' ', 5);
        const std::string_view shown = line.substr(0, mechanismEnd);
        Trace("C: ", mechanismEnd == std::string_view::npos
                         ? std::string(shown)
                         : std::string(shown) + " " + std::string(redacted));
        return;
    }
    Trace("C: ", line);
}

void SmtpDialogue::ServerLine(std::string_view line) {
    Trace("S: ", line);
    if (current_.lines.empty()) {
        current_.code = ReplyCode(line);
        current_.command = lastCommand_;
    }
    current_.lines.emplace_back(line);
    if (!ContinuesReply(line)) {
        CompleteReply();
    }
}

void SmtpDialogue::CompleteReply() {
    SmtpReply reply = std::move(current_);
    current_ = SmtpReply();
    answeringChallenge_ = reply.code == challengeCode;
    if (lastCommand_.empty()) {
        greeting_ = reply;
    } else if (lastCommand_ == "EHLO") { // libcurl's greeting: the server's capabilities
        capabilities_ = reply;
    } else if (lastCommand_ == "AUTH" && reply.code == authenticatedCode) {
        authenticated_ = true;
    }
    if (lastCommand_ == "QUIT") {
        // The connection ends here; a later reply is the next connection's greeting.
        lastCommand_.clear();
        return;
    }
    lastReply_ = std::move(reply);
    ++replies_;
}

void SmtpDialogue::Note(std::string_view text) {
    constexpr std::string_view tlsNote = "SSL connection using ";
    if (text.starts_with(tlsNote)) {
        const std::string_view rest = text.substr(tlsNote.size());
        tlsVersion_ = rest.substr(0, rest.find(' '));
    }
    Trace("* ", text);
}

void SmtpDialogue::Trace(std::string_view prefix, std::string_view line) const {
    if (trace_ != nullptr) {
        std::fprintf(trace_, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
                     static_cast<int>(line.size()), line.data());
    }
}

} // namespace mailsystem
