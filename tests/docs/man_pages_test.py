#!/usr/bin/env python3
"""The manual pages against the programs they describe.

Every flag a page names (in its SYNOPSIS, and at the head of each OPTIONS
item) is run on the built program, and every exit status its EXIT STATUS
section gives is produced by one of the runs (or is named below as one that
another test produces). The runs of one program are a table: a page that
names a flag no run uses, or a run of a flag no page names, fails the test,
so the pages and the programs move together. Each run happens in a
temporary directory; the GUI programs run offscreen.

Usage: man_pages_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Deadlines only a hang reaches.
DEADLINE = 300

# Statuses of a page that a run here cannot produce, with the test that does.
SHOWN_ELSEWHERE = {
    ('mxrun', 130): 'gui_shell_batch_status stops a batch run in a real window',
}


def roff_text(line):
    """A line of roff source as text: escapes resolved, fonts dropped."""
    line = line.replace('\\-', '-').replace('\\(dq', '"').replace('\\e', '\\')
    line = re.sub(r'\\f[BIRP]', '', line)
    line = line.replace('\\c', '').replace('\\&', '')
    return line


def sections(page):
    """The page's sections: name to the list of its source lines."""
    out, name = {}, None
    for line in page.split('\n'):
        if line.startswith('.SH '):
            name = line[4:].strip().strip('"')
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


FLAG = re.compile(r'(?<![\w-])(--?[A-Za-z][A-Za-z-]*)')


def documented_flags(page):
    s = sections(page)
    flags = set()
    for line in s.get('SYNOPSIS', []):
        if line.startswith('.'):
            flags.update(FLAG.findall(roff_text(line)))
    options = s.get('OPTIONS', [])
    for i, line in enumerate(options):
        if line.startswith('.TP') and i + 1 < len(options):
            flags.update(FLAG.findall(roff_text(options[i + 1])))
    return flags


def documented_statuses(page):
    text = ' '.join(roff_text(l) for l in sections(page).get('EXIT STATUS', []) if not l.startswith('.TP'))
    text = re.sub(r'\(Ctrl-C\)', '', text)
    return {int(n) for n in re.findall(r'(?<![\w.-])(\d+)(?![\w.])', text)}


class Runner:
    def __init__(self, build, work):
        self.build, self.work = build, work
        temp = os.path.join(work, 'tmp')
        os.mkdir(temp, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ('MXRUNHOME11', 'MOXELHOME11', 'MXRUN11_CFG', 'LD_LIBRARY_PATH', 'DISPLAY')}
        self.env.update(TMPDIR=temp, XDG_RUNTIME_DIR=temp, XDG_CONFIG_HOME=os.path.join(work, 'config'),
                        QT_QPA_PLATFORM='offscreen')
        # Qt's own blocks outlive the GUI programs' runs.
        self.gui_env = dict(self.env, ASAN_OPTIONS='detect_leaks=0')

    def program(self, name):
        for place in ('bin', 'home'):
            path = os.path.join(self.build, place, name)
            if os.path.exists(path):
                return path
        return None

    def run(self, argv, stdin='', gui=False, cwd=None):
        r = subprocess.run(argv, input=stdin, cwd=cwd or self.work, env=self.gui_env if gui else self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=DEADLINE)
        return r.returncode, r.stdout, r.stderr

    def asm(self, name, text):
        source = os.path.join(self.work, name + '.mxa')
        with open(source, 'w') as f:
            f.write(text)
        out = os.path.join(self.work, name + '.mxc')
        subprocess.run([self.program('mxasm'), source, '-o', out], check=True, timeout=DEADLINE)
        return out


def check(what, ok, detail=''):
    if not ok:
        raise SystemExit('man pages test: %s\n%s' % (what, detail))


