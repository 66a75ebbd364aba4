#!/usr/bin/env python3
"""Runs the quick start of README.md as a fresh user would, after the build.

Every indented command block of the README runs with `sh -e` in a new
temporary directory that looks like a checkout (`build` is the build tree
under test, `examples` the sources' examples). A fenced block right after a
command block is what those commands print: their whole standard output,
line for line, where the README writes the working directory as `$PWD`
and a build date of the C compiler's form ("Dec 19 2026") may stand for
any other. The examples the README does not show print what
tests/readme/expected holds. A few commands are changed for the test: the build is already
there (`scripts/build &&` is dropped), `scripts/test` is what runs this,
commands that need root install to a temporary prefix, and the viewer runs
offscreen until it has shown its file. The install line also runs with
stand-ins for cmake, ldconfig and sudo: as root where sudo is missing, and
as another user through sudo. Afterwards every file the commands
left in the checkout is one that .gitignore covers, and the data set of the
data example has numeric columns.

Usage: readme_test.py SOURCE_DIR BUILD_DIR SANITIZED(0|1)
"""
import fnmatch
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Deadlines only a hang reaches.
COMMAND_DEADLINE = 900
VIEWER_DEADLINE = 300


def blocks(readme):
    """The README's blocks in order: ('cmd', text) for an indented block,
    ('out', text) for a fenced one."""
    out, lines, i = [], readme.split('\n'), 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if line.startswith('```'):
            j = i + 1
            while j < len(lines) and not lines[j].startswith('```'):
                j += 1
            out.append(('out', '\n'.join(lines[i + 1:j])))
            i, previous_blank = j + 1, False
            continue
        if line.startswith('    ') and previous_blank:
            j = i
            while j < len(lines) and (lines[j].startswith('    ') or lines[j] == ''):
                j += 1
            while lines[j - 1] == '':
                j -= 1
            out.append(('cmd', '\n'.join(l[4:] for l in lines[i:j])))
            i, previous_blank = j, False
            continue
        previous_blank = line.strip() == ''
        i += 1
    return out


def normalized(text):
    return [l.rstrip() for l in text.split('\n') if l.strip()]


BUILD_DATE = re.compile(r'\b[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\b')


def as_shown(lines, work):
    """Output lines as the README shows them: the working directory as $PWD,
    every build date alike."""
    return [BUILD_DATE.sub('Mmm dd yyyy', l.replace(work, '$PWD')) for l in lines]


def rewrite(command, prefix):
    """The command as the test runs it, or None to skip it."""
    if command.strip() == 'scripts/test':
        return None
    command = re.sub(r'^scripts/build && ', '', command)
    if INSTALL in command:
        # The install goes to the temporary prefix, whoever runs the test:
        # a sudo of the line runs its command as it stands.
        command = 'sudo() { "$@"; }; ' + command.replace(INSTALL, INSTALL + ' --prefix "%s"' % prefix)
        command = re.sub(r'\bldconfig\b', 'true', command)
    elif 'sudo' in command:
        raise SystemExit('readme test: no rule for a command that needs root: ' + command)
    return command


INSTALL = 'cmake --install build'


