"""The NumPy and SciPy peers of the numeric kernels' rows.

Usage: python3 numeric.py OP, with PEERS_N the size and PEERS_KEYS the
number of distinct sort keys (0: the keys of every element taken as they
come). The data are the MOXEL programs' closed forms, computed with the same
operations in the same order (x = 1..n; g = sin(x .* (x' + 0.5));
s = sin(x .* x'); ...), the sines and cosines by the C library as the
engine's are (NumPy's own differ in the last bit), so that both sides work
on the same numbers. Only OP is timed: it runs again until
PEERS_MIN_SECONDS have passed, and the program prints the seconds of one
run and the number of runs.
"""
import math
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # the timing module's cache stays out of the tree
from repeat import time_runs  # noqa: E402


def libm(f):
    each = np.frompyfunc(f, 1, 1)
    return lambda a: each(a).astype(np.float64)


sin, cos = libm(math.sin), libm(math.cos)


def general(x):
    return sin(x * (x.T + 0.5))


def symmetric(x):
    return sin(x * x.T)


def complex_matrix(re, im):
    z = np.empty(re.shape, dtype=np.complex128)
    z.real = re
    z.imag = im
    return z


def hermitian(x):
    g = general(x)
    return complex_matrix(symmetric(x), g - g.T)


def complex_general(x):
    return complex_matrix(general(x), cos(x * (x.T + 0.25)))


def keys(x):
    v = sin(x[:, 0]) * 10000.0
    v = v - np.floor(v)
    k = int(os.environ.get('PEERS_KEYS') or 0)
    return np.floor(v * k) if k else v


def stored(x, name):
    """A 10-column matrix of ones saved for the load op to read back; the
    matrix stays, as the MOXEL program's does, so the loaded block is fresh."""
    a = np.ones((x.shape[0], 10))
    np.save(name, a)
    return a


# scipy.linalg, imported before the timing by the ops that use it.
sl = None
SCIPY_OPS = ('evr_values', 'evr', 'zevr', 'getri')

# OP: (the data made from x, the timed work on the data).
OPS = {
    'det': (general, np.linalg.det),
    'eig': (general, np.linalg.eig),
    'svdvals': (general, lambda a: np.linalg.svd(a, compute_uv=False)),
    'svd': (general, np.linalg.svd),
    'eigvalsh': (symmetric, np.linalg.eigvalsh),
    'eigh': (symmetric, np.linalg.eigh),
    'zeigh': (hermitian, np.linalg.eigh),
    'zinv': (complex_general, np.linalg.inv),
    'solve': (lambda x: (general(x), sin(x)), lambda ab: np.linalg.solve(ab[0], ab[1])),
    'inv': (general, np.linalg.inv),
    'matmul': (lambda x: (general(x), symmetric(x)), lambda ab: ab[0] @ ab[1]),
    'fftn': (lambda x: sin(x[:, 0]), lambda v: np.fft.fftn(v, norm='forward')),
    'sort': (keys, np.sort),
    'argsort': (keys, lambda v: np.argsort(v, kind='stable')),
    'unique': (keys, np.unique),
    # The file rows: np.save of PEERS_N x 10 ones (no fsync), np.load of such
    # a file into a fresh block, and x + y of two vectors (seqa(1, 1, n) and
    # seqa(1, 2, n)) into a fresh block.
    'save': (lambda x: np.ones((x.shape[0], 10)), lambda a: np.save('peer.npy', a)),
    'load': (lambda x: stored(x, 'peer_l.npy'), lambda a: np.load('peer_l.npy')),
    'add': (lambda x: (x.ravel(), 2 * x.ravel() - 1), lambda xy: xy[0] + xy[1]),
    # SciPy's LAPACK drivers where NumPy's differ from the peers:
    # dsyevr/zheevr for the symmetric eigenproblems, zgetrf + zgetri for
    # the inverse (NumPy's inv solves with zgesv).
    'evr_values': (symmetric, lambda a: sl.eigh(a, eigvals_only=True, driver='evr', check_finite=False)),
    'evr': (symmetric, lambda a: sl.eigh(a, driver='evr', check_finite=False)),
    'zevr': (hermitian, lambda a: sl.eigh(a, driver='evr', check_finite=False)),
    'getri': (complex_general, lambda a: sl.inv(a, check_finite=False)),
}


def main():
    global sl
    if len(sys.argv) != 2 or sys.argv[1] not in OPS:
        sys.exit('usage: python3 numeric.py ' + '|'.join(OPS))
    make, work = OPS[sys.argv[1]]
    n = int(os.environ['PEERS_N'])
    x = np.arange(1, n + 1, dtype=np.float64).reshape(n, 1)
    data = make(x)
    if sys.argv[1] in SCIPY_OPS:
        import scipy.linalg
        sl = scipy.linalg
    time_runs(work, data)


main()
