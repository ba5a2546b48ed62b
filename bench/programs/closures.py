import sys, time

def make_adder(k):
    return lambda x: x + k

def make_counter():
    n = 0
    def count():
        nonlocal n
        n += 1
        return n
    return count

t0 = time.perf_counter()
add = make_adder(3)
count = make_counter()
s = 0
for _ in range(500000):
    s = add(count()) + s
t1 = time.perf_counter()
print(s, count())
print("time %d" % round((t1 - t0) * 1000), file=sys.stderr)