def check_install_line(readme, top):
    """The README's install line, run with stand-ins for cmake, ldconfig and
    sudo that write down who ran them: as root where sudo is missing it runs
    both commands itself; as another user (nobody, when the test runs as
    root) it runs them through sudo."""
    lines = [l[4:] for l in readme.split('\n') if l.startswith('    ') and INSTALL in l]
    if len(lines) != 1:
        raise SystemExit('readme test: not one install line in README.md: %r' % lines)
    line = lines[0]
    # Another user must reach the stand-ins and their log.
    os.chmod(top, 0o711)
    place = tempfile.mkdtemp(prefix='install_line_', dir=top)
    os.chmod(place, 0o755)
    log = os.path.join(place, 'log')
    with open(log, 'w'):
        pass
    os.chmod(log, 0o666)

    def stub(directory, name, body):
        path = os.path.join(directory, name)
        with open(path, 'w') as f:
            f.write('#!/bin/sh\n' + body)
        os.chmod(path, 0o755)

    def tools(name, with_sudo):
        directory = os.path.join(place, name)
        os.mkdir(directory)
        os.chmod(directory, 0o755)
        for tool in ('cmake', 'ldconfig'):
            stub(directory, tool, 'echo "$(id -u) %s $*" >> %s\n' % (tool, log))
        # id, and no sudo, from the system: a PATH of these tools alone.
        os.symlink(shutil.which('id'), os.path.join(directory, 'id'))
        if with_sudo:
            stub(directory, 'sudo', 'echo "sudo:" >> %s\nexec "$@"\n' % log)
        return directory

    def run(path, user=None):
        with open(log, 'w'):
            pass
        prefix = [] if user is None else [shutil.which('setpriv'), '--reuid=%d' % user.pw_uid, '--regid=%d' % user.pw_gid,
                                          '--clear-groups']
        r = subprocess.run(prefix + ['/bin/sh', '-e', '-c', line], cwd=place, env={'PATH': path},
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=COMMAND_DEADLINE)
        with open(log) as f:
            return r.returncode, r.stdout, f.read().split('\n')[:-1]

    checks = []
    if os.getuid() == 0:
        status, out, done = run(tools('root', False))
        checks.append(('as root without sudo', status, out, done,
                       ['0 cmake --install build', '0 ldconfig ']))
        nobody = pwd.getpwnam('nobody')
        status, out, done = run(tools('user', True), nobody)
        user = str(nobody.pw_uid)
    else:
        status, out, done = run(tools('user', True))
        user = str(os.getuid())
    checks.append(('as user %s' % user, status, out, done,
                   ['sudo:', user + ' cmake --install build', 'sudo:', user + ' ldconfig ']))
    for what, status, out, done, want in checks:
        if status != 0 or done != want:
            raise SystemExit('readme test: the install line %r %s ended with %d and ran %r, not %r:\n%s'
                             % (line, what, status, done, want, out))
        print('readme test: the install line ran %s: %s' % (what, '; '.join(done)))


def run_viewer(line, work, env):
    """Runs `build/home/mxview FILE` offscreen until its log (in the
    temporary directory) shows the file."""
    log = os.path.join(env['TMPDIR'], 'mxview.log')
    env = dict(env, QT_QPA_PLATFORM='offscreen', MXVIEW_LOG=log)
    viewer = subprocess.Popen(line, shell=True, cwd=work, env=env, start_new_session=True)
    deadline = time.monotonic() + VIEWER_DEADLINE
    shown = ''
    while time.monotonic() < deadline and viewer.poll() is None:
        if os.path.exists(log):
            with open(log) as f:
                shown = f.read()
            if '| strokes' in shown:
                break
        time.sleep(0.1)
    status = viewer.poll()
    if status is None:
        os.killpg(viewer.pid, signal.SIGTERM)
        viewer.wait()
    m = re.search(r'\| strokes (\d+)', shown)
    if not m or int(m.group(1)) == 0:
        raise SystemExit('readme test: the viewer did not show the file (status %s, log %r)' % (status, shown))
    print('readme test: %s showed %s strokes' % (line, m.group(1)))


def ignored_by(gitignore, name, is_dir):
    """True when a pattern of the .gitignore text covers the entry `name` of
    the checkout's top directory (the simple patterns the file uses: '/' in
    front anchors, '/' behind takes directories only, '*' and '?' match
    within the name)."""
    covered = False
    for line in gitignore.split('\n'):
        pattern = line.strip()
        if not pattern or pattern.startswith('#'):
            continue
        if pattern.startswith('!') or '**' in pattern or '/' in pattern.strip('/'):
            raise SystemExit('readme test: no rule for the .gitignore pattern ' + pattern)
        if pattern.endswith('/'):
            if not is_dir:
                continue
            pattern = pattern[:-1]
        if fnmatch.fnmatchcase(name, pattern.lstrip('/')):
            covered = True
    return covered


