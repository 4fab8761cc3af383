/*
 * Tests the composer end to end by writing real messages and re-reading them with a strict outside
 * parser. Each hostile-input row starts from a plain message and changes one thing. Its
 * attachments go through EncodeAttachment into files in a temporary folder, and ComposeMessage
 * then writes the whole message to a file descriptor. The raw file is checked for wire form, and
 * the mime_check.py script compares what it reads against a JSON description built from the row.
 * EncodeAttachment must run before ComposeMessage, since the message reads each part's encoded
 * file when it is written. Further tests pin the encoded file's form, error texts, peak memory and
 * first use from several threads.
 */
#include "core/composer.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/content_type.h"
#include "core/mail_error.h"
#include "file_size_limit.h"
#include "row_name.h"
#include "temporary_folder.h"
#include "whole_file.h"

namespace {

using mailsystem::AttachmentPart;
using mailsystem::ComposeMessage;
using mailsystem::EncodeAttachment;
using mailsystem::ErrorKind;
using mailsystem::Mailbox;
using mailsystem::MailError;
using mailsystem::MessageContent;
namespace fs = std::filesystem;

// Only a view of the text's own bytes, so the string must outlive every use of the returned span.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// O_TRUNC lets a path be written twice without old bytes left at the end. If open fails, the
// ASSERT returns from this void helper before ComposeMessage is called.
void WriteMessage(const MessageContent& content, const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ComposeMessage(content, fd);
    close(fd);
}

// GLib returns the digest as a newly allocated lowercase hex string. It is copied before g_free so
// the caller owns plain std::string text that the checker can compare.
std::string Sha256(std::string_view data) {
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string text(digest);
    g_free(digest);
    return text;
}

// A JSON string holding `text` (valid UTF-8).
std::string Json(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// The raw message as it goes on the wire: CRLF line ends only, no line over 998 octets.
void ExpectWireForm(const std::string& raw) {
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '\n') {
            ASSERT_TRUE(at > 0 && raw[at - 1] == '\r') << "a bare LF at offset " << at;
            EXPECT_LE(at - 1 - lineStart, 998u) << "a long line at offset " << lineStart;
            lineStart = at + 1;
        } else if (raw[at] == '\r') {
            ASSERT_TRUE(at + 1 < raw.size() && raw[at + 1] == '\n') << "a bare CR at offset " << at;
        }
    }
    EXPECT_LE(raw.size() - lineStart, 998u);
}

struct CheckerResult {
    // The checker's exit status, or -1 when the pipe could not be opened or the process did not
    // exit normally.
    int status;
    std::string output;
};

// Runs the strict parser's checker (mime_check.py) on `message`, against `expected`.
CheckerResult Check(const fs::path& message, const fs::path& expected) {
    // The script sits in the parent of the test data folder. Paths are single-quoted for the
    // shell, and stderr is merged into the pipe so a failing check reports the parser's own words.
    const fs::path script = fs::path(MAILSYSTEM_TEST_DATA).parent_path() / "mime_check.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + message.string() +
                                "' '" + expected.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, "cannot run " + command};
    }
    std::string output;
    char buffer[4096];
    // The whole output is read before pclose, because pclose waits for the child and a child
    // blocked on a full pipe would never finish.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code, so it is decoded here.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct GivenAttachment {
    std::string fileName;
    std::string data;
    // expectedName differs from fileName only where the composer must change it; for example, CR
    // and LF each become one blank.
    std::string expectedName; // as a reader gets it
};

// One message of hostile input and what a reader must get from it.
struct HostileRow {
    // The defaults form a plain, valid message, so a row changes only the fields its case is about
    // and every other expectation still holds.
    std::string name;
    std::string subject = "Greetings";
    std::string expectedSubject = "Greetings";
    Mailbox from{"Ann Sender", "ann@example.com"};
    std::string expectedFromName = "Ann Sender";
    std::vector<Mailbox> to{{"Bob Receiver", "bob@example.com"}};
    // Read in parallel with `to`: entry i is the name expected for to[i], so both vectors must
    // have the same length.
    std::vector<std::string> expectedToNames{"Bob Receiver"};
    std::string body = "Hello.\n";
    std::string expectedBody = "Hello.\n"; // line ends as LF, the last line ended
    std::vector<GivenAttachment> attachments;
};

// GoogleTest finds this overload and prints a failing row by its name rather than as a dump of its
// fields.
void PrintTo(const HostileRow& row, std::ostream* out) {
    *out << row.name;
}

