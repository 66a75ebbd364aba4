#!/usr/bin/env python3
"""Runs MOXEL programs with `tmoxel -b` beside their peers in other languages.

Each row is one task: a MOXEL program in the assembler text form (the *.mxa
beside this script, assembled with the build's mxasm) and the same work in C
(cc -O2, compiled here), Lua 5.4, CPython, or NumPy/SciPy on the same
OpenBLAS. The file rows (io/*) and the first-result row have a plain C
peer of write(2), read(2) or a loop into a new block (files.c), besides
NumPy's np.save, np.load and x + y. Every program times only its own work
and prints the seconds of
one run: it repeats the work until PEERS_MIN_SECONDS have passed and
divides, as MOXEL's clock (hsec) counts hundredths of a second (at most
2 % of a 0.5 s run). The repeats include each process's first run of the
work: where one run takes about PEERS_MIN_SECONDS, that cold run is most of
the figure, and a larger --min-time dilutes it. A row's subjects
run once each to warm up and then interleaved (A B C A B C ...) for the
rounds; the table gives each subject's median and minimum and, for each
peer, MOXEL's time over the peer's (of the minima and of the medians).

    taskset -c 14 bench/peers/peers.py [--build DIR] [--rows REGEX] [--rounds N]

The archive writers sync their files; run under eatmydata (scripts/
install-deps --bench), every subject's fsync is taken out, so that the io/
rows compare the writes alone.

Pinning is the caller's (taskset); OpenBLAS runs on one thread on both
sides, except in the rows that name their threads (pin those to as many
cores). The vector path of MOXEL's own kernels (bin/lanes_path: the
processor's widest, or the narrower one MOXEL_LANES names) is printed
with the machine. The interpreter's rows are interp/*, the numeric kernels' kernel/*.
The peers are Debian packages: scripts/install-deps --bench. A missing peer
is skipped with a message; a row left with no peer is skipped.
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_PYTHON = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable


class Peer:
    """One peer of a row: its label and how to run it (kind: c, cfiles, lua,
    python, numpy or scipy; arg: the peer program's operation)."""

    def __init__(self, kind, label, arg):
        self.kind, self.label, self.arg = kind, label, arg


def scalar_peers(op):
    return [Peer('c', 'C -O2', op), Peer('lua', 'Lua 5.4', op), Peer('python', 'CPython', op)]


def numpy(op, label):
    return Peer('numpy', 'NumPy ' + label, op)


def scipy(op, label):
    return Peer('scipy', 'SciPy ' + label, op)


def files_peers(op, numpy_op, label):
    return [Peer('cfiles', 'C ' + label, op), numpy(numpy_op, 'np.' + numpy_op if numpy_op != 'add' else 'x + y')]


class Row:
    def __init__(self, name, what, program, peers, n=None, keys=None, per=1, unit='', once=False, threads=1):
        self.name, self.what, self.program, self.peers = name, what, program, peers
        # once: every subject does its work once a process, so that each run
        # is the process's first (fresh memory for the result).
        self.once = once
        # OpenBLAS's threads, the same on both sides.
        self.env = {'OPENBLAS_NUM_THREADS': str(threads)}
        if n is not None:
            self.env['PEERS_N'] = str(n)
        if keys is not None:
            self.env['PEERS_KEYS'] = str(keys)
        self.per, self.unit = per, unit  # times are divided by per, shown with unit ("/call")


FIB_CALLS = 2692537  # calls of fib made by fib(30): 2 F(31) - 1

ROWS = [
    Row('interp/sum', 's = 0; for i (1, 1e7, 1); s = s + i; endfor;', 'sum.mxa', scalar_peers('sum')),
    Row('interp/pi_sum', 's = 0; for i (1, 1e7, 1); s = s + 1/(i*i); endfor;', 'pi_sum.mxa',
        scalar_peers('pi_sum')),
    Row('interp/do_while', 'i = 0; do while i < 1e7; i = i + 1; endo;', 'do_while.mxa', scalar_peers('do_while')),
    Row('interp/fib', 'recursive fib(30), time per call (2,692,537 calls)', 'fib.mxa', scalar_peers('fib'),
        per=FIB_CALLS, unit='/call'),
    Row('interp/calls', 's = madd(s, i, 0.5) for i = 1..1e6, madd(a, b, c) = a + b*c; time per call',
        'calls.mxa', scalar_peers('calls'), per=10**6, unit='/call'),
    Row('kernel/det_200', 'det, n = 200', 'det.mxa', [numpy('det', 'linalg.det')], n=200),
    Row('kernel/det_1000', 'det, n = 1000', 'det.mxa', [numpy('det', 'linalg.det')], n=1000),
    Row('kernel/div_4000_t4', 'b / g, one right-hand side, n = 4000, OpenBLAS on 4 threads', 'div.mxa',
        [numpy('solve', 'linalg.solve')], n=4000, threads=4),
    Row('kernel/inv_4000_t4', 'inv, n = 4000, OpenBLAS on 4 threads', 'inv.mxa', [numpy('inv', 'linalg.inv')],
        n=4000, threads=4),
    Row('kernel/eigv_1000', 'eigv (real), n = 1000', 'eigv.mxa', [numpy('eig', 'linalg.eig')], n=1000),
    Row('kernel/svds_200', 'svds, n = 200', 'svds.mxa', [numpy('svdvals', 'linalg.svd(uv=False)')], n=200),
    Row('kernel/svds_1000', 'svds, n = 1000', 'svds.mxa', [numpy('svdvals', 'linalg.svd(uv=False)')], n=1000),
    Row('kernel/svdusv_1000', 'svdusv, n = 1000', 'svdusv.mxa', [numpy('svd', 'linalg.svd')], n=1000),
    Row('kernel/eigh_200', 'eigh (real), n = 200', 'eigh.mxa',
        [numpy('eigvalsh', 'linalg.eigvalsh'), scipy('evr_values', 'eigh(evr)')], n=200),
    Row('kernel/eighv_200', 'eighv (real), n = 200', 'eighv.mxa',
        [numpy('eigh', 'linalg.eigh'), scipy('evr', 'eigh(evr)')], n=200),
    Row('kernel/zeighv_500', 'eighv (complex Hermitian), n = 500', 'zeighv.mxa',
        [numpy('zeigh', 'linalg.eigh'), scipy('zevr', 'eigh(evr)')], n=500),
    Row('kernel/zinv_500', 'inv (complex), n = 500', 'zinv.mxa',
        [numpy('zinv', 'linalg.inv'), scipy('getri', 'linalg.inv')], n=500),
    Row('kernel/mul_1000', 'g * s, n = 1000', 'matmul.mxa', [numpy('matmul', '@')], n=1000),
    Row('kernel/mul_2000', 'g * s, n = 2000', 'matmul.mxa', [numpy('matmul', '@')], n=2000),
    Row('kernel/fftn_1000', 'fftn of a real vector, n = 1000', 'fftn.mxa', [numpy('fftn', 'fft.fftn')], n=1000),
    Row('kernel/fftn_59049', 'fftn of a real vector, n = 3^10 = 59049', 'fftn.mxa',
        [numpy('fftn', 'fft.fftn')], n=3**10),
    Row('kernel/fftn_28672', 'fftn of a real vector, n = 7 * 2^12 = 28672', 'fftn.mxa',
        [numpy('fftn', 'fft.fftn')], n=7 * 2**12),
    Row('kernel/sortc_1e7', 'sortc(v, 1), 10^7 doubles (9,999,965 distinct)', 'sortc.mxa', [numpy('sort', 'sort')],
        n=10**7, keys=0),
    Row('kernel/sortind_1e7_k1000', 'sortind, 10^7 doubles, 1000 distinct keys', 'sortind.mxa',
        [numpy('argsort', 'argsort(stable)')], n=10**7, keys=1000),
    Row('kernel/sortind_1e7', 'sortind, 10^7 doubles (9,999,965 distinct)', 'sortind.mxa',
        [numpy('argsort', 'argsort(stable)')], n=10**7, keys=0),
    Row('kernel/unique_1e7_k1000', 'unique(v, 1), 10^7 doubles, 1000 distinct keys', 'unique.mxa',
        [numpy('unique', 'unique')], n=10**7, keys=1000),
    Row('kernel/unique_1e7', 'unique(v, 1), 10^7 doubles (9,999,965 distinct)', 'unique.mxa',
        [numpy('unique', 'unique')], n=10**7, keys=0),
    Row('kernel/add_1e8', 'z = x + y, 10^8 doubles, the first result of a process', 'add.mxa',
        files_peers('add', 'add', 'loop into a new block'), n=10**8, once=True),
    Row('io/writer_1e6', 'create, writer of 10^6 x 10 doubles, close (no fsync)', 'writer.mxa',
        files_peers('write', 'save', 'write(2)'), n=10**6),
    Row('io/save_1e6', 'save of a 10^6 x 10 matrix (no fsync)', 'save.mxa', files_peers('write', 'save', 'write(2)'),
        n=10**6),
    Row('io/mdawrite_1e6', 'mdacreate, mdawrite of a 10^6 x 10 matrix (with the archive\'s syncs)',
        'mdawrite.mxa', files_peers('write', 'save', 'write(2)'), n=10**6),
    Row('io/mdasave_1e6', 'mdasave of a 10^6 x 10 matrix into a new archive (with the archive\'s syncs)',
        'mdasave.mxa', files_peers('write', 'save', 'write(2)'), n=10**6),
    Row('io/readr_1e7', 'open, readr of all 10^7 x 10 rows, close: a cold read, once a process',
        'readr.mxa', files_peers('read', 'load', 'read(2) into a new block'), n=10**7, once=True),
]


class SubjectFailed(Exception):
    pass


def first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, check=False)
    except OSError:
        return ''
    out = (r.stdout or r.stderr).strip()
    return out.splitlines()[0] if out else ''


