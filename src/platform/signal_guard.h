// Cleanups that must run when a signal ends the program: the terminal's mode
// put back, a file half written removed. Nothing is installed for them until
// the first cleanup is armed, so a run that never arms one starts without
// touching those signals; from then on every catchable signal that would end
// the program runs the armed cleanups (each once) and then ends the program
// by that signal, as it would have ended without them. A signal ignored when
// the program started stays ignored.
#pragma once

namespace pelvoro::platform {

class SignalGuard {
  public:
    // Called from a signal handler: it may use only what is safe there.
    using Cleanup = void (*)();
    // At most this many cleanups are armed at once.
    static constexpr int Slots = 4;

    SignalGuard() = default;
    explicit SignalGuard(Cleanup cleanup) { Arm(cleanup); }
    ~SignalGuard() { Disarm(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // Arms cleanup in place of any this guard held; false, with nothing
    // armed, when every slot is taken.
    bool Arm(Cleanup cleanup);
    // The cleanup no longer runs; a guard that holds none is left as it is.
    void Disarm();
    bool Armed() const { return slot_ >= 0; }

    // Runs every armed cleanup now, each once: for a handler that ends the
    // program itself (the break keys).
    static void RunCleanups();

  private:
    int slot_ = -1;
};

// Installs handler for signal with flags and an empty mask.
void InstallSignalHandler(int signal, void (*handler)(int), int flags);

}  // namespace pelvoro::platform
