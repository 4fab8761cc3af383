// CFile: a file opened by path through the file system that serves it; the whole-file
// text reader and writer.
#include "file.h"

#include <cstring>

#include "alloc.h"
#include "errors.h"
#include "filesystem.h"
#include "message.h"
#include "messagehandlers.h"
#include "ownedexception.h"
#include "platform/codepage.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"file";
// The text reader's checks report the name of the header that declares the base class.
constexpr char16_t BaseFileSourceName[] = u"basefile";

// Reported when a file that starts with a UTF-16 mark has an odd byte length.
const CMessage ERR_BAD_TEXT_FILE(u"ERR_BAD_TEXT_FILE");

} // namespace

// Implementations are allocated from the library allocator and freed back to it when Close or
// Abort deletes them; sizes pass as int32_t.
void* CBaseFile::operator new(std::size_t size) {
    return AllocateMemory(static_cast<int32_t>(size));
}

void CBaseFile::operator delete(void* block) noexcept {
    FreeMemory(block);
}

// Read, write or both; any other access value fails the check and grants nothing.
uint32_t AccessFromOpenFlags(uint32_t openFlags) {
    switch (openFlags & OF_AccessMask) {
    case OF_Read:
        return GENERIC_READ;
    case OF_Write:
        return GENERIC_WRITE;
    case OF_ReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        TOBJ_ASSERT(false);
        return 0;
    }
}

// Deny-write leaves others reading, deny-read leaves them writing, and exclusive shares nothing;
// any other value fails the check and yields 0.
uint32_t ShareFromOpenFlags(uint32_t openFlags) {
    switch (openFlags & OF_ShareMask) {
    case OF_ShareExclusive:
        return 0;
    case OF_ShareDenyWrite:
        return FILE_SHARE_READ;
    case OF_ShareDenyRead:
        return FILE_SHARE_WRITE;
    case OF_ShareDenyNone:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
        TOBJ_ASSERT(false);
        return 0;
    }
}

CFile::~CFile() {
    // An exception must not leave the destructor, so a failing Close is reported here instead.
    try {
        Close();
    } catch (CException* caught) {
        ReportAndDelete(caught);
    }
}