def load():
    try:
        return first_line(['uptime']) or open('/proc/loadavg').read().strip()
    except OSError:
        return 'unknown'


def machine():
    model, processors = 'unknown', 0
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name') and model == 'unknown':
                    model = line.split(':', 1)[1].strip()
                elif line.startswith('processor'):
                    processors += 1
    except OSError:
        pass
    cores = processors or os.cpu_count() or 0
    allowed = sorted(os.sched_getaffinity(0))
    pinned = '' if len(allowed) == cores else ', this run on cores ' + ','.join(map(str, allowed))
    return '%s, %d cores%s; Linux %s' % (model, cores, pinned, platform.release())


def build_type(build):
    try:
        with open(os.path.join(build, 'CMakeCache.txt')) as f:
            for line in f:
                if line.startswith('CMAKE_BUILD_TYPE:'):
                    return line.split('=', 1)[1].strip() or 'no build type'
    except OSError:
        pass
    return 'unknown build type'


class Peers:
    """Which peers this machine has, and how to start each."""

    def __init__(self, python, tmp):
        self.python, self.tmp = python, tmp
        self.missing = {}  # kind -> reason
        self.c_binary = self.cfiles_binary = None
        self.versions = []

    def probe(self, kinds):
        if 'c' in kinds:
            if shutil.which('cc') is None:
                self.missing['c'] = 'cc not found'
            else:
                self.versions.append('cc -O2: ' + first_line(['cc', '--version']))
        if 'cfiles' in kinds and shutil.which('cc') is None:
            self.missing['cfiles'] = 'cc not found'
        if 'lua' in kinds:
            if shutil.which('lua5.4') is None:
                self.missing['lua'] = 'lua5.4 not found (scripts/install-deps --bench)'
            else:
                self.versions.append(first_line(['lua5.4', '-v']))
        if kinds & {'python', 'numpy', 'scipy'}:
            if not os.path.exists(self.python):
                for k in ('python', 'numpy', 'scipy'):
                    self.missing[k] = self.python + ' not found'
                return
            if 'python' in kinds:
                self.versions.append('CPython ' + first_line([self.python, '-c', 'import platform; '
                                                              'print(platform.python_version())']))
        for kind, module in (('numpy', 'numpy'), ('scipy', 'scipy.linalg')):
            if kind not in kinds:
                continue
            r = subprocess.run([self.python, '-c', 'import ' + module], capture_output=True, text=True,
                               check=False)
            if r.returncode != 0:
                self.missing[kind] = '%s has no %s (scripts/install-deps --bench)' % (self.python, module)
        if kinds & {'numpy', 'scipy'} and 'numpy' not in self.missing:
            self.versions.append(self.blas_report('scipy' in kinds and 'scipy' not in self.missing))

    def blas_report(self, with_scipy):
        script = ('import numpy; v = ["NumPy " + numpy.__version__]\n'
                  + ('import scipy, scipy.linalg; v.append("SciPy " + scipy.__version__)\n' if with_scipy else '')
                  + 'try:\n'
                  '    import threadpoolctl\n'
                  '    for i in threadpoolctl.threadpool_info():\n'
                  '        v.append("%s %s (%s) %s, %s threads" % (i.get("internal_api"), i.get("version"),\n'
                  '                 i.get("architecture"), i.get("filepath"), i.get("num_threads")))\n'
                  'except ImportError:\n'
                  '    v.append("no threadpoolctl: BLAS not reported")\n'
                  'print("; ".join(v))\n')
        return first_line([self.python, '-c', script])

    def compile_c(self, source):
        binary = os.path.join(self.tmp, os.path.splitext(source)[0])
        r = subprocess.run(['cc', '-O2', '-o', binary, os.path.join(HERE, source)],
                           capture_output=True, text=True, check=False)
        if r.returncode != 0:
            raise SubjectFailed('cc -O2 %s failed:\n%s%s' % (source, r.stdout, r.stderr))
        return binary

    def argv(self, peer):
        if peer.kind == 'c':
            return [self.c_binary, peer.arg]
        if peer.kind == 'cfiles':
            return [self.cfiles_binary, peer.arg]
        if peer.kind == 'lua':
            return ['lua5.4', os.path.join(HERE, 'scalar.lua'), peer.arg]
        if peer.kind == 'python':
            return [self.python, os.path.join(HERE, 'scalar.py'), peer.arg]
        return [self.python, os.path.join(HERE, 'numeric.py'), peer.arg]


