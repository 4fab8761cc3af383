#include "message.h"

#include "charclasses.h"
#include "errors.h"
#include "file.h"
#include "libraryflags.h"
#include "lockguard.h"
#include "messagehandlers.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "resourceinfo.h"
#include "sort.h"
#include "staticorder.h"
#include "tarnobjects.h"

namespace TObj {

// The registry: a doubly linked list with insertion at the head, under its own lock. The
// lock is created ahead of ordinary static initialization, so it exists before the first
// message registers, and destroyed after the last one has unlinked itself.
class CMessageRegistry {
public:
    CMessageRegistry() { InitializeCriticalSection(&lock_); }
    ~CMessageRegistry() { DeleteCriticalSection(&lock_); }
    CMessageRegistry(const CMessageRegistry&) = delete;
    CMessageRegistry& operator=(const CMessageRegistry&) = delete;

    void Link(CMessage& message) {
        const CLockGuard held(lock_);
        message.next_ = head_;
        message.prev_ = nullptr;
        if (head_ != nullptr) {
            head_->prev_ = &message;
        }
        head_ = &message;
    }

    void Unlink(CMessage& message) {
        const CLockGuard held(lock_);
        if (head_ == &message) {
            head_ = message.next_;
        }
        if (message.prev_ != nullptr) {
            message.prev_->next_ = message.next_;
        }
        if (message.next_ != nullptr) {
            message.next_->prev_ = message.prev_;
        }
        message.next_ = message.prev_ = nullptr;
    }

    // Every registered message with whether it is defined, in registry order.
    template <class Visit>
    void ForEach(Visit visit) {
        const CLockGuard held(lock_);
        for (const CMessage* message = head_; message != nullptr; message = message->next_) {
            visit(*message);
        }
    }

