"""The peers' timing loop: the work runs again until PEERS_MIN_SECONDS
have passed (at least once), then the seconds of one run and the number of
runs are printed."""
import os
import time


def time_runs(work, *args):
    target = float(os.environ.get('PEERS_MIN_SECONDS') or 0)
    t0 = time.perf_counter()
    k = 0
    while True:
        work(*args)
        k += 1
        e = time.perf_counter() - t0
        if e >= target:
            break
    print('%.9g %d' % (e / k, k))