def run_once(label, argv, env, cwd):
    r = subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, check=False)
    numbers = []
    for token in r.stdout.split():
        try:
            numbers.append(float(token))
        except ValueError:
            numbers = []  # only the trailing numbers: the time and the count of runs
    if r.returncode != 0 or len(numbers) < 2 or not numbers[-2] >= 0:
        raise SubjectFailed('%s failed (exit %d): %s\n%s%s' % (label, r.returncode, ' '.join(argv), r.stdout,
                                                                r.stderr))
    return numbers[-2]


def pick_unit(times):
    smallest = min((t for t in times if t > 0), default=1.0)
    for name, size in (('s', 1.0), ('ms', 1e-3), ('us', 1e-6), ('ns', 1e-9)):
        if smallest >= size:
            return name, size
    return 'ns', 1e-9


def ratio(mine, theirs):
    # A time below the clock's resolution reads as 0.
    return '%.2f' % (mine / theirs) if theirs > 0 else '-'


def number(v):
    return '%.1f' % v if v >= 100 else '%.2f' % v if v >= 10 else '%.3f' % v


def main():
    parser = argparse.ArgumentParser(description='MOXEL programs beside their peers in other languages.')
    parser.add_argument('--build', help='the build directory with bin/tmoxel and bin/mxasm '
                        '(default: build-rel, else build, in the source tree)')
    parser.add_argument('--rows', default='', help='run only the rows whose name this regular expression '
                        'finds (e.g. interp/ or kernel/sort)')
    parser.add_argument('--rounds', type=int, default=5, help='timed rounds after the warm-up (default 5)')
    parser.add_argument('--min-time', type=float, default=0.5,
                        help='seconds each program repeats its work for at least (default 0.5)')
    parser.add_argument('--python', default=DEFAULT_PYTHON,
                        help='the Python of the CPython and NumPy/SciPy peers (default %(default)s)')
    parser.add_argument('--list', action='store_true', help='list the rows and exit')
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error('--rounds must be at least 1')

    rows = [r for r in ROWS if re.search(args.rows, r.name)]
    if args.list:
        for r in rows:
            print('%-26s %s  (peers: %s)' % (r.name, r.what, ', '.join(p.label for p in r.peers)))
        return 0
    if not rows:
        parser.error('no row matches %r (--list shows them)' % args.rows)

    build = args.build
    if build is None:
        build = next((os.path.join(SOURCE_ROOT, d) for d in ('build-rel', 'build')
                      if os.path.exists(os.path.join(SOURCE_ROOT, d, 'bin', 'tmoxel'))), None)
        if build is None:
            parser.error('no build-rel/bin/tmoxel or build/bin/tmoxel in %s: give --build' % SOURCE_ROOT)
    build = os.path.abspath(build)
    tmoxel, mxasm = os.path.join(build, 'bin', 'tmoxel'), os.path.join(build, 'bin', 'mxasm')
    for tool in (tmoxel, mxasm):
        if not os.access(tool, os.X_OK):
            parser.error('%s is missing: build the targets tmoxel and mxasm' % tool)

    env = dict(os.environ, PEERS_MIN_SECONDS=repr(args.min_time))
    print('MOXEL beside its peers: %d rounds after one warm-up, interleaved; each run repeats its work '
          'for at least %g s' % (args.rounds, args.min_time))
    print('machine: ' + machine())
    print('MOXEL: %s (%s)' % (tmoxel, build_type(build)))
    print('MOXEL vector path: ' + (first_line([os.path.join(build, 'bin', 'lanes_path')])
                                   or 'unknown (build the target lanes_path)'))
    blas_env = ' '.join('%s=%s' % (k, env[k]) for k in sorted(env) if k.startswith(('OPENBLAS_', 'MOXEL_'))
                        and k != 'OPENBLAS_NUM_THREADS')
    blas_env = (blas_env + ' ' if blas_env else '') + 'OPENBLAS_NUM_THREADS as each row says (1 unless named)'
    failed = False
    with tempfile.TemporaryDirectory(prefix='moxel-peers-') as tmp:
        peers = Peers(args.python, tmp)
        peers.probe({p.kind for r in rows for p in r.peers})
        for v in peers.versions:
            print('peer: ' + v)
        print('environment: ' + blas_env)
        print('load at start: ' + load())
        if any(p.kind == 'c' for r in rows for p in r.peers) and 'c' not in peers.missing:
            peers.c_binary = peers.compile_c('scalar.c')
        if any(p.kind == 'cfiles' for r in rows for p in r.peers) and 'cfiles' not in peers.missing:
            peers.cfiles_binary = peers.compile_c('files.c')
        programs = {}
        print()
        print('%-26s %-28s %14s %14s %10s %10s' % ('row', 'subject', 'median', 'min', 'ratio min', 'ratio med'))
        for row in rows:
            print('%s: %s' % (row.name, row.what))
            present = []
            for p in row.peers:
                if p.kind in peers.missing:
                    print('%-26s %-28s skipped: %s' % (row.name, p.label, peers.missing[p.kind]))
                else:
                    present.append(p)
            if not present:
                print('%-26s no peer available: row skipped' % row.name)
                continue
            if row.program not in programs:
                out = os.path.join(tmp, os.path.splitext(row.program)[0] + '.mxc')
                r = subprocess.run([mxasm, os.path.join(HERE, row.program), '-o', out], capture_output=True,
                                   text=True, check=False)
                if r.returncode != 0:
                    raise SubjectFailed('mxasm %s failed:\n%s%s' % (row.program, r.stdout, r.stderr))
                programs[row.program] = out
            row_env = dict(env, **row.env)
            if row.once:
                row_env['PEERS_MIN_SECONDS'] = '0'
            subjects = [('MOXEL', [tmoxel, '-bo', programs[row.program]])]
            subjects += [(p.label, peers.argv(p)) for p in present]
            times = {label: [] for label, _ in subjects}
            try:
                for label, argv in subjects:
                    run_once(label, argv, row_env, tmp)
                for _ in range(args.rounds):
                    for label, argv in subjects:
                        times[label].append(run_once(label, argv, row_env, tmp) / row.per)
            except SubjectFailed as e:
                print('%-26s FAILED: %s' % (row.name, e))
                failed = True
                continue
            median = {k: statistics.median(v) for k, v in times.items()}
            least = {k: min(v) for k, v in times.items()}
            unit = pick_unit(list(median.values()))
            for label, _ in subjects:
                line = '%-26s %-28s %14s %14s' % (
                    row.name, label, number(median[label] / unit[1]) + ' ' + unit[0] + row.unit,
                    number(least[label] / unit[1]) + ' ' + unit[0] + row.unit)
                if label != 'MOXEL':
                    line += ' %10s %10s' % (ratio(least['MOXEL'], least[label]), ratio(median['MOXEL'], median[label]))
                print(line, flush=True)
        print()
        print('load at end: ' + load())
    print('ratio min: MOXEL\'s minimum over the peer\'s; ratio med: of the medians (above 1: MOXEL slower)')
    return 1 if failed else 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except SubjectFailed as e:
        print('peers: ' + str(e), file=sys.stderr)
        sys.exit(1)
