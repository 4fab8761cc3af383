#include "platform/seh.h"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr int TranslatedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int SignalSlots = 32;

// The cause reported for an in-page error: the system gives no finer reason.
constexpr ULONG_PTR IoDeviceError = 0xC0000185;

// Large enough for the filter, the record and the C++ runtime's unwinder, also in an
// instrumented build; the lowest page stays inaccessible so that an overflow of the
// alternate stack faults instead of writing over its neighbour.
constexpr size_t AltStackSize = 256 * 1024;

// How far below the lowest usable stack address a fault still counts as an overflow.
// A frame that needs more than this jumps the guard and is reported as an access
// violation (after which unwinding from the faulting frame fails).
constexpr uintptr_t OverflowReach = 1024 * 1024;

struct GuardFrame {
    GuardFrame* outer;
    const SehGuardCalls* calls;
    sigjmp_buf landing;
    EXCEPTION_RECORD record;
};

// What is thrown from the signal handler to the guard whose filter accepted the fault.
struct TranslatedFault {
    GuardFrame* target;
};

// The lowest address of the thread's stack as the system reports it; faults at
// addresses from `bottom` up to below `top` are stack overflows.
struct StackBounds {
    uintptr_t low;
    uintptr_t bottom;
    uintptr_t top;
};

// Plain thread-local data: the signal handler reads these, so they must need no
// initialisation call on first use.
thread_local GuardFrame* innermostGuard = nullptr;
thread_local StackBounds stackBounds = {0, 0, 0};

struct sigaction previousActions[SignalSlots];

class AlternateStack {
public:
    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack() {
        if (memory_ != nullptr) {
            munmap(memory_, AltStackSize);
        }
    }

    // Installs this thread's alternate stack, keeping the one it replaces. Without memory
    // for it, the previous stack (if any) stays: faults are still handled, only a stack
    // overflow then kills the process.
    void Enter() {
        if (memory_ == nullptr) {
            void* memory = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (memory == MAP_FAILED) {
                return;
            }
            memory_ = memory;
            mprotect(memory_, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
        }
        stack_t ours{};
        ours.ss_sp = memory_;
        ours.ss_size = AltStackSize;
        installed_ = sigaltstack(&ours, &previous_) == 0;
    }
    void Leave() {
        if (installed_) {
            sigaltstack(&previous_, nullptr);
            installed_ = false;
        }
    }

private:
    void* memory_ = nullptr;
    stack_t previous_{};
    bool installed_ = false;
};

thread_local AlternateStack alternateStack;

void LearnStackBounds() {
    if (stackBounds.top != 0) {
        return;
    }
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* address = nullptr;
    size_t size = 0;
    size_t guardSize = 0;
    pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_getguardsize(&attributes, &guardSize);
    pthread_attr_destroy(&attributes);
    // The guard may be counted inside the reported stack or below it; a fault in the
    // lowest usable page is an overflow too (the frame that overflows may start there).
    const auto low = reinterpret_cast<uintptr_t>(address);
    stackBounds = {low, low > OverflowReach ? low - OverflowReach : 1,
                   low + guardSize + static_cast<uintptr_t>(sysconf(_SC_PAGESIZE))};
}

bool IsStackOverflow(uintptr_t faultAddress) {
    return faultAddress >= stackBounds.bottom && faultAddress < stackBounds.top;
}

uintptr_t InstructionAddress(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
#error "the faulting instruction's address is not known for this processor"
#endif
}

// 0 read, 1 write, 8 execute, from the page-fault error code the processor left.
ULONG_PTR AccessKind(const ucontext_t* context) {
#if defined(__x86_64__)
    const auto errorCode = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
    if ((errorCode & 0x10) != 0) {
        return 8;
    }
    return (errorCode & 0x2) != 0 ? 1 : 0;
#else
    (void)context;
    return 0;
#endif
}

// x86 reports a privileged instruction in user mode as a general-protection fault, the
// same signal as a bad address; the opcode tells them apart. Operand-size, address-size
// and REX prefixes are skipped; the instruction's bytes are readable, since they were
// just fetched.
bool IsPrivilegedInstruction(uintptr_t instruction) {
#if defined(__x86_64__)
    const auto* code = reinterpret_cast<const uint8_t*>(instruction);
    size_t at = 0;
    while (at < 4 && (code[at] == 0x66 || code[at] == 0x67 || (code[at] & 0xF0) == 0x40)) {
        ++at;
    }
    const uint8_t opcode = code[at];
    const bool singleByte = opcode == 0xF4 || opcode == 0xFA || opcode == 0xFB || // hlt cli sti
                            (opcode >= 0x6C && opcode <= 0x6F) ||                 // ins outs
                            (opcode >= 0xE4 && opcode <= 0xE7) ||                 // in out
                            (opcode >= 0xEC && opcode <= 0xEF);                   // in out
    if (singleByte || opcode != 0x0F) {
        return singleByte;
    }
    const uint8_t second = code[at + 1];
    return second == 0x06 || second == 0x08 || second == 0x09 || // clts invd wbinvd
           (second >= 0x20 && second <= 0x23) ||                 // mov to/from cr, dr
           second == 0x30 || second == 0x32;                     // wrmsr rdmsr
#else
    (void)instruction;
    return false;
#endif
}

void SetParameters(EXCEPTION_RECORD& record, std::initializer_list<ULONG_PTR> parameters) {
    record.NumberParameters = static_cast<DWORD>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), record.ExceptionInformation);
}

