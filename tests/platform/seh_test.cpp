/*
 * Tests RunGuarded, which runs a work function and turns processor faults inside it into exception
 * records. It offers each record to a filter, and to a handler when the filter returns
 * EXCEPTION_EXECUTE_HANDLER; it returns whether the work ran to its end. A parameterized table
 * checks, for each fault, the record's code, parameters and faulting address, and whether frames
 * between the fault and the guard are unwound. SetUp and TearDown create and remove the memory
 * those faults need. Further tests cover faults inside the C library, floating-point state, stack
 * overflow, nested guards, threads, C++ exceptions, retrying after the filter fixes the cause,
 * breakpoints, and faults that end the process because no filter accepts them.
 */
#include "platform/seh.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/debug.h"
#include "row_name.h"

namespace {

// The faults below are the point of these tests: keep the sanitizers from reporting
// them first.
#define FAULTING __attribute__((noinline, no_sanitize("address", "undefined")))

const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// One read-only anonymous page, mapped on the first call and kept for the rest of the process;
// writing to it or running it faults.
char* ReadOnlyPage() {
    static char* page =
        static_cast<char*>(mmap(nullptr, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return page;
}

// An address where nothing is mapped: a one-page hole between two reserved pages, made
// just before each test. Only another one-page mapping could fill it, and the guard's own
// alternate stack, the one mapping made on the way to the fault, is made beforehand.
char* unmappedPage = nullptr;
char* UnmappedPage() {
    return unmappedPage;
}
void MakeAHole() {
    // An empty guarded call does the guard's own setup before the hole is made.
    RunGuarded([] {}, [](EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; },
               [](const EXCEPTION_RECORD&) {});
    // The reservation covers pages r, r + p and r + 2p; only the middle one is unmapped, so the
    // PROT_NONE neighbours stop other mappings from spreading into it.
    void* reserved = mmap(nullptr, 3 * pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unmappedPage = static_cast<char*>(reserved) + pageSize;
    munmap(unmappedPage, pageSize);
}
void FillTheHole() {
    // Starts one page below the hole and removes the whole three-page reservation, hole included.
    munmap(unmappedPage - pageSize, 3 * pageSize);
}

// A page mapped from an empty file: there is nothing behind it to read.
FILE* emptyFile = nullptr;
char* pageBeyondTheFile = nullptr;
char* PageBeyondTheFile() {
    return pageBeyondTheFile;
}
void MapAnEmptyFile() {
    emptyFile = std::tmpfile();
    // The temporary file is empty, so the whole mapped page lies beyond its end and reading it
    // faults. The table expects EXCEPTION_IN_PAGE_ERROR for this fault.
    pageBeyondTheFile =
        static_cast<char*>(mmap(nullptr, pageSize, PROT_READ, MAP_SHARED, fileno(emptyFile), 0));
}
void UnmapTheEmptyFile() {
    // The page is unmapped before the file behind it is closed.
    munmap(pageBeyondTheFile, pageSize);
    std::fclose(emptyFile);
}

// Volatile pointer and operands keep the compiler from seeing the null target or the zero divisor
// and from dropping or folding the faulting operations; the sinks keep the faulting reads.
volatile int* volatile nullTarget = nullptr;
volatile int zero = 0;
volatile double zeroDouble = 0.0;
volatile int sink = 0;
volatile double doubleSink = 0.0;

FAULTING void WriteNull() {
    *nullTarget = 1;
}
FAULTING void ReadUnmapped() {
    sink = *reinterpret_cast<volatile char*>(UnmappedPage());
}
FAULTING void ReadBeyondTheFile() {
    sink = *reinterpret_cast<volatile char*>(PageBeyondTheFile());
}
FAULTING void WriteReadOnly() {
    *reinterpret_cast<volatile char*>(ReadOnlyPage()) = 1;
}
FAULTING void ReadNonCanonical() {
    // For this address, the table expects an address parameter of all ones, not the address read.
    sink = *reinterpret_cast<volatile char*>(uintptr_t{0x8000000000000000});
}
FAULTING void ExecuteData() {
    // Jumps into the read-only page, so the fault is reported at the page itself rather than
    // inside this function.
    reinterpret_cast<void (*)()>(ReadOnlyPage())();
}
FAULTING void DivideIntegerByZero() {
    sink = 7 / zero;
}
FAULTING void DivideFloatByZero() {
    // Enables trapping on division by zero, so the division faults instead of only setting a flag;
    // TearDown disables it again.
    feenableexcept(FE_DIVBYZERO);
    doubleSink = 1.0 / zeroDouble;
}
FAULTING void ExecuteIllegalInstruction() {
    asm volatile("ud2");
}
FAULTING void ExecutePrivilegedInstruction() {
    asm volatile("hlt");
}

// Counts its own destruction, which tells whether the guard unwound the frames between the fault
// and itself.
struct Sentinel {
    int& destroyed;
    ~Sentinel() { ++destroyed; }
};

// noinline keeps a real frame holding the Sentinel between the guard and the faulting function.
__attribute__((noinline)) void FaultBehindSentinel(void (*fault)(), int& destroyed) {
    Sentinel sentinel{destroyed};
    fault();
}

uintptr_t Address(void (*function)()) {
    return reinterpret_cast<uintptr_t>(function);
}

// One fault case: the function that faults, the expected code and parameters, where the faulting
// instruction should lie, and whether the Sentinel is destroyed.
struct FaultRow {
    const char* name;
    void (*fault)();
    DWORD code;
    // A function rather than a value, because addresses such as UnmappedPage() are known only
    // after SetUp has run.
    std::vector<ULONG_PTR> (*parameters)();
    uintptr_t (*faultingCodeStart)(); // the faulting instruction lies in the page after it
    bool unwinds;                     // destructors between fault and guard run
};

// For rows whose record carries no parameters.
std::vector<ULONG_PTR> None() {
    return {};
}

class TranslatedFaults : public testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override {
        MapAnEmptyFile();
        MakeAHole(); // last: nothing may be mapped after it
    }
    void TearDown() override {
        // Undoes SetUp in reverse order. The floating-point traps and flags are also reset, so the
        // float row cannot affect later tests.
        FillTheHole();
        UnmapTheEmptyFile();
        fedisableexcept(FE_ALL_EXCEPT);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
};

TEST_P(TranslatedFaults, ReachTheFilterAndHandlerWithTheirRecord) {
    const FaultRow& row = GetParam();
    int destroyed = 0;
    int filterCalls = 0;
    EXCEPTION_RECORD filtered{};
    EXCEPTION_RECORD handled{};
    // The filter copies the record it is offered, so the filter's record and the handler's record
    // can be compared with the row.
    const bool completed = RunGuarded([&] { FaultBehindSentinel(row.fault, destroyed); },
                                      [&](EXCEPTION_POINTERS* pointers) {
                                          ++filterCalls;
                                          filtered = *pointers->ExceptionRecord;
                                          return EXCEPTION_EXECUTE_HANDLER;
                                      },
                                      [&](const EXCEPTION_RECORD& record) { handled = record; });

    EXPECT_FALSE(completed);
    // A filter that accepts must be asked exactly once.
    EXPECT_EQ(filterCalls, 1);
    EXPECT_EQ(handled.ExceptionCode, row.code);
    EXPECT_EQ(filtered.ExceptionCode, row.code);
    EXPECT_EQ(std::vector<ULONG_PTR>(handled.ExceptionInformation,
                                     handled.ExceptionInformation + handled.NumberParameters),
              row.parameters());
    // ExceptionAddress is the faulting instruction, which must lie in the page starting at the
    // row's code start.
    const auto instruction = reinterpret_cast<uintptr_t>(handled.ExceptionAddress);
    EXPECT_GE(instruction, row.faultingCodeStart());
    EXPECT_LT(instruction, row.faultingCodeStart() + pageSize);
    EXPECT_EQ(destroyed, row.unwinds ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranslatedFaults,
    testing::Values(
        FaultRow{"null-write", WriteNull, EXCEPTION_ACCESS_VIOLATION,
                 [] {
                     // First parameter 1 for a write, then the address written, here 0.
                     return std::vector<ULONG_PTR>{1, 0};
                 },
                 [] { return Address(WriteNull); }, true},
        FaultRow{"unmapped-read", ReadUnmapped, EXCEPTION_ACCESS_VIOLATION,
                 [] {
                     // 0 for a read; the hole's address is computed when the row is checked.
                     return std::vector<ULONG_PTR>{0, reinterpret_cast<ULONG_PTR>(UnmappedPage())};
                 },
                 [] { return Address(ReadUnmapped); }, true},
        FaultRow{"read-only-write", WriteReadOnly, EXCEPTION_ACCESS_VIOLATION,
                 [] {
                     return std::vector<ULONG_PTR>{1, reinterpret_cast<ULONG_PTR>(ReadOnlyPage())};
                 },
                 [] { return Address(WriteReadOnly); }, true},
        FaultRow{"read-beyond-a-mapped-file", ReadBeyondTheFile, EXCEPTION_IN_PAGE_ERROR,
                 [] {
                     // Three parameters: the read flag, the page, and a status code that the table
                     // expects as given.
                     return std::vector<ULONG_PTR>{
                         0, reinterpret_cast<ULONG_PTR>(PageBeyondTheFile()), 0xC0000185};
                 },
                 [] { return Address(ReadBeyondTheFile); }, true},
        FaultRow{"non-canonical-read", ReadNonCanonical, EXCEPTION_ACCESS_VIOLATION,
                 [] {
                     return std::vector<ULONG_PTR>{0, ~ULONG_PTR{0}};
                 },
                 [] { return Address(ReadNonCanonical); }, true},
        FaultRow{"execute-data", ExecuteData, EXCEPTION_ACCESS_VIOLATION,
                 [] {
                     // 8 for execution, with the page as both the address and the start of the
                     // faulting code; this row expects the Sentinel not to be destroyed.
                     return std::vector<ULONG_PTR>{8, reinterpret_cast<ULONG_PTR>(ReadOnlyPage())};
                 },
                 [] { return reinterpret_cast<uintptr_t>(ReadOnlyPage()); }, false},
        FaultRow{"integer-division-by-zero", DivideIntegerByZero, EXCEPTION_INT_DIVIDE_BY_ZERO,
                 None, [] { return Address(DivideIntegerByZero); }, true},
        FaultRow{"float-division-by-zero", DivideFloatByZero, EXCEPTION_FLT_DIVIDE_BY_ZERO, None,
                 [] { return Address(DivideFloatByZero); }, true},
        FaultRow{"illegal-instruction", ExecuteIllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION,
                 None, [] { return Address(ExecuteIllegalInstruction); }, true},
        FaultRow{"privileged-instruction", ExecutePrivilegedInstruction, EXCEPTION_PRIV_INSTRUCTION,
                 None, [] { return Address(ExecutePrivilegedInstruction); }, true}),
    RowName());

// The C library's own code is not built for unwinding from a fault, but its unwind
// tables still carry the fault out to our frames.
size_t (*volatile measure)(const char*) = std::strlen;
// The volatile function pointer and text pointer make the compiler really call strlen on a null
// pointer, so the fault happens inside the C library.
volatile const char* volatile nullText = nullptr;

TEST(FaultInsideTheCLibrary, UnwindsToTheGuard) {
    int destroyed = 0;
    EXCEPTION_RECORD handled{};
    const bool completed = RunGuarded(
        [&] {
            Sentinel sentinel{destroyed};
            // strlen reads address 0, so the record must hold a read (0) of address 0, and the
            // Sentinel must still be destroyed.
            sink = static_cast<int>(measure(const_cast<const char*>(nullText)));
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
        [&](const EXCEPTION_RECORD& record) { handled = record; });
    EXPECT_FALSE(completed);
    EXPECT_EQ(handled.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    ASSERT_EQ(handled.NumberParameters, 2u);
    EXPECT_EQ(handled.ExceptionInformation[0], 0u);
    EXPECT_EQ(handled.ExceptionInformation[1], 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(FloatingPointFault, KeepsTheControlWordsAndClearsTheFlags) {
    // Rounding upward is set before the fault so the test can check that the guard keeps the
    // rounding mode after it.
    std::fesetround(FE_UPWARD);
    RunGuarded([] { DivideFloatByZero(); },
               [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
               [](const EXCEPTION_RECORD&) {});
    // After the guard, trapping is still enabled for division by zero only and the rounding mode
    // is kept, but no exception flag is left raised.
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    // Restores the defaults for the tests that follow.
    fedisableexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
}

TEST(ClearFp, ReportsAndClearsTheRaisedFlags) {
    std::feclearexcept(FE_ALL_EXCEPT);
    doubleSink = 1.0 / zeroDouble;
    // _clearfp returns the status before clearing, so the first call reports the zero-divide flag
    // and the second reports nothing.
    EXPECT_EQ(_clearfp(), _SW_ZERODIVIDE);
    EXPECT_EQ(_clearfp(), 0u);
}

// Recurses until the stack runs out; the check against a value nobody sets keeps the
// compiler from seeing an endless recursion.
volatile int recursionLimit = -1;
FAULTING int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == recursionLimit) {
        return 0;
    }
    // Adding frame[0] after the recursive call stops it from becoming a tail call, so every level
    // keeps its 512-byte frame. On a 512 KiB stack that means at most about 1024 levels.
    return Recurse(depth + 1) + frame[0];
}

// Overflows the calling thread's stack inside a guard; returns whether the handler saw
// a stack overflow with a write below the caller's frame.
bool OverflowIsTranslated() {
    char callerFrame = 0;
    EXCEPTION_RECORD handled{};
    int filterCalls = 0;
    const bool completed = RunGuarded([] { sink = Recurse(0); },
                                      [&](EXCEPTION_POINTERS*) {
                                          ++filterCalls;
                                          return EXCEPTION_EXECUTE_HANDLER;
                                      },
                                      [&](const EXCEPTION_RECORD& record) { handled = record; });
    // The stack grows downward, so the write that overflowed lies below this function's local.
    return !completed && filterCalls == 1 && handled.ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
           handled.NumberParameters == 2 && handled.ExceptionInformation[0] == 1 &&
           handled.ExceptionInformation[1] < reinterpret_cast<uintptr_t>(&callerFrame);
}

bool NullWriteIsTranslated() {
    int destroyed = 0;
    DWORD code = 0;
    RunGuarded([&] { FaultBehindSentinel(WriteNull, destroyed); },
               [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
               [&](const EXCEPTION_RECORD& record) { code = record.ExceptionCode; });
    // Also proves that unwinding ran, through the Sentinel behind the fault.
    return code == EXCEPTION_ACCESS_VIOLATION && destroyed == 1;
}

struct OverflowOutcome {
    bool first = false;
    bool second = false;
    bool faultAfterwards = false;
};

// Overflows twice and then faults normally, showing that the thread's stack and guard still work
// after each overflow.
void* OverflowTwiceThenFault(void* outcome) {
    auto& result = *static_cast<OverflowOutcome*>(outcome);
    result.first = OverflowIsTranslated();
    result.second = OverflowIsTranslated();
    result.faultAfterwards = NullWriteIsTranslated();
    return nullptr;
}

TEST(StackOverflow, OnAThreadIsTranslatedAndTheThreadGoesOn) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A small stack keeps the recursion short.
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    OverflowOutcome outcome;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, OverflowTwiceThenFault, &outcome), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(outcome.first);
    EXPECT_TRUE(outcome.second);
    EXPECT_TRUE(outcome.faultAfterwards);
}

TEST(StackOverflow, OnTheMainThreadIsTranslatedAndTheProcessGoesOn) {
    // The threadsafe style starts the child afresh, so the overflow happens on a real main thread;
    // the exit code reports the result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool translated = OverflowIsTranslated() && NullWriteIsTranslated();
            _exit(translated ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Nesting, ContinueSearchPassesTheFaultOutwardsThroughTheInnerGuard) {
    std::string order;
    int destroyed = 0;
    bool innerHandled = false;
    DWORD outerCode = 0;
    const bool outerCompleted = RunGuarded(
        [&] {
            Sentinel betweenGuards{destroyed};
            // The inner filter passes the fault on, so its handler must not run while the outer
            // one does.
            RunGuarded([&] { FaultBehindSentinel(WriteNull, destroyed); },
                       [&](EXCEPTION_POINTERS*) {
                           order += "inner ";
                           return EXCEPTION_CONTINUE_SEARCH;
                       },
                       [&](const EXCEPTION_RECORD&) { innerHandled = true; });
        },
        [&](EXCEPTION_POINTERS*) {
            order += "outer";
            return EXCEPTION_EXECUTE_HANDLER;
        },
        [&](const EXCEPTION_RECORD& record) { outerCode = record.ExceptionCode; });
    EXPECT_FALSE(outerCompleted);
    EXPECT_EQ(order, "inner outer");
    EXPECT_FALSE(innerHandled);
    EXPECT_EQ(outerCode, EXCEPTION_ACCESS_VIOLATION);
    // Both Sentinels are destroyed: the one behind the fault and the one between the two guards.
    EXPECT_EQ(destroyed, 2);
}

TEST(Nesting, AnAcceptingInnerGuardHidesTheFaultFromTheOuter) {
    int outerFilterCalls = 0;
    bool innerCompleted = true;
    const bool outerCompleted = RunGuarded(
        [&] {
            // The inner guard accepts the fault and returns false, so the outer guard sees no
            // fault and its work completes.
            innerCompleted = RunGuarded(
                [] { WriteNull(); }, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                [](const EXCEPTION_RECORD&) {});
        },
        [&](EXCEPTION_POINTERS*) {
            ++outerFilterCalls;
            return EXCEPTION_EXECUTE_HANDLER;
        },
        [](const EXCEPTION_RECORD&) {});
    EXPECT_FALSE(innerCompleted);
    EXPECT_TRUE(outerCompleted);
    EXPECT_EQ(outerFilterCalls, 0);
}

TEST(Nesting, AFaultInsideAFilterGoesToTheOuterGuard) {
    std::vector<DWORD> outerCodes;
    RunGuarded(
        [] {
            RunGuarded([] { WriteNull(); },
                       [](EXCEPTION_POINTERS*) -> LONG {
                           // A fault inside the filter replaces the original one: the outer guard
                           // sees only the division by zero, never the access violation.
                           DivideIntegerByZero();
                           return EXCEPTION_EXECUTE_HANDLER;
                       },
                       [](const EXCEPTION_RECORD&) {});
        },
        [&](EXCEPTION_POINTERS* pointers) {
            outerCodes.push_back(pointers->ExceptionRecord->ExceptionCode);
            return EXCEPTION_EXECUTE_HANDLER;
        },
        [](const EXCEPTION_RECORD&) {});
    EXPECT_EQ(outerCodes, std::vector<DWORD>{EXCEPTION_INT_DIVIDE_BY_ZERO});
}

TEST(Nesting, AFaultInsideAHandlerGoesToTheOuterGuard) {
    std::vector<DWORD> outerCodes;
    RunGuarded(
        [] {
            RunGuarded([] { WriteNull(); },
                       [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                       [](const EXCEPTION_RECORD&) { DivideIntegerByZero(); });
        },
        [&](EXCEPTION_POINTERS* pointers) {
            outerCodes.push_back(pointers->ExceptionRecord->ExceptionCode);
            return EXCEPTION_EXECUTE_HANDLER;
        },
        [](const EXCEPTION_RECORD&) {});
    EXPECT_EQ(outerCodes, std::vector<DWORD>{EXCEPTION_INT_DIVIDE_BY_ZERO});
}

TEST(Threads, EachFaultReachesTheGuardsOfItsOwnThread) {
    constexpr int threadCount = 4;
    constexpr int faultsPerThread = 200;
    std::vector<int> translated(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&translated, t] {
            for (int i = 0; i < faultsPerThread; ++i) {
                // Each thread writes only its own counter, which must reach 200 faults.
                translated[static_cast<size_t>(t)] += NullWriteIsTranslated() ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(translated, std::vector<int>(threadCount, faultsPerThread));
}

TEST(CppExceptions, PassThroughTheGuardAndLeaveItsStackClean) {
    int outerFilterCalls = 0;
    RunGuarded(
        [&] {
            // A C++ exception passes through the inner guard without asking its filter.
            EXPECT_THROW(RunGuarded([] { throw std::runtime_error("work failed"); },
                                    [](EXCEPTION_POINTERS*) {
                                        ADD_FAILURE() << "inner filter asked";
                                        return EXCEPTION_EXECUTE_HANDLER;
                                    },
                                    [](const EXCEPTION_RECORD&) {}),
                         std::runtime_error);
            // This fault must still reach the outer filter exactly once, which shows the inner
            // guard left the guard stack consistent.
            WriteNull();
        },
        [&](EXCEPTION_POINTERS*) {
            ++outerFilterCalls;
            return EXCEPTION_EXECUTE_HANDLER;
        },
        [](const EXCEPTION_RECORD&) {});
    EXPECT_EQ(outerFilterCalls, 1);
}

TEST(CppExceptions, AHandlerThrowsAHeapPointerOutOfTheGuard) {
    std::string* caught = nullptr;
    try {
        RunGuarded([] { WriteNull(); },
                   [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                   [](const EXCEPTION_RECORD& record) {
                       // The thrown object is heap-allocated; the catch below takes ownership and
                       // deletes it.
                       throw new std::string(record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION
                                                 ? "access violation"
                                                 : "other");
                   });
    } catch (std::string* thrown) {
        caught = thrown;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(*caught, "access violation");
    delete caught;
}

TEST(ContinueExecution, RetriesTheInstructionAfterTheFilterFixedTheCause) {
    auto* page =
        static_cast<char*>(mmap(nullptr, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    int filterCalls = 0;
    const bool completed =
        RunGuarded([&] { *reinterpret_cast<volatile char*>(page) = 42; },
                   [&](EXCEPTION_POINTERS*) {
                       ++filterCalls;
                       // Making the page writable fixes the cause, and
                       // EXCEPTION_CONTINUE_EXECUTION retries the store, which now succeeds.
                       mprotect(page, pageSize, PROT_READ | PROT_WRITE);
                       return EXCEPTION_CONTINUE_EXECUTION;
                   },
                   [](const EXCEPTION_RECORD&) { ADD_FAILURE() << "handler ran"; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(filterCalls, 1);
    EXPECT_EQ(page[0], 42);
    munmap(page, pageSize);
}

int trapsSeen = 0;
void CountTrap(int) {
    ++trapsSeen;
}

TEST(Breakpoint, IsPassedOnUntranslated) {
    struct sigaction counting {};
    struct sigaction previous {};
    counting.sa_handler = CountTrap;
    // The previous action is saved and restored after the call.
    sigaction(SIGTRAP, &counting, &previous);
    trapsSeen = 0;
    int filterCalls = 0;
    const bool completed = RunGuarded([] { DebugBreak(); },
                                      [&](EXCEPTION_POINTERS*) {
                                          ++filterCalls;
                                          return EXCEPTION_EXECUTE_HANDLER;
                                      },
                                      [](const EXCEPTION_RECORD&) {});
    sigaction(SIGTRAP, &previous, nullptr);
    // The trap reaches the signal handler untranslated: the guard's work completes and its filter
    // is never asked.
    EXPECT_TRUE(completed);
    EXPECT_EQ(trapsSeen, 1);
    EXPECT_EQ(filterCalls, 0);
}

// Faults that no guard accepts end the process by their signal, as they would without
// any guard. Each runs in a fresh child that starts from the system's default action.
void StartFromDefaultAction() {
    // No core file is written when the child dies, and SIGSEGV starts from its default action.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(SIGSEGV, SIG_DFL);
}

LONG ReportingFilter(EXCEPTION_POINTERS*) {
    // The message on stderr lets the death test see whether the filter was asked.
    fputs("filter asked\n", stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

struct UntranslatedRow {
    const char* name;
    void (*statement)();
    bool filterAsked;
};

class UntranslatedFaults : public testing::TestWithParam<UntranslatedRow> {};

TEST_P(UntranslatedFaults, EndTheProcessByTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const UntranslatedRow& row = GetParam();
    const auto filterText = testing::HasSubstr("filter asked");
    if (row.filterAsked) {
        EXPECT_EXIT(row.statement(), testing::KilledBySignal(SIGSEGV), filterText);
    } else {
        EXPECT_EXIT(row.statement(), testing::KilledBySignal(SIGSEGV), testing::Not(filterText));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntranslatedFaults,
    testing::Values(UntranslatedRow{"outside-any-guard",
                                    [] {
                                        StartFromDefaultAction();
                                        // The guard has already returned, so the later null write
                                        // is outside any guard and its filter must not be asked.
                                        RunGuarded([] {}, ReportingFilter,
                                                   [](const EXCEPTION_RECORD&) {});
                                        WriteNull();
                                    },
                                    false},
                    UntranslatedRow{"every-filter-continues-search",
                                    [] {
                                        StartFromDefaultAction();
                                        // The filter is asked but passes the fault on, and no
                                        // other guard exists to accept it.
                                        RunGuarded([] { WriteNull(); }, ReportingFilter,
                                                   [](const EXCEPTION_RECORD&) {});
                                    },
                                    true},
                    UntranslatedRow{"signal-sent-not-raised-by-the-processor",
                                    [] {
                                        StartFromDefaultAction();
                                        // A SIGSEGV sent by raise is not a processor fault, so it
                                        // is not translated and the filter is not asked.
                                        RunGuarded([] { raise(SIGSEGV); }, ReportingFilter,
                                                   [](const EXCEPTION_RECORD&) {});
                                    },
                                    false}),
    RowName());

} // namespace