void CFile::Open(const CUnicodeString& path, uint32_t openFlags, uint32_t attributes,
                 uint32_t extra) {
    TOBJ_ASSERT(!IsOpen());
    const CUnicodeString fullPath = GetFullPath(path);
    const uint32_t access = AccessFromOpenFlags(openFlags);
    const uint32_t share = ShareFromOpenFlags(openFlags);
    // Content is kept only when Create and NoTruncate are both set.
    const bool keepContent =
        (openFlags & (OF_Create | OF_NoTruncate)) == (OF_Create | OF_NoTruncate);

    CFileSystemBase& fileSystem = GetFileSystem(fullPath);
    // Recreating a hidden file must say it stays hidden, or the system refuses it.
    if ((attributes & FILE_ATTRIBUTE_NORMAL) != 0 && !keepContent &&
        fileSystem.CheckAccess(fullPath, AccessExists) &&
        (fileSystem.GetAttributes(fullPath) & FILE_ATTRIBUTE_HIDDEN) != 0) {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // Create with NoTruncate opens always, Create alone creates always, and anything else opens
    // only an existing file.
    uint32_t disposition = OPEN_EXISTING;
    if (keepContent) {
        disposition = OPEN_ALWAYS;
    } else if ((openFlags & OF_Create) != 0) {
        disposition = CREATE_ALWAYS;
    }
    // Recorded before OpenFile receives this object and cleared when it throws, so a failed open
    // leaves no file system behind.
    fileSystem_ = &fileSystem;
    try {
        file_ = fileSystem.OpenFile(fullPath, access, share, nullptr, disposition, attributes,
                                    nullptr, extra, this);
    } catch (CException*) {
        fileSystem_ = nullptr;
        throw;
    }
}

// Reports a missing implementation at the caller's line rather than its own.
CBaseFile* CFile::Implementation(int line) const {
    TOBJ_ASSERT_AT(file_ != nullptr, line);
    return file_;
}

// Without a catcher a failed check returns; each call then goes on as on an empty file
// instead of through a missing implementation or with a count that is no size.

CUnicodeString CFile::GetFileName() const {
    const CBaseFile* file = Implementation(__LINE__);
    return file != nullptr ? file->GetFileName() : CUnicodeString();
}

int32_t CFile::Read(void* buffer, int32_t count) {
    // Zero returns before the check, so a null buffer with count 0 is accepted; a negative count
    // or null buffer reads nothing.
    if (count == 0) {
        return 0;
    }
    const bool valid = buffer != nullptr && count > 0;
    TOBJ_ASSERT(valid);
    CBaseFile* file = Implementation(__LINE__);
    return valid && file != nullptr ? file->Read(buffer, count) : 0;
}

void CFile::Write(const void* buffer, int32_t count) {
    // Same rules as Read: zero is accepted, and invalid input writes nothing.
    if (count == 0) {
        return;
    }
    const bool valid = buffer != nullptr && count > 0;
    TOBJ_ASSERT(valid);
    CBaseFile* file = Implementation(__LINE__);
    if (valid && file != nullptr) {
        file->Write(buffer, count);
    }
}

int64_t CFile::GetPosition() {
    CBaseFile* file = Implementation(__LINE__);
    return file != nullptr ? file->GetPosition() : 0;
}

int64_t CFile::Seek(int64_t offset, int32_t origin) {
    CBaseFile* file = Implementation(__LINE__);
    return file != nullptr ? file->Seek(offset, origin) : 0;
}

void CFile::SetLength(int64_t length) {
    TOBJ_ASSERT(length >= 0);
    CBaseFile* file = Implementation(__LINE__);
    if (length >= 0 && file != nullptr) {
        file->SetLength(length);
    }
}

int64_t CFile::GetLength() {
    CBaseFile* file = Implementation(__LINE__);
    return file != nullptr ? file->GetLength() : 0;
}

void CFile::Flush() {
    CBaseFile* file = Implementation(__LINE__);
    if (file != nullptr) {
        file->Flush();
    }
}

bool CFile::IsEndOfFile() {
    CBaseFile* file = Implementation(__LINE__);
    // With no implementation the file counts as ended, so read loops stop.
    return file == nullptr || file->IsEndOfFile();
}

void CFile::Close() {
    if (!IsOpen()) {
        return;
    }
    // Both members are cleared before the implementation closes, so the object is closed even when
    // that throws; the implementation is deleted on both paths.
    CBaseFile* file = file_;
    file_ = nullptr;
    fileSystem_ = nullptr;
    try {
        file->Close();
    } catch (CException*) {
        delete file;
        throw;
    }
    delete file;
}

void CFile::Abort() {
    if (!IsOpen()) {
        return;
    }
    // Detached as in Close, but a failure of Abort is taken and dropped instead of passed on.
    CBaseFile* file = file_;
    file_ = nullptr;
    fileSystem_ = nullptr;
    try {
        file->Abort();
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
    }
    delete file;
}

namespace {

// Reads exactly count bytes or throws the end-of-file error.
void ReadExactly(CFile& file, void* buffer, int32_t count) {
    // Any short read, such as 2 bytes left when 3 are asked, is the end-of-file error.
    if (file.Read(buffer, count) < count) {
        ThrowFileErrorCode(FileErrorEndOfFile, file.GetFileName());
    }
}

// Each NUL byte becomes a space, so the decoded text holds no NUL characters.
void ReplaceNulBytes(char* bytes, int32_t count) {
    for (int32_t index = 0; index < count; ++index) {
        if (bytes[index] == '\0') {
            bytes[index] = ' ';
        }
    }
}

// The rest of the file as 8-bit text in a code page.
CUnicodeString ReadEightBitText(CFile& file, int32_t count, uint32_t codePage) {
    CAnsiString bytes;
    char* buffer = bytes.GetBuffer(count);
    ReadExactly(file, buffer, count);
    ReplaceNulBytes(buffer, count);
    bytes.SetLength(count);
    return CUnicodeString::FromAnsi(bytes, codePage);
}

CUnicodeString ReadUtf16Text(CFile& file, int32_t length, bool bigEndian) {
    if (length % 2 != 0) {
        GenerateCheck(ERR_BAD_TEXT_FILE, file.GetFileName().GetString());
        return CUnicodeString();
    }
    // The mark is already read, so a 10-byte file leaves 4 characters.
    const int32_t count = length / 2 - 1;
    CUnicodeString text;
    char16_t* characters = text.GetBuffer(count);
    ReadExactly(file, characters, count * 2);
    for (int32_t index = 0; index < count; ++index) {
        char16_t character = characters[index];
        // Units of a big-endian file have their two bytes exchanged, 0x4100 becoming 0x0041; NUL
        // units become spaces.
        if (bigEndian) {
            character = static_cast<char16_t>((character << 8) | (character >> 8));
        }
        characters[index] = character == 0 ? u' ' : character;
    }
    text.SetLength(count);
    return text;
}

} // namespace

CUnicodeString ReadTextFile(const CUnicodeString& path) {
    CFile file;
    file.Open(path, OF_Read | OF_ShareDenyWrite, FILE_ATTRIBUTE_NORMAL);
    const int64_t fileLength = file.GetLength();
    // A length that would not fit the 32-bit counts below fails as an internal check, and empty
    // text follows if that check returns.
    if (fileLength < 0 || fileLength >= 0x7FFFFFFF) {
        GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", BaseFileSourceName, __LINE__,
                              0);
        return CUnicodeString();
    }
    const auto length = static_cast<int32_t>(fileLength);
    // FF FE marks little-endian and FE FF big-endian UTF-16; without either, the position returns
    // to the start.
    if (length > 1) {
        unsigned char mark[2];
        ReadExactly(file, mark, 2);
        if ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)) {
            return ReadUtf16Text(file, length, mark[0] == 0xFE);
        }
        file.Seek(0, SeekBegin);
    }
    // The UTF-8 mark EF BB BF is dropped; a file with no mark is read whole in the ANSI code page.
    if (length > 2) {
        unsigned char mark[3];
        ReadExactly(file, mark, 3);
        if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
            return ReadEightBitText(file, length - 3, CP_UTF8);
        }
        file.Seek(0, SeekBegin);
    }
    return ReadEightBitText(file, length, CP_ACP);
}

