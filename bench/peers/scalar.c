/* The C peers of the interpreter's rows, compiled with cc -O2 by peers.py.
 * The loops keep their variable in a volatile double, so that every turn's
 * value is stored as the engine stores it; fib and madd work on doubles and
 * are kept out of line with no sibling calls, so that each call is a real
 * call. Usage: scalar OP, OP one of sum, pi_sum, do_while, fib, calls; the
 * work runs again until PEERS_MIN_SECONDS have passed, and the program
 * prints the seconds of one run and the number of runs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define TURNS 1e7
#define CALL_TURNS 1e6

static volatile double sink;

__attribute__((noinline)) static double sum(void) {
    volatile double s = 0.0;
    for (double i = 1.0; i <= TURNS; i += 1.0)
        s = s + i;
    return s;
}

__attribute__((noinline)) static double pi_sum(void) {
    volatile double s = 0.0;
    for (double i = 1.0; i <= TURNS; i += 1.0)
        s = s + 1.0 / (i * i);
    return s;
}

__attribute__((noinline)) static double do_while(void) {
    volatile double i = 0.0;
    while (i < TURNS)
        i = i + 1.0;
    return i;
}

__attribute__((noinline, optimize("no-optimize-sibling-calls"))) static double fib(double n) {
    if (n == 0.0)
        return 0.0;
    if (n - 1.0 == 0.0)
        return 1.0;
    return fib(n - 1.0) + fib(n - 2.0);
}

static volatile double fib_n = 30.0;

__attribute__((noinline)) static double fib30(void) { return fib(fib_n); }

__attribute__((noinline, optimize("no-optimize-sibling-calls"))) static double madd(double a, double b, double c) {
    return a + b * c;
}

__attribute__((noinline)) static double calls(void) {
    volatile double s = 0.0;
    for (double i = 1.0; i <= CALL_TURNS; i += 1.0)
        s = madd(s, i, 0.5);
    return s;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    static const struct {
        const char *name;
        double (*work)(void);
    } ops[] = {{"sum", sum}, {"pi_sum", pi_sum}, {"do_while", do_while}, {"fib", fib30}, {"calls", calls}};
    double (*work)(void) = NULL;
    for (size_t i = 0; argc == 2 && i < sizeof ops / sizeof ops[0]; ++i)
        if (strcmp(argv[1], ops[i].name) == 0)
            work = ops[i].work;
    if (work == NULL) {
        fprintf(stderr, "usage: scalar sum|pi_sum|do_while|fib|calls\n");
        return 2;
    }
    const char *min = getenv("PEERS_MIN_SECONDS");
    const double target = min != NULL ? atof(min) : 0.0;
    const double t0 = now();
    double e = 0.0;
    long k = 0;
    do {
        sink = work();
        ++k;
        e = now() - t0;
    } while (e < target);
    printf("%.9g %ld\n", e / (double)k, k);
    return 0;
}
