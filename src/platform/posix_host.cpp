// What the console and the file system share: the DOS status of a failed
// call, whole writes, and the memory blocks.
#include "platform/posix_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/signal_guard.h"
#include "platform/system.h"

namespace pelvoro::platform {

namespace {

const System* endingSystem = nullptr;

[[noreturn]] void EndWithTheExitUnderway() {
    if (endingSystem != nullptr && endingSystem->exitUnderway >= 0) {
        // The messages were flushed and the terminal restored before the
        // throw; what the unwind would have undone is what a signal undoes.
        SignalGuard::RunCleanups();
        ::_exit(endingSystem->exitUnderway);
    }
    std::abort();
}

}  // namespace

void PosixHost::EndFailedUnwindsOf(const System& system) {
    endingSystem = &system;
    std::set_terminate(EndWithTheExitUnderway);
}

std::uint16_t PosixHost::StatusOf(int error) {
    switch (error) {
        case ENOENT:
            return status::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return status::PathNotFound;
        case EMFILE:
        case ENFILE:
            return status::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ETXTBSY:
            return status::AccessDenied;
        case EBADF:
            return status::InvalidHandle;
        case ENOMEM:
            return status::NotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return status::DiskFull;
        case EROFS:
            return status::WriteProtected;
        case ENXIO:
        case ENODEV:
            return status::DriveNotReady;
        case EIO:
            return status::DataError;
        case EPIPE:
            return status::WriteFault;
        default:
            return status::GeneralFailure;
    }
}

std::uint16_t PosixHost::WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return StatusOf(errno);
        }
        if (n == 0) return status::DiskFull;
        done += static_cast<std::size_t>(n);
    }
    return status::Ok;
}

void* PosixHost::AllocateMemory(std::size_t bytes) {
    // The kernel copies blocks to and from these buffers far faster when they
    // are aligned to a cache line than at malloc's 16 bytes.
    constexpr std::size_t Alignment = 64;
    return std::aligned_alloc(Alignment, (bytes + Alignment - 1) / Alignment * Alignment);
}

void PosixHost::FreeMemory(void* block) {
    std::free(block);
}

}  // namespace pelvoro::platform