DWORD FloatingPointCode(int cause) {
    switch (cause) {
    case FPE_INTDIV:
        return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF:
        return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV:
        return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF:
        return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND:
        return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES:
        return EXCEPTION_FLT_INEXACT_RESULT;
    case FPE_FLTSUB:
        return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
    default:
        return EXCEPTION_FLT_INVALID_OPERATION;
    }
}

EXCEPTION_RECORD DescribeFault(int signal, const siginfo_t* info, const ucontext_t* context) {
    EXCEPTION_RECORD record{};
    record.ExceptionAddress = reinterpret_cast<PVOID>(InstructionAddress(context));
    const auto faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    switch (signal) {
    case SIGSEGV:
        if (info->si_code == SI_KERNEL && IsPrivilegedInstruction(InstructionAddress(context))) {
            record.ExceptionCode = EXCEPTION_PRIV_INSTRUCTION;
            break;
        }
        if (info->si_code == SI_KERNEL) {
            // A general-protection fault: the processor names no address.
            record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
            SetParameters(record, {0, ~ULONG_PTR{0}});
            break;
        }
        record.ExceptionCode =
            IsStackOverflow(faultAddress) ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
        SetParameters(record, {AccessKind(context), faultAddress});
        break;
    case SIGBUS:
        if (info->si_code == BUS_ADRALN) {
            record.ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
        } else {
            record.ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
            SetParameters(record, {AccessKind(context), faultAddress, IoDeviceError});
        }
        break;
    case SIGFPE:
        record.ExceptionCode = FloatingPointCode(info->si_code);
        break;
    default:
        record.ExceptionCode = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                                   ? EXCEPTION_PRIV_INSTRUCTION
                                   : EXCEPTION_ILLEGAL_INSTRUCTION;
        break;
    }
    return record;
}

// The kernel hands the signal handler a fresh floating-point state; leaving the handler
// other than by returning would keep it. Put back the interrupted code's control words,
// with the status flags cleared.
void RestoreFloatingPointControl(const ucontext_t* context) {
#if defined(__x86_64__)
    if (context->uc_mcontext.fpregs == nullptr) {
        return;
    }
    const uint16_t controlWord = context->uc_mcontext.fpregs->cwd;
    const uint32_t mxcsr = context->uc_mcontext.fpregs->mxcsr & ~uint32_t{0x3F};
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(controlWord), "m"(mxcsr));
#else
    (void)context;
#endif
}

// The fault's course without us: the handler that was there before, else death by the
// signal. A fault the processor raised repeats when the handler returns; a signal that
// was sent is raised again.
void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousActions[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) {
        raise(signal);
    }
}

// Offers the fault to each filter, innermost first, with only the guards outside the
// asking one in effect. Returns the accepting guard, or null with `retry` telling
// whether a filter asked to run the instruction again.
GuardFrame* FindAcceptingGuard(EXCEPTION_POINTERS& pointers, bool& retry) {
    GuardFrame* const innermost = innermostGuard;
    retry = false;
    GuardFrame* accepting = nullptr;
    for (GuardFrame* frame = innermost; frame != nullptr && accepting == nullptr;
         frame = frame->outer) {
        innermostGuard = frame->outer;
        const LONG decision = frame->calls->filter(&pointers, frame->calls->context);
        if (decision == EXCEPTION_CONTINUE_EXECUTION) {
            retry = true;
            break;
        }
        if (decision == EXCEPTION_EXECUTE_HANDLER) {
            accepting = frame;
        }
    }
    innermostGuard = innermost;
    return accepting;
}

