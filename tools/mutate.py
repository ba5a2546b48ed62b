"""Random mutants of the script tests (and the example scripts), each loaded with /validate and, with
--run, then run for real; reports crashes, hangs and exit codes a script cannot produce."""
import os, random, re, shutil, signal, subprocess, sys, tempfile, time

wine, exe, root, count, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
run = '--run' in sys.argv[6:]
extra_roots = [a for a in sys.argv[6:] if a != '--run']
rng = random.Random(seed)
# Runs say on standard error when a dialog or window waits for input no one can give (as on the launcher's
# private display, where the campaign runs).
run_env = dict(os.environ, BRM_UNSEEN_DISPLAY=os.environ.get('DISPLAY', ':0'))
sources = []
for top in [root] + extra_roots:
    for d, _, files in os.walk(top):
        for f in files:
            if f.endswith('.brm') and '.files' not in d:
                sources.append(open(os.path.join(d, f), 'rb').read().decode('utf-8', 'replace'))

INSERTS = ['(', ')', '[', ']', '{', '}', '"', "'", '`', '%', ':=', '+', '.', ',', '?', ':', '::', '=>', '\n',
           ' and ', '/*', '*/', ';', '#Include x', 'Loop', 'If ', 'Else', 'Try', 'Catch', '(' * 150, '[' * 120,
           'x' * 5000, '"' + 'a' * 3000, '\n(\n', '\n)\n', 'Case 1:', 'Goto L', 'L:', '%x%', '&', '++', '**']

# Values at the edges of what the built-ins take: counts, sizes, positions and handles a script rarely passes.
EXTREMES = ['0', '-1', '1', '0x7FFFFFFFFFFFFFFF', '-0x8000000000000000', '0x80000000', '0xFFFFFFFF', '65535',
            '65536', '2147483647', '-2147483648', '1e308', '-1e308', '0.0', '""', '" "', '100000000', 'A_PtrSize']
NUMBER = re.compile(r'(?<![\w.])\d+(?:\.\d+)?(?![\w.])')
WORD = re.compile(r'\b[A-Za-z_]\w*\b')
# Texts that built-ins parse: empty, long, all options, wildcards, paths, formats and patterns gone wrong.
STRING = re.compile(r'"[^"\n]*"')
ODD_TEXTS = ['""', '" "', '"' + 'x' * 70000 + '"', '"*"', '"\\"', '"%"', '"`n`r`t"', '"{:}"', '"(?"', '"a)"',
             '"-1"', '"0x"', '"1e999"', '"Z:\\nowhere\\*.*"', '"' + 'w1 h1 x-1 ' * 20 + '"', '"brm_id 0"']

def mutate(text):
    lines = text.split('\n')
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(11)
        if op == 0 and text:  # delete characters
            i = rng.randrange(len(text)); text = text[:i] + text[i + rng.randint(1, 5):]
        elif op == 1 and text:  # duplicate a run
            i = rng.randrange(len(text)); j = min(len(text), i + rng.randint(1, 20)); text = text[:j] + text[i:j] + text[j:]
        elif op == 2 and len(text) > 2:  # swap two characters
            i = rng.randrange(len(text) - 1); text = text[:i] + text[i + 1] + text[i] + text[i + 2:]
        elif op == 3:  # insert a bracket, quote, operator or long run
            i = rng.randrange(len(text) + 1); text = text[:i] + rng.choice(INSERTS) + text[i:]
        elif op == 4 and len(lines) > 1:  # swap lines
            a, b = rng.randrange(len(lines)), rng.randrange(len(lines)); lines[a], lines[b] = lines[b], lines[a]; text = '\n'.join(lines)
        elif op == 5 and lines:  # delete or duplicate a line
            i = rng.randrange(len(lines))
            if rng.random() < 0.5: del lines[i]
            else: lines.insert(i, lines[i])
            text = '\n'.join(lines)
        elif op == 6:  # a number becomes a value at the edge of a range
            found = list(NUMBER.finditer(text))
            if found:
                m = rng.choice(found); text = text[:m.start()] + rng.choice(EXTREMES) + text[m.end():]
        elif op == 7:  # a line of another script, which calls what this one never does
            donor = rng.choice(sources).split('\n')
            lines.insert(rng.randrange(len(lines) + 1), rng.choice(donor)); text = '\n'.join(lines)
        elif op == 8:  # one name used for another: a variable, function or method of the same script
            found = list(WORD.finditer(text))
            if len(found) > 1:
                m, other = rng.choice(found), rng.choice(found)
                text = text[:m.start()] + other.group() + text[m.end():]
        elif op == 10:  # a quoted text becomes one that the built-ins parse with difficulty
            found = list(STRING.finditer(text))
            if found:
                m = rng.choice(found); text = text[:m.start()] + rng.choice(ODD_TEXTS) + text[m.end():]
        elif lines:  # a line run again and again, or inside a function called from a timer
            i = rng.randrange(len(lines))
            if rng.random() < 0.5: lines[i] = 'Loop 50 {\n' + lines[i] + '\n}'
            else: lines[i] = 'SetTimer(() => (' + lines[i].strip() + '), -1)'
            text = '\n'.join(lines)
        lines = text.split('\n')
    return text

