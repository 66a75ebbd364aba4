/* The plain C peers of the file and first-result rows, compiled with cc -O2
 * by peers.py. write: PEERS_N x 10 doubles of a block filled before the
 * timing go to a new file with write(2) (created or emptied, no fsync);
 * read: such a file, written before the timing, is read with read(2) into a
 * new block; add: z = x + y into a new block, x and y filled before. Every
 * new block comes from malloc as a C program's would. The work runs again
 * until PEERS_MIN_SECONDS have passed, and the program prints the seconds of
 * one run and the number of runs. Usage: files write|read|add. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static size_t n;
static double *x, *y;
static volatile double sink;

static int write_all(const char *name, const void *data, size_t size) {
    int fd = open(name, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return -1;
    for (size_t done = 0; done < size;) {
        ssize_t k = write(fd, (const char *)data + done, size - done);
        if (k <= 0)
            return -1;
        done += (size_t)k;
    }
    return close(fd);
}

static int write_rows(void) { return write_all("peer_c.bin", x, n * 10 * sizeof(double)); }

static int read_rows(void) {
    size_t size = n * 10 * sizeof(double);
    double *block = malloc(size);
    int fd = open("peer_cr.bin", O_RDONLY);
    if (block == NULL || fd < 0)
        return -1;
    for (size_t done = 0; done < size;) {
        ssize_t k = read(fd, (char *)block + done, size - done);
        if (k <= 0)
            return -1;
        done += (size_t)k;
    }
    close(fd);
    sink = block[size / sizeof(double) - 1];
    free(block);
    return 0;
}

static int add(void) {
    double *z = malloc(n * sizeof(double));
    if (z == NULL)
        return -1;
    for (size_t i = 0; i < n; ++i)
        z[i] = x[i] + y[i];
    sink = z[n - 1];
    free(z);
    return 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    const char *op = argc == 2 ? argv[1] : "";
    const char *count = getenv("PEERS_N");
    n = count != NULL ? (size_t)atof(count) : 0;
    int (*work)(void) = strcmp(op, "write") == 0 ? write_rows : strcmp(op, "read") == 0 ? read_rows
                                                             : strcmp(op, "add") == 0  ? add
                                                                                       : NULL;
    if (work == NULL || n == 0) {
        fprintf(stderr, "usage: PEERS_N=n files write|read|add\n");
        return 2;
    }
    size_t words = work == add ? n : n * 10;
    x = malloc(words * sizeof(double));
    y = work == add ? malloc(n * sizeof(double)) : NULL;
    if (x == NULL || (work == add && y == NULL))
        return 1;
    for (size_t i = 0; i < words; ++i)
        x[i] = work == add ? (double)(i + 1) : 1.0;
    for (size_t i = 0; y != NULL && i < n; ++i)
        y[i] = (double)(2 * i + 1);
    if (work == read_rows && write_all("peer_cr.bin", x, words * sizeof(double)) != 0)
        return 1;
    const char *min = getenv("PEERS_MIN_SECONDS");
    const double target = min != NULL ? atof(min) : 0.0;
    const double t0 = now();
    double e = 0.0;
    long k = 0;
    do {
        if (work() != 0) {
            perror(op);
            return 1;
        }
        ++k;
        e = now() - t0;
    } while (e < target);
    printf("%.9g %ld\n", e / (double)k, k);
    return 0;
}