// Starts from the defaults and lets `change` edit the row in place.
HostileRow Row(std::string name, const std::function<void(HostileRow&)>& change) {
    HostileRow row;
    row.name = std::move(name);
    change(row);
    return row;
}

// The checker's expectations: only the headers that were set, each read back as given.
std::string ExpectedDescription(const HostileRow& row, const MessageContent& content) {
    // With no attachments the message is one text part, so the transfer encoding sits among the
    // top-level headers. With attachments, only content-type is listed there.
    const bool single = content.attachments.empty();
    std::string json = "{\"header_names\": [";
    json += single ? "\"content-transfer-encoding\", \"content-type\"," : "\"content-type\",";
    json += "\"date\", \"from\", \"message-id\", \"mime-version\", \"subject\", \"to\"],";
    json += "\"subject\": " + Json(row.expectedSubject) + ",";
    json += "\"from\": [[" + Json(row.expectedFromName) + ", " + Json(row.from.address) + "]],";
    json += "\"to\": [";
    for (std::size_t i = 0; i < row.to.size(); ++i) {
        json += (i == 0 ? "[" : ", [") + Json(row.expectedToNames[i]) + ", " +
                Json(row.to[i].address) + "]";
    }
    // Date and message-id are only required to be valid, since their values cannot be known in
    // advance.
    json += "], \"date_valid\": true, \"message_id_valid\": true, \"mime_version\": \"1.0\",";
    json += "\"parts\": [{\"content_type\": \"text/plain\", \"charset\": \"utf-8\", "
            "\"disposition\": null, \"filename\": null, \"text\": " +
            Json(row.expectedBody) + "}";
    for (std::size_t i = 0; i < row.attachments.size(); ++i) {
        const GivenAttachment& given = row.attachments[i];
        // The type is taken from the encoded part itself, so the row need not know what
        // ContentTypeOf detects. Size and SHA-256 of the raw data check that the base64 decodes
        // back byte for byte.
        json +=
            ", {\"content_type\": " + Json(content.attachments[i].contentType) +
            ", \"disposition\": \"attachment\", \"filename\": " + Json(given.expectedName) +
            ", \"transfer_encoding\": \"base64\", \"size\": " + std::to_string(given.data.size()) +
            ", \"sha256\": " + Json(Sha256(given.data)) + "}";
    }
    return json + "]}";
}

class HostileInput : public testing::TestWithParam<HostileRow> {};