namespace {

// Collects bytes and writes them to the file in blocks of 4096.
class CBufferedWriter {
public:
    explicit CBufferedWriter(CFile& file) : file_(file) {}

    // With 4000 bytes held, 200 more copy 96, write the full 4096-byte block, then copy the other
    // 104.
    void Write(const void* data, int32_t count) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (count > 0) {
            if (used_ == BufferSize) {
                Flush();
            }
            const int32_t chunk = count < BufferSize - used_ ? count : BufferSize - used_;
            std::memcpy(buffer_ + used_, bytes, static_cast<std::size_t>(chunk));
            used_ += chunk;
            bytes += chunk;
            count -= chunk;
        }
    }

    // UTF-16 little-endian whatever the machine's byte order.
    void WriteText(const CUnicodeString& text) {
        for (int32_t index = 0; index < text.GetLength(); ++index) {
            const char16_t character = text[index];
            // Low byte first: u'A' is written as 41 00.
            const unsigned char pair[2] = {static_cast<unsigned char>(character & 0xFF),
                                           static_cast<unsigned char>(character >> 8)};
            Write(pair, 2);
        }
    }

    // Nothing flushes at destruction, so callers flush once after the last write; with nothing
    // held, CFile::Write returns at once.
    void Flush() {
        file_.Write(buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr int32_t BufferSize = 4096;
    CFile& file_;
    unsigned char buffer_[BufferSize];
    int32_t used_ = 0;
};

} // namespace

void WriteTextFile(const CUnicodeString& path, const CArray<CUnicodeString>& lines) {
    CFile file;
    // Create without NoTruncate replaces any previous content.
    file.Open(path, OF_Write | OF_ShareDenyWrite | OF_Create, FILE_ATTRIBUTE_NORMAL);
    CBufferedWriter writer(file);
    const unsigned char byteOrderMark[2] = {0xFF, 0xFE};
    writer.Write(byteOrderMark, 2);
    // Lines are joined by CR LF with none after the last, so {"a", "b"} gives FF FE 61 00 0D 00 0A
    // 00 62 00.
    for (int32_t index = 0; index < lines.GetCount(); ++index) {
        if (index > 0) {
            writer.WriteText(CUnicodeString(u"\r\n"));
        }
        writer.WriteText(lines[index]);
    }
    // Up to 4096 bytes may still be held here, and Close would not write them.
    writer.Flush();
    file.Close();
}

} // namespace TObj