# A process the system ended for a fault (an access violation, a stack overflow, a breakpoint) ends with
# one of these status codes: a script's own exit code is a 32-bit integer it chose, and none of the tests'
# scripts chooses these.
def is_fault(code):
    u = code & 0xFFFFFFFF
    return u >= 0xC0000000 or u in (0x80000003, 0x80000004)

# Once the script runs, a processor exception is caught by the program's last line of defence, which
# reports it as a critical error and ends with code 2, like any unhandled error: the exit code alone hides
# it, standard error says it. (A script can read memory it was never given through NumGet or DllCall: such
# a report needs a look before it counts as the interpreter's fault.)
GUARD_NOTES = (b'Invalid memory read/write.', b'System exception 0x')

def guarded_fault(work):
    try:
        err = open(os.path.join(work, 'mutant.stderr'), 'rb').read()
    except OSError:
        return None
    for note in GUARD_NOTES:
        if note in err:
            return err.decode('utf-8', 'replace')
    return None

# Test scripts that end in a processor exception on purpose (the guard's own tests): a mutant of one that
# faults the same way is no finding. The unmutated script is run once to find out.
origin_faults = {}

def faults_itself(origin, work):
    if origin not in origin_faults:
        path = os.path.join(work, 'origin.brm')
        open(path, 'w', encoding='utf-8').write(origin)
        execute([wine, exe, '/ErrorStdOut=UTF-8', path], work, RUN_LIMIT, watch_note=True)
        origin_faults[origin] = guarded_fault(work) is not None
    return origin_faults[origin]

def keep(kind, n, text):
    path = os.path.join(os.getcwd(), f'{kind}-{seed}-{n}.brm')
    open(path, 'w', encoding='utf-8').write(text)
    return path

# The note a run on a display no one sees writes once a dialog or a window of its own waits for input: a
# mutant that says it is left a moment (a timer of its own may close the box) and then ended, instead of
# being waited for until its time runs out, which was most of a campaign's time.
WAITING_NOTE = b'waits on a display no one sees'
WAITING_GRACE = 1.0
# A mutant that still runs after this long waits on purpose (a timer, a hotkey, Persistent) or loops: most
# tests end within a second or two, and a fault this late is rare enough not to pay for every waiting run.
RUN_LIMIT = 5

# Wine starts each Windows process a mutant runs (notepad, cmd, another interpreter) in a Unix session of
# its own, out of reach of the mutant's process group: left running, they pile up on the shared display.
# After each run every process of the campaign's prefix that was not there before is ended, but for the
# services Wine starts on demand and keeps for the prefix.
PREFIX = os.environ.get('WINEPREFIX', '')
WINE_SERVICES = re.compile(r'(?i)wineserver|\\(services|winedevice|plugplay|explorer|rpcss|svchost|conhost)\.exe|BareWindow')