def tmoxel_cases(r):
    t = r.program('tmoxel')
    hello = os.path.join(r.build, 'examples', 'hello.mxc')
    fail = os.path.join(r.build, 'examples', 'error.mxc')
    log = os.path.join(r.work, 'tmoxel.log')

    def banner(status, out, err):
        return 'Run-Time Module' in err

    def interrupted():
        # A batch run that prints, flushes and loops; Ctrl-C ends it.
        spin = r.asm('spin', '    push.int 1\n    print 128 32768\ntop:\n    goto top\n    eoc\n')
        p = subprocess.Popen([t, '-o', '-b', spin], cwd=r.work, env=r.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(p.stdout.fileno(), False)
        seen, end = b'', time.monotonic() + DEADLINE
        while b'1.0' not in seen and time.monotonic() < end and p.poll() is None:
            seen += p.stdout.read() or b''
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        p.wait(DEADLINE)
        return p.returncode, seen.decode(), ''

    return [
        ('-b', lambda: r.run([t, '-o', '-b', hello]), 0, lambda s, o, e: '3.0000000' in o),
        ('-b', lambda: r.run([t, '-o', '-b', fail]), 1, lambda s, o, e: 'M0152' in e),
        ('-b', interrupted, 130, None),
        # The banner: suppressed by -o first or joined, shown by -b -o.
        ('-o', lambda: r.run([t, '-o', '-b', hello]), 0, lambda *a: not banner(*a)),
        ('-o', lambda: r.run([t, '-bo', hello]), 0, lambda *a: not banner(*a)),
        ('-o', lambda: r.run([t, '-b', '-o', hello]), 0, banner),
        ('-l', lambda: r.run([t, '-o', '-b', '-l', log, fail]), 1,
         lambda s, o, e: 'M0152' in open(log).read()),
        # -L removes the file first: the clean run's log holds no error (and
        # a clean batch run removes its log at the end).
        ('-L', lambda: r.run([t, '-o', '-b', '-L', log, hello]), 0,
         lambda s, o, e: not os.path.exists(log) or 'M0152' not in open(log).read()),
        ('-e', lambda: r.run([t, '-o', '-b', '-e', 'x = 1']), 1, lambda s, o, e: 'M0455' in e),
        ('-T', lambda: r.run([t, '-o', '-b', '-T', hello]), 0, None),
        ('-t', lambda: r.run([t, '-o', '-b', '-t', hello]), 0, None),
        ('', lambda: r.run([t, '-x']), 1, lambda s, o, e: 'Command line syntax' in o),
        ('quit', lambda: r.run([t, '-o'], 'quit\n'), 0, None),
    ]


def mxrun_cases(r):
    m = r.program('mxrun')
    hello = os.path.join(r.build, 'examples', 'hello.mxc')
    quit3 = r.asm('quit3', '    push.int 3\n    system\n    eoc\n')
    missing = os.path.join(r.work, 'run x.mxc')
    return [
        ('-b', lambda: r.run([m, '-b', hello], gui=True), 0, None),
        ('-b', lambda: r.run([m, '-b', 'run', 'x.mxc'], gui=True), 1,
         lambda s, o, e: 'no program file "run x.mxc" in ' in e and '-b takes the name of a program file' in e),
        ('-b', lambda: r.run([m, '-b', quit3], gui=True), 3, None),
        ('-b', lambda: r.run([m, '-b', missing], gui=True), 1, lambda s, o, e: missing in e),
    ]


def ascor_cases(r):
    a = r.program('ascor')
    with open(os.path.join(r.work, 'in.csv'), 'w') as f:
        f.write('1,2\n3,4\n')
    with open(os.path.join(r.work, 'conv.cmd'), 'w') as f:
        f.write('INPUT in.csv;\nOUTPUT out;\nINVAR a b;\n')
    return [
        ('-noc', lambda: r.run([a, 'conv', '-noc']), 0,
         lambda s, o, e: 'ASCOR Version' not in o and 'Output file' not in o and os.path.exists(
             os.path.join(r.work, 'out.dat'))),
        ('', lambda: r.run([a, 'conv']), 0, lambda s, o, e: 'ASCOR Version' in o and 'Output file:' in o),
        ('', lambda: r.run([a]), 0, None),
        ('', lambda: r.run([a, 'nosuch']), 255, lambda s, o, e: 'not found' in o + e),
    ]


def mxview_cases(r):
    v = r.program('mxview')
    subprocess.run([r.program('tmoxel'), '-o', '-b', os.path.join(r.build, 'examples', 'graph.mxc')],
                   cwd=r.work, env=r.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=DEADLINE, check=True)
    graph = os.path.join(r.work, 'graph.tkf')

    def temporary():
        # The viewer deletes a -tmp file once it has read it; it then shows
        # the graph until it is ended.
        copy = os.path.join(r.work, 'copy.tkf')
        shutil.copy(graph, copy)
        p = subprocess.Popen([v, copy, 'other', 'words', '-tmp'], cwd=r.work, env=r.gui_env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + DEADLINE
        while os.path.exists(copy) and time.monotonic() < end and p.poll() is None:
            time.sleep(0.05)
        gone = not os.path.exists(copy)
        p.terminate()
        p.wait(DEADLINE)
        return (0 if gone else 1), '', ''

    return [
        ('--help', lambda: r.run([v, '--help'], gui=True), 0, lambda s, o, e: o.startswith('usage: mxview')),
        ('--version', lambda: r.run([v, '--version'], gui=True), 0, lambda s, o, e: o.startswith('mxview ')),
        ('-tmp', temporary, 0, None),
        ('-svrname', lambda: r.run([v, graph, '-svrname=nosuch'], gui=True), 1, lambda s, o, e: 'nosuch' in e),
        ('', lambda: r.run([v], gui=True), 2, None),
    ]


def mxasm_cases(r):
    x = r.program('mxasm')
    good = os.path.join(r.work, 'good.mxa')
    with open(good, 'w') as f:
        f.write('.source "good.src"\n    file "good.src" 1\n    eoc\n')
    out = os.path.join(r.work, 'good.mxc')
    return [
        ('-o', lambda: r.run([x, good, '-o', out]), 0, lambda s, o, e: os.path.exists(out)),
        ('--source-dir', lambda: r.run([x, good, '-o', out, '--source-dir', '/some/dir']), 0,
         lambda s, o, e: b'/some/dir/good.src' in open(out, 'rb').read()),
        ('--help', lambda: r.run([x, '--help']), 0, lambda s, o, e: o.startswith('usage: mxasm')),
        ('--version', lambda: r.run([x, '--version']), 0, lambda s, o, e: o.startswith('mxasm ')),
        ('', lambda: r.run([x, os.path.join(r.work, 'nosuch.mxa'), '-o', out]), 1, None),
    ]


def sheetio_dump_cases(r):
    d = r.program('sheetio-dump')
    book = os.path.join(r.work, 'book.csv')
    with open(book, 'w') as f:
        f.write('1,2\n3,4\n')
    return [
        ('--sheet', lambda: r.run([d, book, '--sheet', '1']), 0, lambda s, o, e: 'A1 number 1' in o),
        ('--range', lambda: r.run([d, book, '--range', 'B2:B2']), 0,
         lambda s, o, e: 'B2 number 4' in o and 'A1' not in o.split('\n', 2)[-1]),
        ('--help', lambda: r.run([d, '--help']), 0, lambda s, o, e: o.startswith('usage: sheetio-dump')),
        ('--version', lambda: r.run([d, '--version']), 0, lambda s, o, e: o.startswith('sheetio-dump ')),
        ('', lambda: r.run([d, os.path.join(r.work, 'nosuch.xlsx')]), 1, None),
        ('', lambda: r.run([d]), 2, None),
    ]


CASES = {
    'tmoxel': tmoxel_cases,
    'mxrun': mxrun_cases,
    'ascor': ascor_cases,
    'mxview': mxview_cases,
    'mxasm': mxasm_cases,
    'sheetio-dump': sheetio_dump_cases,
}


def main():
    src, build = sys.argv[1], os.path.abspath(sys.argv[2])
    pages = sorted(f[:-2] for f in os.listdir(os.path.join(src, 'docs', 'man')) if f.endswith('.1'))
    check('the pages are those of the programs with runs here: %s' % pages, set(pages) == set(CASES))
    for name in pages:
        with open(os.path.join(src, 'docs', 'man', name + '.1')) as f:
            page = f.read()
        work = tempfile.mkdtemp(prefix='moxel_man_')
        try:
            r = Runner(build, work)
            if r.program(name) is None:
                print('man pages test: %s is not built here' % name)
                continue
            cases = CASES[name](r)
            flags = documented_flags(page)
            run_flags = {flag for flag, *_ in cases if flag.startswith('-')}
            check('%s.1 names the flags %s; the runs use %s' % (name, sorted(flags), sorted(run_flags)),
                  flags == run_flags)
            produced = set()
            for flag, run, want, ok in cases:
                status, out, err = run()
                check('%s %s ended with %d, not %d' % (name, flag, status, want), status == want,
                      '--- stdout\n%s--- stderr\n%s' % (out, err))
                if ok is not None:
                    check('%s %s did not do what its page says' % (name, flag), ok(status, out, err),
                          '--- stdout\n%s--- stderr\n%s' % (out, err))
                produced.add(status)
            statuses = documented_statuses(page)
            unproduced = {s for s in statuses - produced if (name, s) not in SHOWN_ELSEWHERE}
            check('%s.1 gives the exit statuses %s; no run ended with %s' % (name, sorted(statuses),
                                                                         sorted(unproduced)), not unproduced)
            print('man pages test: %s: flags %s, statuses %s' % (name, ' '.join(sorted(flags)), sorted(statuses)))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
