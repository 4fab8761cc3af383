/*
 * Table keeps its rows as property bags, an optional column list and a read position. Create fills
 * the bags from raw values or takes them over. SetColumns replaces the column list. QueryRows
 * allocates one MAPI row set, fills each slot through AnswerRow, and only then publishes the count
 * and advances the position.
 */
#include "mapi/table.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>

#include "core/mail_error.h"
#include "mapi/allocation.h"
#include "mapi/error_info.h"

namespace mailsystem::mapi {
namespace {

// Frees the values of the first `count` rows of `rows`, and the set.
void FreeRows(LPSRowSet rows, ULONG count) noexcept {
    // Only the first `count` rows were filled, so only their value buffers are freed before the
    // set itself.
    const SRow* row = rows->aRow;
    for (ULONG i = 0; i < count; ++i) {
        MAPIFreeBuffer(row[i].lpProps);
    }
    MAPIFreeBuffer(rows);
}

} // namespace

HRESULT Table::Create(const std::vector<std::vector<SPropValue>>& rows,
                      LPMAPITABLE* table) noexcept {
    if (table == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    try {
        // One bag per row; Set copies each value into it.
        std::vector<PropertyBag> bags(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const SPropValue& value : rows[i]) {
                bags[i].Set(value);
            }
        }
        return Create(std::move(bags), table);
    } catch (const MailError&) {
        return MAPI_E_INVALID_PARAMETER;
    } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

HRESULT Table::Create(std::vector<PropertyBag> rows, LPMAPITABLE* table) noexcept {
    if (table == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = new (std::nothrow) Table(std::move(rows));
    return *table == nullptr ? MAPI_E_NOT_ENOUGH_MEMORY : S_OK;
}

HRESULT Table::SetColumns(LPSPropTagArray tags, ULONG) {
    if (tags == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No columns were given for the table.");
    }
    return Guarded([&] {
        const ULONG* first = tags->aulPropTag;
        columns_.emplace(first, first + tags->cValues);
        return S_OK;
    });
}

HRESULT Table::QueryRows(LONG rowCount, ULONG, LPSRowSet* rows) {
    if (rows == nullptr || rowCount < 1) {
        return Fail(MAPI_E_INVALID_PARAMETER,
                    "The table was asked for rows without a count above 0 or a place for them.");
    }
    *rows = nullptr;
    // The position only ever grows by `count`, so it never passes rows_.size() and the subtraction
    // cannot wrap. For example, with 5 rows, position 3 and rowCount 10, count is 2; at the end
    // count is 0 and the set is empty.
    const auto count =
        static_cast<ULONG>(std::min(rows_.size() - position_, static_cast<std::size_t>(rowCount)));
    LPVOID set = nullptr;
    // Sized for the header and `count` rows in one buffer.
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(count)), &set))) {
        return Fail(MAPI_E_NOT_ENOUGH_MEMORY, "There is not enough memory to read the table.");
    }
    auto* answer = static_cast<LPSRowSet>(set);
    SRow* row = answer->aRow;
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT result = AnswerRow(rows_[position_ + i], row[i]);
        if (FAILED(result)) {
            // Frees rows 0 to i-1 and the set; the position has not moved yet.
            FreeRows(answer, i);
            return Fail(result, "There is not enough memory to read the table.");
        }
    }
    // The count and position are set only once every row has been answered.
    answer->cRows = count;
    position_ += count;
    *rows = answer;
    return S_OK;
}

HRESULT Table::AnswerRow(const PropertyBag& row, SRow& answer) const noexcept {
    // Cleared so the row starts with no values and no buffer.
    answer = SRow{};
    // With no columns set, nullopt asks the bag for all its values.
    std::optional<std::span<const ULONG>> columns;
    if (columns_) {
        columns = *columns_;
    }
    const HRESULT result = row.GetProps(columns, &answer.cValues, &answer.lpProps);
    // A row without some of the columns is still a row.
    return result == MAPI_W_ERRORS_RETURNED ? S_OK : result;
}

} // namespace mailsystem::mapi