    // The names of every registered message, in registry order.
    void CollectNames(CArray<CUnicodeString>& names, bool onlyUndefined) {
        const CLockGuard held(lock_);
        for (const CMessage* message = head_; message != nullptr; message = message->next_) {
            if (!onlyUndefined || !IsMessageDefined(*message)) {
                names.Append(CUnicodeString(message->name_));
            }
        }
    }

private:
    CRITICAL_SECTION lock_;
    CMessage* head_ = nullptr;
};

namespace {

[[gnu::init_priority(StaticOrder::MessageRegistry)]] CMessageRegistry g_messageRegistry;

// Placeholder grammar, shared by the substitution and the check:
//
//     placeholder := '%' digit+          (the longest run of digits)
//
// - A '%' that is the last character, or is not followed by a digit, is copied as it
//   stands; there is no escape, so "%%0" is a '%' followed by placeholder 0.
// - The run is read as a decimal number (within 32 signed bits). A run that overflows is
//   copied literally; index N < count is replaced by parameter N; a larger index
//   vanishes. "%01" is index 1, "%10" is index ten.
// - Text of the parameters is never scanned again.
//
// Scan calls literal(start, end) for every stretch copied unchanged and placeholder(N)
// for every placeholder that parsed.
template <class Literal, class Placeholder>
void ScanPlaceholders(const CUnicodeString& text, Literal literal, Placeholder placeholder) {
    const char16_t* chars = text.GetString();
    const int32_t length = text.GetLength();
    int32_t p = 0;
    while (p < length) {
        int32_t q = p;
        while (q < length && chars[q] != u'%') {
            ++q;
        }
        if (q >= length - 1) {
            literal(p, length);
            return;
        }
        literal(p, q);
        int32_t r = q + 1;
        while (r < length && IsDigit(chars[r])) {
            ++r;
        }
        if (r == q + 1) {
            literal(q, q + 1);
            p = q + 1;
            continue;
        }
        int32_t index = 0;
        if (CUnicodeString::ParseInteger(chars + q + 1, r - q - 1, index)) {
            placeholder(index);
        } else {
            literal(q, r);
        }
        p = r;
    }
}

CUnicodeString NameWithParams(const CMessage& message, const CUnicodeString* params,
                              int32_t count) {
    CUnicodeString text(message.GetName());
    for (int32_t i = 0; i < count; ++i) {
        text += u' ';
        text += params[i];
    }
    return text;
}

CUnicodeString FormatMessage(const CMessage& message, const CUnicodeString* params, int32_t count) {
    CUnicodeString text;
    if (!FindMessageText(CUnicodeString(message.GetName()), text)) {
        return NameWithParams(message, params, count);
    }
    return SubstituteParams(text, params, count);
}

constexpr char16_t SourceName[] = u"message";

// The all-messages dump goes out in one write through the library's file class: UTF-16
// little-endian (the byte order of every machine this runs on) after the byte-order mark.
void SaveUtf16Text(const CUnicodeString& path, const CUnicodeString& text) {
    static const unsigned char ByteOrderMark[] = {0xFF, 0xFE};
    CFile file;
    file.Open(path, OF_Write | OF_ShareDenyWrite | OF_Create, FILE_ATTRIBUTE_NORMAL);
    file.Write(ByteOrderMark, sizeof(ByteOrderMark));
    file.Write(text.GetString(), text.GetLength() * static_cast<int32_t>(sizeof(char16_t)));
    file.Close();
}

// The file name, without folder, of the module whose image holds address.
CUnicodeString ModuleFileNameOf(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    const bool described = VirtualQuery(address, &region, sizeof(region)) == sizeof(region);
    TOBJ_ASSERT(described);
    if (!described) {
        return CUnicodeString();
    }
    char16_t path[MAX_PATH + 1];
    const DWORD length =
        GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH + 1);
    int32_t start = static_cast<int32_t>(length);
    while (start > 0 && path[start - 1] != u'/' && path[start - 1] != u'\\') {
        --start;
    }
    return CUnicodeString::FromFixedBuffer(path + start, static_cast<int32_t>(length) - start);
}

// The indexes below the highest of used (sorted, distinct) that it lacks, joined by " ,".
// A far-off index leaves a gap of up to two thousand million; the first MaxListedMissing
// of them tell the developer enough, and " and more" says that more follow.
CUnicodeString ListMissingIndexes(const CArray<int32_t>& used) {
    constexpr int32_t MaxListedMissing = 20;
    CUnicodeString missing;
    int32_t listed = 0;
    int64_t next = 0; // index + 1 may be 2^31
    for (const int32_t index : used) {
        for (; next < index; ++next) {
            if (listed == MaxListedMissing) {
                missing += u" and more";
                return missing;
            }
            if (!missing.IsEmpty()) {
                missing += u" ,";
            }
            missing += CUnicodeString::FromInteger(static_cast<int32_t>(next));
            ++listed;
        }
        next = int64_t{index} + 1;
    }
    return missing;
}

} // namespace

CMessage::CMessage(const char16_t* messageName) : name_(messageName) {
    g_messageRegistry.Link(*this);
}

CMessage::~CMessage() {
    g_messageRegistry.Unlink(*this);
}

bool IsMessageDefined(const CMessage& message) {
    CUnicodeString text;
    return FindMessageText(CUnicodeString(message.GetName()), text);
}

CUnicodeString GetMessageText(const CMessage& message) {
    CUnicodeString text;
    if (!FindMessageText(CUnicodeString(message.GetName()), text)) {
        return CUnicodeString(message.GetName());
    }
    return text;
}

CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0) {
    return FormatMessage(message, &param0, 1);
}

CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1) {
    const CUnicodeString params[] = {param0, param1};
    return FormatMessage(message, params, 2);
}

CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1, const CUnicodeString& param2) {
    const CUnicodeString params[] = {param0, param1, param2};
    return FormatMessage(message, params, 3);
}

CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1, const CUnicodeString& param2,
                              const CUnicodeString& param3) {
    const CUnicodeString params[] = {param0, param1, param2, param3};
    return FormatMessage(message, params, 4);
}

