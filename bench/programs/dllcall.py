# The same calls through ctypes, of the same function built from the same source as a Linux shared
# library (compiled here on first use, and again whenever the source is newer).
import ctypes, os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "..", "..", "tests", "fixtures", "nativefixture", "NativeFixture.c")
library = os.path.join(tempfile.gettempdir(), "brindlemar-bench-%d" % os.getuid(), "NativeFixture.so")
if not os.path.exists(library) or os.path.getmtime(library) < os.path.getmtime(source):
    os.makedirs(os.path.dirname(library), exist_ok=True)
    subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", library, source], check=True)
add = ctypes.CDLL(library).AddC
add.argtypes = (ctypes.c_int32, ctypes.c_int32)
add.restype = ctypes.c_int32

t0 = time.perf_counter()
s = 0
for i in range(1, 1000001):
    s += add(i, 1)
t1 = time.perf_counter()
print(s)
print("time %d" % round((t1 - t0) * 1000), file=sys.stderr)