TEST_P(HostileInput, ReparsesStrictlyToWhatWasGiven) {
    const HostileRow& row = GetParam();
    TemporaryFolder folder;
    // Attachments start empty and are filled below, one encoded file per attachment, numbered by
    // position.
    MessageContent content{row.from, row.to, row.subject, row.body, {}};
    for (std::size_t i = 0; i < row.attachments.size(); ++i) {
        const GivenAttachment& given = row.attachments[i];
        content.attachments.push_back(EncodeAttachment(folder / ("attachment-" + std::to_string(i)),
                                                       given.fileName, Bytes(given.data)));
    }
    WriteMessage(content, folder / "message.eml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the checker reads it.
    std::ofstream(folder / "expected.json") << ExpectedDescription(row, content);

    // The wire form is checked apart from the parser, since a lenient parser could accept bare
    // line ends or long lines.
    ExpectWireForm(ReadWhole(folder / "message.eml"));
    const CheckerResult result = Check(folder / "message.eml", folder / "expected.json");
    EXPECT_EQ(result.status, 0) << result.output;
}

std::string AllByteValues() {
    // All 256 byte values, 0 to 255, in order.
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string Repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A string literal ends at its first NUL, so NUL bytes are joined into the rows through this
// one-byte string.
const std::string nul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Table, HostileInput,
    testing::Values(
        Row("plain", [](HostileRow&) {}),
        Row("line-breaks-and-nul-in-subject",
            [](HostileRow& row) {
                // Each CR, LF and NUL becomes one blank on its own, so "\r\n" turns into two
                // blanks ("one  Bcc") and no header line can be injected.
                row.subject = "one\r\nBcc: evil@example.com\rtwo\nthree" + nul + "four";
                row.expectedSubject = "one  Bcc: evil@example.com two three four";
            }),
        Row("line-breaks-and-nul-at-the-ends-of-the-subject",
            [](HostileRow& row) {
                // At the ends, those blanks and the tab are trimmed away, leaving only "inside".
                row.subject = "\r\n\tinside\n" + nul;
                row.expectedSubject = "inside";
            }),
        Row("line-breaks-and-nul-in-display-names",
            [](HostileRow& row) {
                // Display names follow the subject's rule; an empty name must read back as empty,
                // not be filled in.
                row.from.name = "Ann\r\nBcc: evil@example.com";
                row.expectedFromName = "Ann Bcc: evil@example.com";
                row.to = {{"B\ro\nb", "bob@example.com"},
                          {"Ca" + nul + "rl, \"the\" Grüße", "carl@example.com"},
                          {"", "dora@example.com"}};
                row.expectedToNames = {"B o b", "Ca rl, \"the\" Grüße", ""};
            }),
        Row("subject-that-looks-like-an-encoded-word",
            [](HostileRow& row) { row.subject = row.expectedSubject = "=?UTF-8?Q?=0A?=Bcc: x"; }),
        Row("subject-with-encoded-words-and-other-text",
            [](HostileRow& row) {
                // Encoded-word-like tokens mixed with non-ASCII text and a run of two blanks must
                // all survive the encoding unchanged.
                row.subject = row.expectedSubject =
                    "Grüße =?utf-8?b?QmNjOiB4?=  two  blanks =?x?q?y?=\xE2\x82\xAC";
            }),
        Row("display-name-that-looks-like-an-encoded-word",
            [](HostileRow& row) {
                row.from.name = row.expectedFromName = "=?UTF-8?Q?=0A?=Bcc: x";
            }),
        Row("long-non-ascii-subject-without-blanks",
            [](HostileRow& row) {
                // A long run of non-ASCII text with no blank to fold at must still fit the
                // 998-octet lines and read back whole.
                row.subject = row.expectedSubject = Repeated("\xC3\xA9\xE6\x97\xA5", 1000);
            }),
        Row("long-ascii-subject-without-blanks-and-a-body-without-line-end",
            [](HostileRow& row) {
                // The same for 2000 ASCII characters. The body shows that a missing final line end
                // is added.
                row.subject = row.expectedSubject = std::string(2000, 'x');
                row.body = "no line end";
                row.expectedBody = "no line end\n";
            }),
        Row("invalid-utf8",
            [](HostileRow& row) {
                // Each invalid byte becomes the same three-byte sequence: "\xFF\xC3" gives two
                // copies. In "\xC3\x28" only the lone lead byte is replaced, and the byte after it
                // survives as the expected "(".
                row.subject = "bad \xFF\xC3 end";
                row.expectedSubject = "bad \xEF\xBF\xBD\xEF\xBF\xBD end";
                row.from.name = "Ann \xC3\x28";
                row.expectedFromName = "Ann \xEF\xBF\xBD(";
                row.body = "caf\xE9\n";
                row.expectedBody = "caf\xEF\xBF\xBD\n";
            }),
        Row("line-ends-lone-cr-and-nul-in-body",
            [](HostileRow& row) {
                // CRLF and LF both read back as LF, while a lone CR and the NUL stay in the text.
                // In "cr\r\r\n", the first CR stays and "\r\n" is the line end.
                row.body = "crlf\r\nlf\nlone\rcr\r\r\nnul" + nul + "end";
                row.expectedBody = "crlf\nlf\nlone\rcr\r\nnul" + nul + "end\n";
            }),
        Row("lone-cr-in-ascii-body",
            [](HostileRow& row) {
                // A lone CR is kept in pure ASCII text as well, and a final lone CR still gets the
                // added LF after it.
                row.body = "over\rwrite\n\rend\r";
                row.expectedBody = "over\rwrite\n\rend\r\n";
            }),
        Row("non-ascii-body",
            [](HostileRow& row) { row.body = row.expectedBody = "Grüße aus Köln\n日本語\n"; }),
        Row("long-body-line",
            [](HostileRow& row) {
                // A 5000-character line exceeds the 998-octet limit on the wire, yet the reader
                // must get it back as one line.
                row.body = row.expectedBody = "short\n" + std::string(5000, 'y') + "\nend\n";
            }),
        Row("dot-lines-and-from-lines-in-body",
            [](HostileRow& row) {
                // Lines of dots and lines starting with "From " come back unchanged, with no
                // doubled dot or quoted "From" left for the reader.
                row.body = ".\n.x\n..\nFrom here\n.";
                row.expectedBody = ".\n.x\n..\nFrom here\n.\n";
            }),
        Row("file-names",
            [](HostileRow& row) {
                // 42 copies of a 7-character piece and ".txt" make 298 characters. With the
                // 300-character ASCII name, both must be split across header lines and read back
                // whole.
                const std::string longName = Repeated("Ä-name ", 42) + ".txt";
                row.attachments = {
                    {"say \"hi\".txt", "quotes", "say \"hi\".txt"},
                    {"a;b; filename=c.txt", "semicolons", "a;b; filename=c.txt"},
                    {"line\r\nbreak.txt", "line break", "line  break.txt"},
                    {"Grüße 日本.pdf", "non-ascii", "Grüße 日本.pdf"},
                    {std::string(296, 'n') + ".bin", "long ascii", std::string(296, 'n') + ".bin"},
                    {longName, "long non-ascii", longName},
                };
            }),
        Row("binary-attachment-with-boundary-lines",
            [](HostileRow& row) {
                // Both the body and the binary data hold lines that look like MIME boundaries, and
                // the data also holds NULs, every byte value and a lone dot line. Base64 must
                // carry them without ending a part early.
                row.body = "--\n--=-\n";
                row.expectedBody = "--\n--=-\n";
                const std::string data = "--\r\n--=-boundary\r\n--=-boundary--\n" + nul + nul +
                                         "\r\n--\n" + AllByteValues() + "\r\n.\r\n";
                row.attachments = {{"data.bin", data, "data.bin"}};
            }),
        Row("empty-body-and-attachments",
            [](HostileRow& row) {
                // An empty attachment must still appear with size 0 and the SHA-256 of no data.
                row.body = row.expectedBody = "";
                row.attachments = {{"empty.txt", "", "empty.txt"}, {"one.txt", "1", "one.txt"}};
            })),
    RowName());

TEST(EncodeAttachment, WritesBase64LinesEndingInCrlf) {
    TemporaryFolder folder;
    // 40 copies of 256 bytes give 10240 bytes, many base64 lines long.
    std::string data = Repeated(AllByteValues(), 40);
    const AttachmentPart part = EncodeAttachment(folder / "encoded", "data.bin", Bytes(data));

    EXPECT_EQ(part.fileName, "data.bin");
    // The part's type must match what ContentTypeOf reports for the same bytes.
    EXPECT_EQ(part.contentType, mailsystem::ContentTypeOf(Bytes(data)));
    EXPECT_EQ(part.encodedFile, folder / "encoded");
    EXPECT_EQ(part.size, data.size());
    const std::string encoded = ReadWhole(part.encodedFile);
    ExpectWireForm(encoded);
    std::string joined;
    std::istringstream lines(encoded);
    // getline removes the LF, so each line is at most 76 base64 characters plus its CR. Dropping
    // the CR and joining the lines must decode to the original data.
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        EXPECT_LE(line.size(), 77u); // 76 characters and the CR
        joined += line.substr(0, line.size() - 1);
    }
    gsize size = 0;
    guchar* decoded = g_base64_decode(joined.c_str(), &size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), size), data);
    g_free(decoded);
}

