#include "platform/signal_guard.h"

#include <atomic>
#include <cassert>
#include <csignal>

namespace pelvoro::platform {

namespace {

// Read and taken by the handlers: pointers that are always lock-free.
std::atomic<SignalGuard::Cleanup> armed[SignalGuard::Slots];
static_assert(std::atomic<SignalGuard::Cleanup>::is_always_lock_free);
bool handlersInstalled = false;

extern "C" void OnEndingSignal(int signal) {
    SignalGuard::RunCleanups();
    // The handler is gone once it runs (SA_RESETHAND): the default action
    // ends the program by the same signal.
    ::raise(signal);
}

// Every signal whose default action ends the program, besides the break keys
// (handled by the console) and SIGPIPE and SIGXFSZ (held back: a closed pipe is
// a failed write, a file-size limit a full disk).
void InstallEndingHandlers() {
    static const int signals[] = {
        SIGTERM,   SIGHUP, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
        SIGIO,     SIGSYS, SIGTRAP, SIGFPE,  SIGILL,  SIGABRT, SIGSEGV,   SIGBUS,
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    // The flags are unsigned constants for an int field: the same bits.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    const auto install = [&action](int signal) {
        // The handler goes in at once and the one it replaced comes back when
        // that was "ignore": one call for each signal not ignored.
        struct sigaction before {};
        if (::sigaction(signal, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            ::sigaction(signal, &before, nullptr);
    };
    for (int signal : signals) install(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
#endif
}

}  // namespace

bool SignalGuard::Arm(Cleanup cleanup) {
    Disarm();
    if (!handlersInstalled) {
        InstallEndingHandlers();
        handlersInstalled = true;
    }
    for (int slot = 0; slot < Slots; ++slot) {
        Cleanup empty = nullptr;
        if (armed[slot].compare_exchange_strong(empty, cleanup)) {
            slot_ = slot;
            return true;
        }
    }
    assert(false && "more cleanups armed at once than there are slots");
    return false;
}

void SignalGuard::Disarm() {
    if (slot_ < 0) return;
    armed[slot_].store(nullptr);
    slot_ = -1;
}

void SignalGuard::RunCleanups() {
    for (int slot = Slots; slot-- > 0;) {
        if (const Cleanup cleanup = armed[slot].exchange(nullptr)) cleanup();
    }
}

void InstallSignalHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace pelvoro::platform
