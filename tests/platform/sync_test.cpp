/*
 * Checks the Win32-style locking and thread-local storage calls from several std::thread workers.
 * Critical sections are checked for recursion and mutual exclusion, and the Interlocked calls for
 * atomic counting and for the value each one returns. The Tls calls are checked for per-thread
 * values, reuse of freed indices, refusal of unallocated ones and the error when they run out.
 * Each test creates and frees its own section or slots.
 */
#include "platform/sync.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner now holds the section twice, so it takes two leaves before another thread can
    // enter.
    EXPECT_EQ(TryEnterCriticalSection(&section), TRUE) << "the owner enters again";

    BOOL otherEntered = TRUE;
    // The other thread uses TryEnterCriticalSection because a blocking enter would never return
    // while this thread owns the section.
    std::thread([&] { otherEntered = TryEnterCriticalSection(&section); }).join();
    EXPECT_EQ(otherEntered, FALSE);

    LeaveCriticalSection(&section);
    std::thread([&] { otherEntered = TryEnterCriticalSection(&section); }).join();
    EXPECT_EQ(otherEntered, FALSE) << "still owned once after one of two leaves";

    LeaveCriticalSection(&section);
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&section);
        // The worker leaves only if it entered, so the section is not left owned by a thread that
        // has finished.
        if (otherEntered) {
            LeaveCriticalSection(&section);
        }
    }).join();
    EXPECT_EQ(otherEntered, TRUE);
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesUpdates) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                // This is a plain read-modify-write with no atomics, so the total of 4 × 10000 =
                // 40000 holds only if the section shuts out the other threads.
                total = total + 1;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(total, 40000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, CountsAtomicallyAndReturnsTheRightValue) {
    volatile LONG count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each pass adds two and takes one away, a net +1, so four threads of 10000 passes end
            // at 40000.
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&count);
                InterlockedIncrement(&count);
                InterlockedDecrement(&count);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count, 40000);
    // Increment and decrement return the new value. ExchangeAdd and Exchange return the value from
    // before the change: 40000 becomes 40005, then 7.
    EXPECT_EQ(InterlockedIncrement(&count), 40001);
    EXPECT_EQ(InterlockedDecrement(&count), 40000);
    EXPECT_EQ(InterlockedExchangeAdd(&count, 5), 40000);
    EXPECT_EQ(InterlockedExchange(&count, 7), 40005);
    EXPECT_EQ(InterlockedCompareExchange(&count, 9, 8), 7) << "no match, no store";
    // The comparand 7 matches, so 9 is stored and the old 7 is returned.
    EXPECT_EQ(InterlockedCompareExchange(&count, 9, 7), 7);
    EXPECT_EQ(count, 9);
}

TEST(ThreadLocalSlots, HoldOneValuePerThread) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 0;
    int theirs = 0;
    ASSERT_EQ(TlsSetValue(slot, &mine), TRUE);
    LPVOID seenByOther = &mine;
    std::thread([&] {
        seenByOther = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
    }).join();
    EXPECT_EQ(seenByOther, nullptr);
    // A stale error is planted so the next check proves that a good TlsGetValue sets
    // ERROR_SUCCESS.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "success must be told from a null value";
    EXPECT_EQ(TlsFree(slot), TRUE);
}

TEST(ThreadLocalSlots, AReusedSlotStartsNull) {
    const DWORD first = TlsAlloc();
    int value = 0;
    TlsSetValue(first, &value);
    ASSERT_EQ(TlsFree(first), TRUE);
    const DWORD second = TlsAlloc();
    ASSERT_EQ(second, first) << "the lowest free index is reused";
    EXPECT_EQ(TlsGetValue(second), nullptr);
    TlsFree(second);
}

TEST(ThreadLocalSlots, RefuseIndicesNotAllocated) {
    const DWORD slot = TlsAlloc();
    TlsFree(slot);
    // The loop tries a freed index, the first index past the slot table and the out-of-indexes
    // marker.
    for (const DWORD index : {slot, TLS_SLOT_COUNT, TLS_OUT_OF_INDEXES}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(TlsGetValue(index), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(TlsSetValue(index, nullptr), FALSE);
        EXPECT_EQ(TlsFree(index), FALSE);
    }
}

TEST(ThreadLocalSlots, RunOutWithTheDocumentedError) {
    std::vector<DWORD> taken;
    for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) {
        taken.push_back(slot);
    }
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_LE(taken.size(), TLS_SLOT_COUNT);
    // Some indices may already be in use when the loop starts, so the count may fall short of
    // TLS_SLOT_COUNT by up to 8.
    EXPECT_GE(taken.size(), TLS_SLOT_COUNT - 8);
    for (const DWORD slot : taken) {
        TlsFree(slot);
    }
}

} // namespace