def dataset_column_types(path):
    """The column type bytes of a v96 data set (1 numeric, 0 character), read
    from its header: the kind word 0xABCDEF02 at byte 28, the column count at
    byte 84, the 32-byte names from 128, then one type byte per column."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 128 or struct.unpack_from('<I', data, 28)[0] != 0xABCDEF02:
        raise SystemExit('readme test: %s is no v96 data set' % path)
    columns = struct.unpack_from('<I', data, 84)[0]
    at = 128 + 32 * columns
    return list(data[at:at + columns])


def main():
    src, build, sanitized, compiler = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3] == '1', sys.argv[4]
    with open(os.path.join(src, 'README.md')) as f:
        readme = f.read()
    top = tempfile.mkdtemp(prefix='moxel_readme_')
    try:
        # The checkout the commands run in, and beside it what the test
        # itself needs: the temporary directory, the install prefix, tools.
        work = os.path.join(top, 'checkout')
        temp = os.path.join(top, 'tmp')
        os.mkdir(work)
        os.mkdir(temp)
        os.symlink(build, os.path.join(work, 'build'))
        os.symlink(os.path.join(src, 'examples'), os.path.join(work, 'examples'))
        prefix = os.path.join(top, 'prefix')
        env = {k: v for k, v in os.environ.items()
               if k not in ('MXRUNHOME11', 'MXRUN11_CFG', 'LD_LIBRARY_PATH', 'PKG_CONFIG_PATH')}
        env.update(TMPDIR=temp, XDG_RUNTIME_DIR=temp, TZ='UTC',
                   PKG_CONFIG_PATH=os.path.join(prefix, 'lib', 'pkgconfig'),
                   LD_LIBRARY_PATH=os.path.join(prefix, 'lib'))
        if sanitized:
            # A client of a sanitized library needs the sanitizer runtime
            # first: cc is the build's compiler and links it in (clang's C
            # driver also needs the C++ part of UBSan's runtime, which the
            # library's checks call).
            tools = os.path.join(top, 'tools')
            os.mkdir(tools)
            with open(os.path.join(tools, 'cc'), 'w') as f:
                extra = ' -fsanitize-link-c++-runtime -lstdc++' if 'clang' in os.path.basename(compiler) else ''
                f.write('#!/bin/sh\nexec %s -fsanitize=address,undefined%s "$@"\n' % (compiler, extra))
            os.chmod(os.path.join(tools, 'cc'), 0o755)
            env['PATH'] = tools + os.pathsep + env['PATH']
            # The blocks the spreadsheet library's reads hand out live until
            # the process ends (the language cannot free them).
            supp = os.path.join(top, 'lsan.supp')
            with open(supp, 'w') as f:
                f.write('leak:dllcall_dispatch\n')
            env['LSAN_OPTIONS'] = 'suppressions=' + supp

        check_install_line(readme, top)
        found = blocks(readme)
        ran = 0
        for k, (kind, text) in enumerate(found):
            if kind != 'cmd':
                continue
            command = rewrite(text, prefix)
            if command is None:
                continue
            output = ''
            for line in command.split('\n'):
                if line.startswith('build/home/mxview '):
                    run_viewer(line, work, env)
                    continue
                r = subprocess.run(['sh', '-e', '-c', line], cwd=work, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=COMMAND_DEADLINE)
                if r.returncode != 0:
                    raise SystemExit('readme test: failed (%d): %s\n--- stdout\n%s--- stderr\n%s'
                                     % (r.returncode, line, r.stdout, r.stderr))
                output += r.stdout
            ran += 1
            if k + 1 < len(found) and found[k + 1][0] == 'out':
                want, got = normalized(found[k + 1][1]), normalized(output)
                if as_shown(got, work) != as_shown(want, work):
                    raise SystemExit('readme test: %s\nprinted:\n%s\nthe README says:\n%s'
                                     % (command, '\n'.join(got), '\n'.join(want)))
            print('readme test: ran %s' % command.replace('\n', '; '))
        if ran == 0:
            raise SystemExit('readme test: no command blocks in README.md')

        # What the commands wrote into the checkout is what .gitignore
        # covers: a clone stays clean after the quick start.
        with open(os.path.join(src, '.gitignore')) as f:
            gitignore = f.read()
        left = sorted(name for name in os.listdir(work) if name not in ('build', 'examples'))
        stray = [name for name in left if not ignored_by(gitignore, name, os.path.isdir(os.path.join(work, name)))]
        if stray:
            raise SystemExit('readme test: the commands left files that .gitignore does not cover: %s' % stray)
        print('readme test: .gitignore covers what the commands wrote: %s' % ', '.join(left))
        # The data example's data set has numeric columns.
        types = dataset_column_types(os.path.join(work, 'sales.dat'))
        if types != [1, 1, 1]:
            raise SystemExit('readme test: sales.dat has the column types %s, not numeric ones' % types)

        # The examples the README does not show: each prints what
        # tests/readme/expected/NAME.txt holds (and writes the lines of
        # NAME.stderr.txt, if any, to standard error).
        shown = set()
        for k, (kind, text) in enumerate(found):
            if kind == 'cmd' and k + 1 < len(found) and found[k + 1][0] == 'out':
                shown.update(re.findall(r'examples/(\w+)\.mx[ac]', text))
        expected_dir = os.path.join(src, 'tests', 'readme', 'expected')
        stems = sorted(f[:-4] for f in os.listdir(os.path.join(src, 'examples')) if f.endswith('.mxa'))
        for stem in stems:
            if stem in shown:
                continue
            expected = os.path.join(expected_dir, stem + '.txt')
            if not os.path.exists(expected):
                raise SystemExit('readme test: examples/%s.mxa is neither in the README nor in %s'
                                 % (stem, expected))
            place = os.path.join(top, 'run_' + stem)
            os.mkdir(place)
            r = subprocess.run([os.path.join(build, 'bin', 'tmoxel'), '-b',
                                os.path.join(build, 'examples', stem + '.mxc')], cwd=place, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=COMMAND_DEADLINE)
            with open(expected) as f:
                want = normalized(f.read())
            if normalized(r.stdout) != want:
                raise SystemExit('readme test: examples/%s.mxa printed:\n%s\nnot:\n%s'
                                 % (stem, r.stdout, '\n'.join(want)))
            stderr_expected = os.path.join(expected_dir, stem + '.stderr.txt')
            if os.path.exists(stderr_expected):
                with open(stderr_expected) as f:
                    for line in normalized(f.read()):
                        if line not in r.stderr:
                            raise SystemExit('readme test: examples/%s.mxa did not report %r:\n%s'
                                             % (stem, line, r.stderr))
            print('readme test: examples/%s.mxa printed what %s holds' % (stem, os.path.relpath(expected, src)))

        # pkg-config reports the engine's own version (tmoxel's banner).
        banner = subprocess.run([os.path.join(build, 'bin', 'tmoxel'), '-b', os.path.join(build, 'examples', 'hello.mxc')],
                                cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=COMMAND_DEADLINE).stderr
        version = subprocess.run(['pkg-config', '--modversion', 'moxel'], env=env, stdout=subprocess.PIPE,
                                 text=True, check=True).stdout.strip()
        if not re.search(r'(^|\s)%s \(' % re.escape(version), banner):
            raise SystemExit('readme test: pkg-config says %s; the banner:\n%s' % (version, banner))
        print('readme test: pkg-config and the banner agree on %s' % version)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == '__main__':
    main()