bool CanUnwindFrom(uintptr_t instruction) {
    Dl_info module{};
    return dladdr(reinterpret_cast<void*>(instruction), &module) != 0;
}

void OnFault(int signal, siginfo_t* info, void* rawContext) {
    // Only faults the processor raised are synchronous with the code they interrupt.
    if (info->si_code <= 0 || innermostGuard == nullptr) {
        PassOn(signal, info, rawContext);
        return;
    }
    auto* context = static_cast<ucontext_t*>(rawContext);
    EXCEPTION_RECORD record = DescribeFault(signal, info, context);
    EXCEPTION_POINTERS pointers{&record, static_cast<CONTEXT*>(rawContext)};
    bool retry = false;
    GuardFrame* target = FindAcceptingGuard(pointers, retry);
    if (retry) {
        return;
    }
    if (target == nullptr) {
        PassOn(signal, info, rawContext);
        return;
    }
    target->record = record;
    RestoreFloatingPointControl(context);
    if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW ||
        !CanUnwindFrom(InstructionAddress(context))) {
        innermostGuard = target;
        siglongjmp(target->landing, 1);
    }
    throw TranslatedFault{target};
}

void InstallFaultHandlers() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // Read every previous action before installing ours, so that a fault on another
    // thread never finds its previous action half recorded.
    for (int signal : TranslatedSignals) {
        sigaction(signal, nullptr, &previousActions[signal]);
    }
    for (int signal : TranslatedSignals) {
        sigaction(signal, &action, nullptr);
    }
}

// Frames abandoned by a jump keep their instrumentation marks; the next calls reuse
// that memory, so the marks below the landing point must go.
void ForgetAbandonedFrames() {
#if defined(__SANITIZE_ADDRESS__)
    char here = 0;
    const auto current = reinterpret_cast<uintptr_t>(&here);
    if (stackBounds.low != 0 && current > stackBounds.low) {
        __asan_unpoison_memory_region(reinterpret_cast<void*>(stackBounds.low),
                                      current - stackBounds.low);
    }
#endif
}

// Puts a frame on the thread's guard stack and takes it off again, also when the work
// leaves by an exception. The outermost guard of a thread brings the alternate stack.
class GuardEntry {
public:
    explicit GuardEntry(GuardFrame& frame) : frame_(frame) {
        if (frame.outer == nullptr) {
            LearnStackBounds();
            alternateStack.Enter();
        }
        innermostGuard = &frame;
    }
    GuardEntry(const GuardEntry&) = delete;
    GuardEntry& operator=(const GuardEntry&) = delete;
    ~GuardEntry() { Leave(); }

    void Leave() {
        if (active_) {
            active_ = false;
            innermostGuard = frame_.outer;
            if (frame_.outer == nullptr) {
                alternateStack.Leave();
            }
        }
    }

private:
    GuardFrame& frame_;
    bool active_ = true;
};

bool RunWork(GuardFrame& frame) {
    try {
        frame.calls->work(frame.calls->context);
    } catch (const TranslatedFault& fault) {
        if (fault.target != &frame) {
            throw;
        }
        return false;
    }
    return true;
}

} // namespace

bool RunGuardedCalls(const SehGuardCalls& calls) {
    static std::once_flag installed;
    std::call_once(installed, InstallFaultHandlers);

    GuardFrame frame{innermostGuard, &calls, {}, {}};
    GuardEntry entry(frame);
    if (sigsetjmp(frame.landing, 0) != 0) {
        ForgetAbandonedFrames();
    } else if (RunWork(frame)) {
        return true;
    }
    entry.Leave();
    calls.handler(frame.record, calls.context);
    return false;
}

extern "C" {

unsigned int _clearfp() {
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    unsigned int status = 0;
    status |= (raised & FE_INEXACT) != 0 ? _SW_INEXACT : 0;
    status |= (raised & FE_UNDERFLOW) != 0 ? _SW_UNDERFLOW : 0;
    status |= (raised & FE_OVERFLOW) != 0 ? _SW_OVERFLOW : 0;
    status |= (raised & FE_DIVBYZERO) != 0 ? _SW_ZERODIVIDE : 0;
    status |= (raised & FE_INVALID) != 0 ? _SW_INVALID : 0;
    return status;
}

} // extern "C"