def prefix_processes():
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            env = open(f'/proc/{entry}/environ', 'rb').read().split(b'\0')
            if ('WINEPREFIX=' + PREFIX).encode() in env:
                found[int(entry)] = open(f'/proc/{entry}/cmdline', 'rb').read().replace(b'\0', b' ').decode('utf-8', 'replace')
        except OSError:
            pass
    return found

def end_new_processes(before):
    for pid, command in prefix_processes().items():
        if pid not in before and not WINE_SERVICES.search(command):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

def execute(args, cwd, timeout, watch_note=False):
    """Runs one process in a group of its own; on the timeout the whole group (programs it started
    included) is ended. Returns the exit code, None on the timeout, or 'waiting' when watch_note is set
    and the process said it waits for input on the unseen display."""
    before = prefix_processes()
    err_path = os.path.join(cwd, 'mutant.stderr')
    with open(err_path, 'wb') as err:
        p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL,
                             start_new_session=True, env=run_env)
    deadline = time.monotonic() + timeout
    seen = 0
    try:
        while True:
            try:
                return p.wait(timeout=0.05 if watch_note else max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if now >= deadline:
                return 'waiting' if seen else None
            if watch_note and not seen:
                try:
                    if os.path.getsize(err_path) and WAITING_NOTE in open(err_path, 'rb').read():
                        seen = now
                        deadline = min(deadline, now + WAITING_GRACE)
                except OSError:
                    pass
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        end_new_processes(before)

crashes = hangs = ran = timeouts = waiting = 0
began = time.monotonic()
with tempfile.TemporaryDirectory() as tmp:
    for n in range(count):
        origin = sources[rng.randrange(len(sources))]  # as rng.choice picks: the same mutants for a seed
        text = mutate(origin)
        work = os.path.join(tmp, str(n))
        os.mkdir(work)
        path = os.path.join(work, 'mutant.brm')
        open(path, 'w', encoding='utf-8').write(text)
        code = execute([wine, exe, '/validate', '/ErrorStdOut=UTF-8', path], work, 20)
        if code is None:
            hangs += 1
            print(f'hang while loading: kept as {keep("hang", n, text)}', flush=True)
        elif code not in (0, 2):
            crashes += 1
            print(f'crash while loading: exit {code}, kept as {keep("crash", n, text)}', flush=True)
        elif run and code == 0:
            # A script may wait for ever on purpose (a timer, a window, Persistent): running out of time is
            # counted, not a fault. A fault's status code is.
            ran += 1
            code = execute([wine, exe, '/ErrorStdOut=UTF-8', path], work, RUN_LIMIT, watch_note=True)
            if code is None:
                timeouts += 1
            elif code == 'waiting':
                waiting += 1
            elif is_fault(code):
                crashes += 1
                print(f'crash while running: exit {code & 0xFFFFFFFF:#x}, kept as {keep("crash-run", n, text)}',
                      flush=True)
            elif (report := guarded_fault(work)) is not None and not faults_itself(origin, work):
                crashes += 1
                kept = keep("guarded-run", n, text)
                open(kept + '.err', 'w', encoding='utf-8').write(report)
                print(f'exception caught while running: {report.strip().splitlines()[0][:200]}, kept as {kept}',
                      flush=True)
        shutil.rmtree(work, ignore_errors=True)
elapsed = time.monotonic() - began
summary = f'{count} mutants (seed {seed}): {crashes} crashes, {hangs} hangs while loading'
if run:
    summary += (f'; {ran} ran, {waiting} ended while waiting for input on the unseen display, '
                f'{timeouts} still running after {RUN_LIMIT} s (waiting scripts, not faults)')
summary += f'; {elapsed:.0f} s, {count / elapsed:.2f} mutants/s'
print(summary)
sys.exit(1 if crashes or hangs else 0)
