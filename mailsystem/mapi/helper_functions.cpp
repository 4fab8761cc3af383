// The helper functions of MAPI32 that the program calls: reading a whole table, freeing
// row sets and address lists, getting and setting one property.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "mapi/error_info.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {
namespace {

// Rows asked of the table per QueryRows call.
constexpr LONG rowsPerQuery = 64;

// The rows read so far. Until they are handed to the caller their values are owned here,
// so that a failure half-way frees them all.
class GatheredRows {
public:
    GatheredRows() = default;
    GatheredRows(const GatheredRows&) = delete;
    GatheredRows& operator=(const GatheredRows&) = delete;
    ~GatheredRows() {
        for (const SRow& row : rows_) {
            MAPIFreeBuffer(row.lpProps);
        }
    }

    std::size_t Count() const noexcept { return rows_.size(); }

    // Takes over the rows of `set` and frees the set itself, also when this throws.
    void Take(LPSRowSet set) {
        const SRow* first = set->aRow;
        try {
            rows_.insert(rows_.end(), first, first + set->cRows);
        } catch (const std::bad_alloc&) {
            FreeProws(set);
            throw;
        }
        MAPIFreeBuffer(set);
    }

    // One row set of all rows, in a buffer of its own; the rows are then the caller's.
    HRESULT Hand(LPSRowSet* rows) {
        const auto count = static_cast<ULONG>(rows_.size());
        LPVOID set = nullptr;
        if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(count)), &set))) {
            return Fail(MAPI_E_NOT_ENOUGH_MEMORY, "There is not enough memory to read the table.");
        }
        auto* answer = static_cast<LPSRowSet>(set);
        answer->cRows = count;
        std::copy(rows_.begin(), rows_.end(), answer->aRow);
        rows_.clear();
        *rows = answer;
        return S_OK;
    }

private:
    std::vector<SRow> rows_;
};

// The user's text for a failure about one property; fixed-size, so that reporting cannot
// fail for want of memory.
using PropertyText = char[96];

} // namespace
} // namespace mailsystem::mapi

using namespace mailsystem::mapi;

extern "C" {

HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray tags, LPSRestriction restriction,
                       LPSSortOrderSet sortOrder, LONG rowsMax, LPSRowSet* rows) {
    if (table == nullptr || rows == nullptr || rowsMax < 0) {
        return Fail(MAPI_E_INVALID_PARAMETER, "A table could not be read: an argument is missing.");
    }
    *rows = nullptr;
    if (restriction != nullptr || sortOrder != nullptr) {
        return Fail(MAPI_E_NO_SUPPORT,
                    "The tables of the mail system cannot be filtered or sorted.");
    }
    return Guarded([&] {
        if (tags != nullptr) {
            const HRESULT result = table->SetColumns(tags, 0);
            if (FAILED(result)) {
                return result;
            }
        }
        GatheredRows gathered;
        for (;;) {
            LONG wanted = rowsPerQuery;
            if (rowsMax > 0) {
                const auto left = static_cast<std::size_t>(rowsMax) - gathered.Count();
                if (left == 0) {
                    break;
                }
                wanted = static_cast<LONG>(std::min<std::size_t>(left, rowsPerQuery));
            }
            LPSRowSet part = nullptr;
            const HRESULT result = table->QueryRows(wanted, 0, &part);
            if (FAILED(result)) {
                return result;
            }
            const bool end = part == nullptr || part->cRows == 0;
            if (part != nullptr) {
                gathered.Take(part);
            }
            if (end) {
                break;
            }
        }
        return gathered.Hand(rows);
    });
}

void FreeProws(LPSRowSet rows) {
    if (rows == nullptr) {
        return;
    }
    const SRow* row = rows->aRow;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        MAPIFreeBuffer(row[i].lpProps);
    }
    MAPIFreeBuffer(rows);
}

void FreePadrlist(LPADRLIST list) {
    if (list == nullptr) {
        return;
    }
    const ADRENTRY* entry = list->aEntries;
    for (ULONG i = 0; i < list->cEntries; ++i) {
        MAPIFreeBuffer(entry[i].rgPropVals);
    }
    MAPIFreeBuffer(list);
}

HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value) {
    if (object == nullptr || value == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER,
                    "A property could not be read: an argument is missing.");
    }
    *value = nullptr;
    SizedSPropTagArray<1> tags{1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const ULONG flags = PROP_TYPE(tag) == PT_UNICODE ? MAPI_UNICODE : 0;
    const HRESULT result = object->GetProps(tags.get(), flags, &count, &values);
    if (FAILED(result)) {
        return result;
    }
    if (count != 1 || values == nullptr) {
        MAPIFreeBuffer(values);
        PropertyText text;
        std::snprintf(text, sizeof text, "The object did not answer property 0x%08X.", tag);
        return Fail(MAPI_E_CALL_FAILED, text);
    }
    if (PROP_TYPE(values->ulPropTag) == PT_ERROR) {
        const HRESULT error = values->Value.err;
        MAPIFreeBuffer(values);
        PropertyText text;
        std::snprintf(text, sizeof text, "The object has no value for property 0x%08X.", tag);
        return Fail(error, text);
    }
    *value = values;
    return S_OK;
}

HRESULT HrSetOneProp(LPMAPIPROP object, LPSPropValue value) {
    if (object == nullptr || value == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER,
                    "A property could not be set: an argument is missing.");
    }
    LPSPropProblemArray problems = nullptr;
    const HRESULT result = object->SetProps(1, value, &problems);
    if (FAILED(result) || problems == nullptr) {
        MAPIFreeBuffer(problems);
        return result;
    }
    const HRESULT problem = problems->cProblem == 0 ? S_OK : problems->aProblem[0].scode;
    MAPIFreeBuffer(problems);
    if (FAILED(problem)) {
        PropertyText text;
        std::snprintf(text, sizeof text, "The property 0x%08X could not be set.", value->ulPropTag);
        return Fail(problem, text);
    }
    return S_OK;
}

} // extern "C"
