// A MAPI table over a fixed set of rows: what the session answers for its message store
// and status tables, and what an object answers for a list it holds.
#pragma once

#include <optional>
#include <vector>

#include "mapi/property_values.h"
#include "mapi/unknown.h"

namespace mailsystem::mapi {

// Rows are read from the start, in their order, by QueryRows; SetColumns chooses which
// values each row answers. The other table methods answer MAPI_E_NO_SUPPORT. Failures of
// SetColumns and QueryRows publish error information.
class Table final : public ComObject<IMAPITable> {
public:
    // A new table over `rows` (each row's values, deep-copied) with one reference for the
    // caller in *table. MAPI_E_INVALID_PARAMETER for a null `table` or a value of a type a
    // PropertyBag refuses; MAPI_E_NOT_ENOUGH_MEMORY when memory runs out.
    static HRESULT Create(const std::vector<std::vector<SPropValue>>& rows,
                          LPMAPITABLE* table) noexcept;
    // The same over rows that are already bags; the table takes them over.
    static HRESULT Create(std::vector<PropertyBag> rows, LPMAPITABLE* table) noexcept;

    // The columns of the rows that QueryRows answers next, in this order; a column that a
    // row lacks comes back as PT_ERROR with MAPI_E_NOT_FOUND. Until the first call, each
    // row answers all its values. MAPI_E_INVALID_PARAMETER for null `tags`;
    // MAPI_E_NOT_ENOUGH_MEMORY when memory runs out (the columns are then unchanged).
    HRESULT SetColumns(LPSPropTagArray tags, ULONG flags) override;

    // Up to `rowCount` rows from the current position, which moves past them. The row set
    // and each row's values are MAPI buffers of their own, as FreeProws frees them; past the
    // last row the set is empty (cRows 0). MAPI_E_INVALID_PARAMETER for null `rows` or a
    // count below 1; MAPI_E_NOT_ENOUGH_MEMORY when memory runs out (*rows is then null and
    // the position unchanged).
    HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;

private:
    explicit Table(std::vector<PropertyBag> rows) noexcept : rows_(std::move(rows)) {}
    ~Table() override = default;

    HRESULT AnswerRow(const PropertyBag& row, SRow& answer) const noexcept;

    std::vector<PropertyBag> rows_;
    std::optional<std::vector<ULONG>> columns_;
    std::size_t position_ = 0;
};

} // namespace mailsystem::mapi
