// An element type for container tests: every live object owns a heap cell, so a lost
// destructor shows as a leak, a double one as a double free, and a copy from a moved or
// freed source as a use after free (under the sanitizers) or a wrong value.
#pragma once

#include <cstdint>

class CTrackedElement {
public:
    CTrackedElement() : cell_(new int32_t(0)) { ++live; }
    explicit CTrackedElement(int32_t value) : cell_(new int32_t(value)) { ++live; }
    CTrackedElement(const CTrackedElement& other) : cell_(new int32_t(*other.cell_)) { ++live; }
    CTrackedElement& operator=(const CTrackedElement& other) {
        *cell_ = *other.cell_;
        return *this;
    }
    ~CTrackedElement() {
        delete cell_;
        --live;
    }
    int32_t Value() const { return *cell_; }
    bool operator<(const CTrackedElement& other) const { return *cell_ < *other.cell_; }

    static inline int64_t live = 0;

private:
    int32_t* cell_;
};
