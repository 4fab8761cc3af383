// The list of recipients that Extended MAPI's address book resolves in place: an ADRLIST
// that grows by doubling, whose entries point into display texts the list keeps alive.
#pragma once

#include <cstdint>

#include "Object.h"
#include "platform/mapi_extended.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace Mapi {

// A list of recipients for the address book to resolve. Each entry holds the display
// text and the recipient type; the texts stay alive as long as the list does.
class CMapiAddressList : public virtual TObj::IObject {
public:
    CMapiAddressList();
    ~CMapiAddressList() override;

    // The display text is "name[address]", or the name alone when the address is empty.
    void Add(const TObj::CUnicodeString& displayName, const TObj::CUnicodeString& address,
             ULONG recipientType);
    LPADRLIST GetList() const noexcept { return list_; }
    int32_t GetCapacity() const noexcept { return capacity_; }

private:
    static constexpr int32_t InitialCapacity = 8;

    // Doubles the room of the list, keeping its entries.
    void Grow();

    LPADRLIST list_ = nullptr;
    int32_t capacity_ = 0;
    TObj::CArray<TObj::CUnicodeString> displayTexts_;
};

} // namespace Mapi
