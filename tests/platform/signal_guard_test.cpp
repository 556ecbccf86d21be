// The guard of cleanups on a signal that ends the program, each case in a
// child process of its own: what the child's end and the bytes its cleanups
// wrote into a pipe show.
#include "platform/signal_guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

namespace pelvoro::platform {
namespace {

int cleanupPipe = -1;
void WriteA() {
    [[maybe_unused]] const ssize_t n = ::write(cleanupPipe, "a", 1);
}
void WriteB() {
    [[maybe_unused]] const ssize_t n = ::write(cleanupPipe, "b", 1);
}

bool HandlerIsDefault(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

struct GuardCase {
    const char* name;
    // Runs in the child; its return value is the child's exit status when no
    // signal ends it.
    int (*scenario)();
    int endingSignal;  // 0: the child exits with status 0
    const char* cleanupsRan;
};

void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

int NothingArmed() {
    // A run that arms nothing leaves every ending signal as it found it.
    if (!HandlerIsDefault(SIGTERM) || !HandlerIsDefault(SIGUSR1) || !HandlerIsDefault(SIGRTMIN))
        return 1;
    ::raise(SIGTERM);
    return 2;
}

int ArmedThenSignal() {
    SignalGuard guard(WriteA);
    if (HandlerIsDefault(SIGTERM)) return 1;
    ::raise(SIGTERM);
    return 2;
}

int ArmedThenRealTimeSignal() {
    SignalGuard guard(WriteA);
    ::raise(SIGRTMIN);
    return 2;
}

int DisarmedThenSignal() {
    SignalGuard guard(WriteA);
    guard.Disarm();
    ::raise(SIGHUP);
    return 2;
}

int OutOfScopeThenSignal() {
    { SignalGuard guard(WriteA); }
    SignalGuard other(WriteB);
    ::raise(SIGALRM);
    return 2;
}

int TwoArmed() {
    SignalGuard first(WriteA);
    SignalGuard second(WriteB);
    ::raise(SIGUSR2);
    return 2;
}

int IgnoredStaysIgnored() {
    std::signal(SIGHUP, SIG_IGN);
    SignalGuard guard(WriteA);
    ::raise(SIGHUP);
    struct sigaction current {};
    ::sigaction(SIGHUP, nullptr, &current);
    return current.sa_handler == SIG_IGN ? 0 : 1;
}

int RunCleanupsRunsEachOnce() {
    SignalGuard guard(WriteA);
    SignalGuard::RunCleanups();
    SignalGuard::RunCleanups();
    return 0;
}

int RearmedRunsTheNewCleanup() {
    SignalGuard guard(WriteA);
    guard.Arm(WriteB);
    ::raise(SIGTERM);
    return 2;
}

class SignalGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SignalGuardTest, EndsAndCleansUpAsArmed) {
    const GuardCase& c = GetParam();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        cleanupPipe = fds[1];
        ::_exit(c.scenario());
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string ran;
    char byte = 0;
    while (::read(fds[0], &byte, 1) == 1) ran += byte;
    ::close(fds[0]);
    if (c.endingSignal == 0) {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.endingSignal);
    }
    // The order of two cleanups is not promised.
    std::string sorted = ran;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.cleanupsRan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalGuardTest,
    ::testing::Values(GuardCase{"NothingArmed", NothingArmed, SIGTERM, ""},
                      GuardCase{"ArmedThenSignal", ArmedThenSignal, SIGTERM, "a"},
                      GuardCase{"ArmedThenRealTimeSignal", ArmedThenRealTimeSignal, SIGRTMIN, "a"},
                      GuardCase{"DisarmedThenSignal", DisarmedThenSignal, SIGHUP, ""},
                      GuardCase{"OutOfScopeThenSignal", OutOfScopeThenSignal, SIGALRM, "b"},
                      GuardCase{"TwoArmed", TwoArmed, SIGUSR2, "ab"},
                      GuardCase{"IgnoredStaysIgnored", IgnoredStaysIgnored, 0, ""},
                      GuardCase{"RunCleanupsRunsEachOnce", RunCleanupsRunsEachOnce, 0, "a"},
                      GuardCase{"RearmedRunsTheNewCleanup", RearmedRunsTheNewCleanup, SIGTERM,
                                "b"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pelvoro::platform
