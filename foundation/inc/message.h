// Named messages: static objects that carry a message name, the registry of every message
// the linked code defines, and the formatting of a message's text with its parameters.
//
// A message's text is looked up by name in the resource modules (resourceinfo.h); a
// message that no module defines reads as its own name, with its parameters appended.
#pragma once

#include <cstdint>

#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

// One static object per use of a message name. Constructing it links it in at the head
// of the registry, destroying it unlinks it, so the registry holds exactly the messages
// of the code linked into the running modules. Two objects with one name are two
// registrations of the same message.
class CMessage {
public:
    explicit CMessage(const char16_t* messageName);
    ~CMessage();
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    const char16_t* GetName() const noexcept { return name_; }
    const CMessage* GetNext() const noexcept { return next_; }

private:
    friend class CMessageRegistry;
    const char16_t* name_;
    CMessage* next_ = nullptr;
    CMessage* prev_ = nullptr;
};

// Whether some resource module has a non-empty text for the message's name.
bool IsMessageDefined(const CMessage& message);

// The text with parameters %0.. substituted. An undefined message gives its name followed,
// per parameter, by a space and the parameter ("ERR_X a b").
CUnicodeString GetMessageText(const CMessage& message);
CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0);
CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1);
CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1, const CUnicodeString& param2);
CUnicodeString GetMessageText(const CMessage& message, const CUnicodeString& param0,
                              const CUnicodeString& param1, const CUnicodeString& param2,
                              const CUnicodeString& param3);

// Replaces the placeholders of text with params (count NUL-terminated texts); the grammar
// is described beside the implementation. Runs CheckMessageParams first when the library
// flag CheckMessagesParamsCount is set.
CUnicodeString SubstituteParams(const CUnicodeString& text, const char16_t* const* params,
                                int32_t count);
CUnicodeString SubstituteParams(const CUnicodeString& text, const CUnicodeString* params,
                                int32_t count);

// Shows (flags 0x31) when the distinct placeholders of text are not count in number, and
// when indexes below the highest one are not used.
void CheckMessageParams(const CUnicodeString& text, int32_t count);

// Hands text to the current message handler with message-box style flags; returns the
// answer (1 OK, 2 Cancel, ...).
int32_t ShowMessage(const CUnicodeString& text, uint32_t flags);

// Names of registered messages that no module defines, sorted ordinally, each once.
void GetUndefinedMessages(CArray<CUnicodeString>& names);
// Names the resource modules list that no registered message uses, sorted, each once.
void GetUnusedMessages(CArray<CUnicodeString>& names);

// The diagnostic dumps of shut-down, UTF-16 text files that start with a byte-order mark.
// WriteAllMessages: a tab-separated table "Name Module Defined Used" of every registered
// message, then of every unused one. WriteUndefinedMessages: the undefined names, a
// separator line, then the unused names. A file that cannot be written throws a
// CFileException, which the caller drops. (They are not called Save...: the library flags
// of the same names share the namespace.)
void WriteAllMessages(const CUnicodeString& path);
void WriteUndefinedMessages(const CUnicodeString& path);

} // namespace TObj
