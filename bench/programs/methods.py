import sys, time

class Shape:
    def scaled(self, k):
        return self.area() * k
    def area(self):
        return 0

class Rect(Shape):
    def __init__(self, w, h):
        self.w = w
        self.h = h
    def area(self):
        return self.w * self.h

class Square(Rect):
    def __init__(self, side):
        super().__init__(side, side)
    def area(self):
        return self.w * self.w + 1

t0 = time.perf_counter()
r = Rect(2, 3)
q = Square(4)
b = Shape()
s = 0
for _ in range(333334):
    s = s + r.scaled(2) + q.scaled(3) + b.scaled(4)
t1 = time.perf_counter()
print(s)
print("time %d" % round((t1 - t0) * 1000), file=sys.stderr)
