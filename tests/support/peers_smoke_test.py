"""Smoke test of bench/peers: every MOXEL program there assembles, the
numeric ones run on small data, so do the NumPy/SciPy peers where the peers'
Python has them, and the driver, on one small row and one round, prints a
ratio line for each peer it runs. All in temporary directories.

Usage: python3 peers_smoke_test.py BUILD_DIR. Exits 77 (skipped) when the
machine has none of the row's peers.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(SOURCE_ROOT, 'bench', 'peers')
DRIVER = os.path.join(PEERS, 'peers.py')
# The interpreter's programs have fixed sizes: they only assemble here.
FIXED = {'sum', 'pi_sum', 'do_while', 'fib', 'calls'}
ROW = 'interp/calls'
# The row's name, the subject, two times with their units, two ratios.
TIME = r'[0-9.]+ [a-z]+/call'
RATIO_LINE = re.compile(r'^%s +(.+?) +%s +%s +([0-9.]+) +([0-9.]+)$' % (re.escape(ROW), TIME, TIME))


def check_programs(build):
    """Assembles every program and runs the sized ones on n = 9 with 3 keys;
    returns the failures."""
    failures = []
    env = dict(os.environ, PEERS_MIN_SECONDS='0', PEERS_N='9', PEERS_KEYS='3', OPENBLAS_NUM_THREADS='1')
    with tempfile.TemporaryDirectory(prefix='peers-programs-') as tmp:
        for source in sorted(glob.glob(os.path.join(PEERS, '*.mxa'))):
            name = os.path.splitext(os.path.basename(source))[0]
            out = os.path.join(tmp, name + '.mxc')
            r = subprocess.run([os.path.join(build, 'bin', 'mxasm'), source, '-o', out], capture_output=True,
                               text=True, check=False)
            if r.returncode != 0:
                failures.append('%s does not assemble: %s' % (name, r.stdout + r.stderr))
                continue
            if name in FIXED:
                continue
            r = subprocess.run([os.path.join(build, 'bin', 'tmoxel'), '-bo', out], cwd=tmp, env=env,
                               capture_output=True, text=True, timeout=300, check=False)
            # The last two numbers: the seconds of one run and the one run made.
            if r.returncode != 0 or r.stdout.split()[-1:] != ['1.0000000']:
                failures.append('%s failed (exit %d):\n%s' % (name, r.returncode, r.stdout + r.stderr))
    return failures


def check_numeric_peers():
    """Runs every NumPy/SciPy peer on n = 9 with 3 keys with the Python the
    driver uses, when it has NumPy (SciPy's only when it has SciPy too);
    returns the failures."""
    python = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable
    def has(module):
        return subprocess.run([python, '-B', '-c', 'import ' + module], capture_output=True,
                              check=False).returncode == 0
    if not has('numpy'):
        print('the NumPy peers are not run: %s has no NumPy' % python)
        return []
    with_scipy = has('scipy.linalg')
    source = open(os.path.join(PEERS, 'numeric.py')).read()
    ops = re.findall(r"^    '(\w+)': \(", source, re.M)
    scipy_ops = re.search(r'^SCIPY_OPS = \((.*)\)$', source, re.M).group(1)
    failures = []
    env = dict(os.environ, PEERS_MIN_SECONDS='0', PEERS_N='9', PEERS_KEYS='3', OPENBLAS_NUM_THREADS='1')
    with tempfile.TemporaryDirectory(prefix='peers-numeric-') as tmp:
        for op in ops:
            if not with_scipy and "'%s'" % op in scipy_ops:
                continue
            r = subprocess.run([python, '-B', os.path.join(PEERS, 'numeric.py'), op], cwd=tmp, env=env,
                               capture_output=True, text=True, timeout=300, check=False)
            # The seconds of one run and the one run made.
            if r.returncode != 0 or r.stdout.split()[-1:] != ['1']:
                failures.append('numeric.py %s failed (exit %d):\n%s' % (op, r.returncode, r.stdout + r.stderr))
    if not ops:
        failures.append('numeric.py lists no operations')
    return failures


def main():
    build = os.path.abspath(sys.argv[1])
    failures = check_programs(build) + check_numeric_peers()
    for f in failures:
        print('FAIL: ' + f)
    if failures:
        return 1
    with tempfile.TemporaryDirectory(prefix='peers-smoke-') as cwd:
        r = subprocess.run([sys.executable, '-B', DRIVER, '--build', build, '--rows', '^%s$' % ROW,
                            '--rounds', '1', '--min-time', '0'], cwd=cwd, capture_output=True, text=True,
                           timeout=600, check=False)
        left = os.listdir(cwd)
    print(r.stdout + r.stderr)
    if 'no peer available' in r.stdout:
        print('peers smoke test skipped: this machine has none of the peers of %s' % ROW)
        return 77
    if r.returncode != 0:
        print('FAIL: the driver exited with %d' % r.returncode)
        return 1
    if left:
        print('FAIL: the driver left files in its working directory: %s' % left)
        return 1
    ratios = [m for m in map(RATIO_LINE.match, r.stdout.splitlines()) if m]
    if not ratios:
        print('FAIL: no ratio line for %s' % ROW)
        return 1
    if 'MOXEL' in (m.group(1) for m in ratios) or not all(float(m.group(2)) > 0 for m in ratios):
        print('FAIL: a ratio line without a peer or with a ratio of 0')
        return 1
    skipped = len(re.findall(r'^%s +.+ skipped: ' % re.escape(ROW), r.stdout, re.M))
    if len(ratios) + skipped != 3:
        print('FAIL: %d ratio lines and %d skipped peers, where the row has 3 peers' % (len(ratios), skipped))
        return 1
    print('ok: %d ratio lines, %d peers skipped' % (len(ratios), skipped))
    return 0


if __name__ == '__main__':
    sys.exit(main())
