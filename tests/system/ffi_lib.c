/* Functions for the foreign-call and thread tests, built twice (FFI_LIB_ID 1
   and 2) so that a test can tell which library a name resolved to. Built by
   the tests only, never installed. Every function takes pointers to the
   data of the variables a program passes. */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

#ifndef FFI_LIB_ID
#define FFI_LIB_ID 1
#endif

/* c = a + b */
int ffi_add(const double *a, const double *b, double *c) {
    c[0] = a[0] + b[0];
    return 0;
}

/* Which library this is, and a second name to resolve beside it. */
int ffi_which(double *out) {
    out[0] = FFI_LIB_ID;
    return 0;
}
int ffi_other(double *out) {
    out[0] = 10 + FFI_LIB_ID;
    return 0;
}

int ffi_set42(double *x) {
    x[0] = 42;
    return 0;
}

/* The first element as the result, for the return check. */
int ffi_fail(const double *code) { return (int)code[0]; }

/* One hundred arguments: sum of i * a_i[0] for i = 0..99 into a_0[0]. */
#define P10(n) double *a##n##0, double *a##n##1, double *a##n##2, double *a##n##3, double *a##n##4, \
               double *a##n##5, double *a##n##6, double *a##n##7, double *a##n##8, double *a##n##9
#define S10(n) (n##0 * a##n##0[0] + n##1 * a##n##1[0] + n##2 * a##n##2[0] + n##3 * a##n##3[0] + \
                n##4 * a##n##4[0] + n##5 * a##n##5[0] + n##6 * a##n##6[0] + n##7 * a##n##7[0] + \
                n##8 * a##n##8[0] + n##9 * a##n##9[0])
int ffi_sum100(double *a00, double *a01, double *a02, double *a03, double *a04, double *a05, double *a06,
               double *a07, double *a08, double *a09, P10(1), P10(2), P10(3), P10(4), P10(5), P10(6), P10(7),
               P10(8), P10(9)) {
    double s = 0 * a00[0] + 1 * a01[0] + 2 * a02[0] + 3 * a03[0] + 4 * a04[0] + 5 * a05[0] + 6 * a06[0] +
               7 * a07[0] + 8 * a08[0] + 9 * a09[0];
    s += S10(1) + S10(2) + S10(3) + S10(4) + S10(5) + S10(6) + S10(7) + S10(8) + S10(9);
    a00[0] = s;
    return 0;
}

/* The vector form: the count of the pointers before the NULL into the first
   argument, the sum of their first elements into the second. */
int ffi_vector(void **args) {
    int n = 0;
    double s = 0;
    while (args[n] != 0) {
        s += ((double *)args[n])[0];
        ++n;
    }
    ((double *)args[0])[0] = n;
    if (n > 1) ((double *)args[1])[0] = s;
    return 0;
}

/* The vector form's count alone. */
int ffi_vector_count(void **args) {
    int n = 0;
    while (args[n] != 0) ++n;
    ((double *)args[0])[0] = n;
    return 0;
}

/* Called without arguments: counts its calls. */
static atomic_int no_argument_calls;
int ffi_no_arguments(void) {
    atomic_fetch_add(&no_argument_calls, 1);
    return 0;
}
int ffi_no_argument_calls(void) { return atomic_load(&no_argument_calls); }

/* The trivial call of the benchmark. */
int ffi_touch(double *x) {
    x[0] += 1;
    return 0;
}

static void deadline_in(struct timespec *t, int seconds) {
    clock_gettime(CLOCK_REALTIME, t);
    t->tv_sec += seconds;
}

/* A two-party barrier: 1 into ok when the other party came within 20
   seconds, else 0. Reusable: each pair of arrivals is one generation. */
static pthread_mutex_t barrier_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t barrier_cond = PTHREAD_COND_INITIALIZER;
static int barrier_waiting;
static int barrier_generation;
int ffi_barrier2(double *ok) {
    struct timespec deadline;
    deadline_in(&deadline, 20);
    pthread_mutex_lock(&barrier_mutex);
    const int generation = barrier_generation;
    int met = 0;
    if (++barrier_waiting == 2) {
        barrier_waiting = 0;
        ++barrier_generation;
        pthread_cond_broadcast(&barrier_cond);
        met = 1;
    } else {
        while (barrier_generation == generation)
            if (pthread_cond_timedwait(&barrier_cond, &barrier_mutex, &deadline) == ETIMEDOUT) break;
        met = barrier_generation != generation;
        if (!met) barrier_waiting = 0;
    }
    pthread_mutex_unlock(&barrier_mutex);
    ok[0] = met;
    return 0;
}

/* A gate the test opens: ffi_wait_gate says it has been entered and waits
   (at most 20 seconds) for ffi_open_gate; 1 into x when it was opened.
   ffi_gate_running counts the calls inside it, ffi_wait_entered waits (as
   long) until one has entered. */
static pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_cond = PTHREAD_COND_INITIALIZER;
static int gate_entered;
static int gate_open;
static int gate_running;
int ffi_wait_gate(double *x) {
    struct timespec deadline;
    deadline_in(&deadline, 20);
    pthread_mutex_lock(&gate_mutex);
    gate_entered = 1;
    ++gate_running;
    pthread_cond_broadcast(&gate_cond);
    while (!gate_open)
        if (pthread_cond_timedwait(&gate_cond, &gate_mutex, &deadline) == ETIMEDOUT) break;
    x[0] = gate_open;
    --gate_running;
    pthread_mutex_unlock(&gate_mutex);
    return 0;
}
int ffi_wait_entered(double *ok) {
    struct timespec deadline;
    deadline_in(&deadline, 20);
    pthread_mutex_lock(&gate_mutex);
    while (!gate_entered)
        if (pthread_cond_timedwait(&gate_cond, &gate_mutex, &deadline) == ETIMEDOUT) break;
    ok[0] = gate_entered;
    pthread_mutex_unlock(&gate_mutex);
    return 0;
}
int ffi_gate_entered(void) {
    pthread_mutex_lock(&gate_mutex);
    const int entered = gate_entered;
    pthread_mutex_unlock(&gate_mutex);
    return entered;
}
int ffi_gate_running(void) {
    pthread_mutex_lock(&gate_mutex);
    const int running = gate_running;
    pthread_mutex_unlock(&gate_mutex);
    return running;
}
void ffi_reset_gate(void) {
    pthread_mutex_lock(&gate_mutex);
    gate_entered = gate_open = gate_running = 0;
    pthread_mutex_unlock(&gate_mutex);
}
void ffi_open_gate(void) {
    pthread_mutex_lock(&gate_mutex);
    gate_open = 1;
    pthread_cond_broadcast(&gate_cond);
    pthread_mutex_unlock(&gate_mutex);
}

/* Waits 100 ms, then 7 into x; counts the calls that got so far. */
static atomic_int slow_sets;
int ffi_slow_set(double *x) {
    struct timespec wait = {0, 100 * 1000 * 1000};
    nanosleep(&wait, 0);
    x[0] = 7;
    atomic_fetch_add(&slow_sets, 1);
    return 0;
}
int ffi_slow_sets(void) { return atomic_load(&slow_sets); }