CUnicodeString SubstituteParams(const CUnicodeString& text, const char16_t* const* params,
                                int32_t count) {
    if (IsLibraryFlagSet(CheckMessagesParamsCount)) {
        CheckMessageParams(text, count);
    }
    CUnicodeString result;
    const char16_t* chars = text.GetString();
    ScanPlaceholders(
        text, [&](int32_t start, int32_t end) { result.Append(chars + start, end - start); },
        [&](int32_t index) {
            if (index < count) {
                result += params[index];
            }
        });
    return result;
}

CUnicodeString SubstituteParams(const CUnicodeString& text, const CUnicodeString* params,
                                int32_t count) {
    CArray<const char16_t*> pointers;
    for (int32_t i = 0; i < count; ++i) {
        pointers.Append(params[i].GetString());
    }
    return SubstituteParams(text, pointers.GetData(), count);
}

void CheckMessageParams(const CUnicodeString& text, int32_t count) {
    // The distinct indexes as a sorted list, not as a bit per possible index: one
    // placeholder may name any index up to 2^31 - 1.
    CArray<int32_t> used;
    ScanPlaceholders(
        text, [](int32_t, int32_t) {}, [&](int32_t index) { used.Append(index); });
    SortUnique(used);
    const int32_t usedCount = used.GetCount();
    if (usedCount != count) {
        ShowMessage(CUnicodeString::Format(
                        u"Number of params in message \"%s\" is invalid: %d, expected %d.", text,
                        usedCount, count),
                    0x31);
    }
    const CUnicodeString missing = ListMissingIndexes(used);
    if (!missing.IsEmpty()) {
        ShowMessage(CUnicodeString::Format(u"Some parameters in message \"%s\" are missing: %s.",
                                           text, missing),
                    0x31);
    }
}

int32_t ShowMessage(const CUnicodeString& text, uint32_t flags) {
    const CMessageHandlerLock guard;
    WriteMessageLog(text);
    return GetCurrentMessageHandler()->ShowMessage(nullptr, text.GetString(),
                                                   GetApplicationTitle().GetString(), flags);
}

void GetUndefinedMessages(CArray<CUnicodeString>& names) {
    names.RemoveAll();
    g_messageRegistry.CollectNames(names, true);
    SortUnique(names);
}

void GetUnusedMessages(CArray<CUnicodeString>& names) {
    CArray<CUnicodeString> moduleNames;
    GetAllMessageNames(moduleNames);
    CArray<CUnicodeString> used;
    g_messageRegistry.CollectNames(used, false);
    SortUnique(used);
    names.RemoveAll();
    int32_t u = 0;
    for (const CUnicodeString& name : moduleNames) {
        while (u < used.GetCount() && used[u].Compare(name) < 0) {
            ++u;
        }
        if (u >= used.GetCount() || !(used[u] == name)) {
            names.Append(name);
        }
    }
}

void WriteAllMessages(const CUnicodeString& path) {
    CUnicodeString text(u"Name\tModule\tDefined\tUsed\r\n");
    g_messageRegistry.ForEach([&](const CMessage& message) {
        text += CUnicodeString::Format(u"%s\t%s\t%s\t%s\r\n", message.GetName(),
                                       ModuleFileNameOf(&message),
                                       IsMessageDefined(message) ? u"true" : u"false", u"true");
    });
    CArray<CUnicodeString> unused;
    GetUnusedMessages(unused);
    for (const CUnicodeString& name : unused) {
        text += CUnicodeString::Format(u"%s\t\t%s\t%s\r\n", name, u"true", u"false");
    }
    SaveUtf16Text(path, text);
}

void WriteUndefinedMessages(const CUnicodeString& path) {
    CArray<CUnicodeString> lines;
    GetUndefinedMessages(lines);
    CArray<CUnicodeString> unused;
    GetUnusedMessages(unused);
    lines.Append(CUnicodeString(u"********** Unused messages ********"));
    lines.Append(unused.GetData(), unused.GetCount());
    WriteTextFile(path, lines);
}

} // namespace TObj