// The second, one-byte encoding must truncate the file: only its four base64 characters and CRLF
// may remain, not the tail of the 10000-byte encoding.
TEST(EncodeAttachment, ReplacesAnEarlierEncoding) {
    TemporaryFolder folder;
    EncodeAttachment(folder / "encoded", "a.txt", Bytes(std::string(10000, 'a')));
    EncodeAttachment(folder / "encoded", "a.txt", Bytes("b"));
    EXPECT_EQ(ReadWhole(folder / "encoded"), "Yg==\r\n");
}

// The folder "missing" does not exist. The Storage error must quote the path and end with the
// system's reason and a full stop.
TEST(EncodeAttachment, NamesTheFileItCannotCreate) {
    TemporaryFolder folder;
    const fs::path file = folder / "missing/encoded";
    try {
        EncodeAttachment(file, "a.txt", Bytes("data"));
        FAIL() << "the attachment was encoded";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        EXPECT_EQ(std::string(error.what()), "The attachment file \"" + file.string() +
                                                 "\" cannot be written: No such file or "
                                                 "directory.");
    }
}

// The FileSizeLimit of 64 KiB is scoped to the try block, so 1 MiB of data cannot be written. It
// is gone again before the final check that no partial encoded file is left behind.
TEST(EncodeAttachment, RemovesTheFileWhenTheDiskIsFull) {
    TemporaryFolder folder;
    const std::string data(1024 * 1024, 'z');
    try {
        const FileSizeLimit limit(64 * 1024);
        EncodeAttachment(folder / "encoded", "big.txt", Bytes(data));
        FAIL() << "the attachment was encoded";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        EXPECT_NE(std::string(error.what()).find("File too large"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(folder / "encoded"));
}

// The peak resident size of the process since the last reset, in KiB, or -1 when the
// system cannot reset it.
long ResetPeakResidentSize() {
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Reads the same VmHWM line without resetting it.
long PeakResidentSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(EncodeAttachment, NeverHoldsASecondCopyOfALargeBuffer) {
    // 32 MiB of varying bytes. The buffer is filled before the reset, so its own pages are already
    // part of the baseline.
    constexpr std::size_t size = 32 * 1024 * 1024;
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 7 + i / 4096);
    }
    TemporaryFolder folder;
    // libmagic's database and GMime's tables load on first use, once per process.
    EncodeAttachment(folder / "warm-up", "small.bin", Bytes(std::string_view(data).substr(0, 100)));
    const long before = ResetPeakResidentSize();
    ASSERT_GT(before, 0);
    EncodeAttachment(folder / "encoded", "large.bin", Bytes(data));
    const long growth = PeakResidentSize() - before;
    // The limit is a quarter of the data: 32 MiB / 1024 / 4 = 8192 KiB, well below what a second
    // full copy of the buffer would add.
    EXPECT_LT(growth, static_cast<long>(size / 1024 / 4))
        << "peak resident size grew by " << growth << " KiB";
}

TEST(ComposeMessage, ReportsAFullDisk) {
    // Every write to /dev/full fails with ENOSPC, so ComposeMessage must report it as a Storage
    // error with the system's text.
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MessageContent content{{"Ann", "ann@example.com"}, {{"", "bob@example.com"}}, "s", "b", {}};
    try {
        ComposeMessage(content, fd);
        ADD_FAILURE() << "the message was written";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        EXPECT_STREQ(error.what(), "The message cannot be written: No space left on device.");
    }
    close(fd);
}

TEST(ComposeMessage, NamesAnEncodedFileThatIsGone) {
    TemporaryFolder folder;
    // An empty recipient list is enough here, because the failure comes from the attachment.
    MessageContent content{{"Ann", "ann@example.com"}, {}, "s", "b", {}};
    content.attachments.push_back(EncodeAttachment(folder / "encoded", "a.txt", Bytes("data")));
    // The encoded file is removed between encoding and composing, so the read inside
    // ComposeMessage fails.
    fs::remove(folder / "encoded");
    const int fd = open((folder / "message.eml").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    try {
        ComposeMessage(content, fd);
        ADD_FAILURE() << "the message was written";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        // rfind at position 0 is a prefix test: the message must start with the quoted path, and
        // the system's reason follows.
        EXPECT_EQ(std::string(error.what())
                      .rfind("The attachment file \"" + (folder / "encoded").string() +
                                 "\" cannot be read: ",
                             0),
                  0u)
            << error.what();
    }
    close(fd);
}

// GMime and libmagic are set up on first use; threads that compose at once must each get
// a whole message. (Run alone, as the test runner does, this test makes the first use.)
TEST(ComposeMessage, FirstUseFromSeveralThreadsAtOnce) {
    TemporaryFolder folder;
    constexpr int threads = 4;
    std::vector<std::thread> composers;
    for (int i = 0; i < threads; ++i) {
        composers.emplace_back([&folder, i] {
            const std::string name = "message-" + std::to_string(i);
            MessageContent content{
                {"Ann", "ann@example.com"}, {{"Bob", "bob@example.com"}}, name, "Hello.\n", {}};
            content.attachments.push_back(
                EncodeAttachment(folder / (name + ".b64"), name + ".txt", Bytes(name)));
            WriteMessage(content, folder / (name + ".eml"));
        });
    }
    for (std::thread& composer : composers) {
        composer.join();
    }
    for (int i = 0; i < threads; ++i) {
        const std::string name = "message-" + std::to_string(i);
        // The one expected.json is rewritten for each message; this runs only after every thread
        // has joined, so the files are complete by then.
        std::ofstream(folder / "expected.json")
            << "{\"subject\": " << Json(name) << ", \"parts\": [{\"text\": \"Hello.\\n\"}, "
            << "{\"filename\": " << Json(name + ".txt") << ", \"sha256\": " << Json(Sha256(name))
            << "}]}";
        const CheckerResult result = Check(folder / (name + ".eml"), folder / "expected.json");
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

} // namespace
