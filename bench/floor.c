/* The floor of a one-entry extraction: a static C program that makes the same
 * file with the same system calls a run of pelvoro needs at the least (open,
 * write, futimens, close, one message write), and nothing else. bench/goals.sh
 * builds it (cc -O2 -static) and times it beside pelvoro.
 *
 *   floor OUT_FILE   writes one zero byte to OUT_FILE, dated 1995-06-15 12:00
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static const char message[] = "\r\nPelVORO   Listo\r\n";
    static const unsigned char byte = 0;
    struct timespec times[2];
    int fd;
    if (argc != 2) return 2;
    fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    if (write(fd, &byte, 1) != 1) return 1;
    times[0].tv_sec = times[1].tv_sec = 803217600; /* 1995-06-15 12:00:00 UTC */
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(fd, times) != 0) return 1;
    if (close(fd) != 0) return 1;
    if (write(STDOUT_FILENO, message, sizeof message - 1) != (ssize_t)(sizeof message - 1)) return 1;
    return 0;
}
