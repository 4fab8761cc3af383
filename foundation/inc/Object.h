// The library's reference-counted objects: IObject, the intrusive base, and CPtr, the
// smart pointer that holds one reference to one.
//
// An object starts with no references; the first CPtr that takes it makes the count 1,
// and the CPtr that drops the count from 1 to 0 destroys it through its virtual destructor.
// Counts change atomically, so references may be taken and dropped on any thread; the
// object itself is not made thread-safe by that.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "alloc.h"

namespace TObj {

class IObject {
public:
    IObject() noexcept = default;
    IObject(const IObject&) = delete;
    IObject& operator=(const IObject&) = delete;

    // Kept in the first slot of the table for objects built to that layout; nothing here
    // overrides or calls it, and the base version is an internal error.
    virtual void Reserved();
    virtual ~IObject() = default;

    void AddReference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and destroys the object when it was the last one.
    void ReleaseReference() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    int32_t GetReferenceCount() const noexcept {
        return references_.load(std::memory_order_relaxed);
    }

    // Objects come from the thread's current memory manager and go back to the manager
    // that supplied them.
    static void* operator new(std::size_t size) {
        return AllocateMemory(static_cast<int32_t>(size));
    }
    static void operator delete(void* block) noexcept { FreeMemory(block); }

private:
    std::atomic<int32_t> references_{0};
};

// Reports the use of an empty CPtr as an internal error.
void ReportEmptyObjectPointer();

template <class T>
class CPtr {
public:
    CPtr() noexcept = default;
    CPtr(T* object) noexcept : object_(object) { Take(object_); }
    CPtr(const CPtr& other) noexcept : CPtr(other.object_) {}
    CPtr(CPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~CPtr() { Drop(object_); }

    // The new object is taken before the old one is dropped, so assigning an object to
    // the pointer that holds its last reference keeps it alive.
    CPtr& operator=(T* object) noexcept {
        Take(object);
        Drop(std::exchange(object_, object));
        return *this;
    }
    CPtr& operator=(const CPtr& other) noexcept { return *this = other.object_; }
    CPtr& operator=(CPtr&& other) noexcept {
        if (this != &other) {
            Drop(std::exchange(object_, std::exchange(other.object_, nullptr)));
        }
        return *this;
    }

    bool IsEmpty() const noexcept { return object_ == nullptr; }
    T* Get() const noexcept { return object_; }
    T* operator->() const {
        if (object_ == nullptr) {
            ReportEmptyObjectPointer();
        }
        return object_;
    }
    T& operator*() const { return *operator->(); }
    void Reset() noexcept { Drop(std::exchange(object_, nullptr)); }

private:
    static void Take(T* object) noexcept {
        if (object != nullptr) {
            object->AddReference();
        }
    }
    static void Drop(T* object) noexcept {
        if (object != nullptr) {
            object->ReleaseReference();
        }
    }

    T* object_ = nullptr;
};

} // namespace TObj
