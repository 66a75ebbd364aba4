// Holds a lock of a whole file for tests, as any program of another user
// may take one: a record lock of its open file description (F_OFD_SETLK),
// shared with the file open for reading ("r") or exclusive with it open for
// reading and writing ("w"). It says "held" once it holds the lock and
// keeps it until its standard input ends; exit status 1 when it cannot.
//
//     lock_holder FILE r|w
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[2], "r") != 0 && std::strcmp(argv[2], "w") != 0)) {
        std::fprintf(stderr, "usage: lock_holder FILE r|w\n");
        return 2;
    }
    const bool exclusive = argv[2][0] == 'w';
    const int fd = ::open(argv[1], (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct flock range = {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &range) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
