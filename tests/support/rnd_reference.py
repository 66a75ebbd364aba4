#!/usr/bin/env python3
"""Reference numbers for the random-number tests, written from the generators'
description alone (not from the engine's code): the 32-bit linear
congruential generator, the KISS+Monster generator with its seeding, and
Kinderman and Ramage's normal method over either generator's uniforms.

    python3 tests/support/rnd_reference.py

prints C++ initialiser lists of the numbers as bit patterns (hex), which
tests/random/*_test.cpp carry with this command named beside them. Python's
math.log, exp and sqrt are the C library's, and every expression keeps the
order of operations of the description, so the numbers are exact.
"""
import math
import struct

M32 = 0xFFFFFFFF
TWO_M32 = 2.0 ** -32


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


class Lcg:
    def __init__(self, x, a=1664525, c=1013904223):
        self.x, self.a, self.c = x, a, c

    def next(self):
        self.x = (self.a * self.x + self.c) & M32
        return self.x

    def uniform(self):
        return self.next() * TWO_M32


class KissMonster:
    def __init__(self, seed):
        self.x = seed
        self.z = 380116160
        self.w1 = 362436069
        self.w2 = 75645113
        self.carry = 0
        self.table = [0] * 920
        for n in range(920):
            self.kiss()
            self.table[n] = ((self.z ^ self.w1) + self.xprev + self.x) & M32
        self.borrow = 0
        self.j = 64
        self.i = 0

    def kiss(self):
        s = self.w1 + self.w2
        p = s * 2 ** 17 + self.carry
        self.w2 = self.w1
        self.w1 = p & M32
        self.carry = p >> 32
        self.xprev = self.x
        x = self.x
        x ^= (x << 13) & M32
        x ^= x >> 17
        x ^= (x << 5) & M32
        self.x = x
        self.z = (69069 * self.z + 1234567) & M32

    def next(self):
        self.i = 919 if self.i == 0 else self.i - 1
        self.j = 919 if self.j == 0 else self.j - 1
        tj = self.table[self.j]
        v = (tj - self.table[self.i] - self.borrow) & M32
        self.borrow = 1 if v > tj else 0
        self.table[self.i] = v
        self.kiss()
        return ((self.z ^ self.w1) + v + self.xprev + self.x) & M32

    def uniform(self):
        return self.next() * TWO_M32


A = 2.216035867166471
H = 2.455407482284126
C1 = 0.398942280401433
C2 = 0.180025191068563


def ln(p):
    return -math.inf if p == 0 else math.log(p)


def kinderman_ramage(draw):
    u1 = draw()
    if u1 < 0.884070402298758:
        u2 = draw()
        return (u2 + 1.13113163544418 * u1 - 1) * A
    if u1 >= 0.973310954173898:
        while True:
            p = draw()
            e = H - ln(p)
            q = draw()
            if q * q * e <= H:
                break
        t = math.sqrt(2 * e)
        return -t if u1 >= 0.986655477086949 else t
    while True:
        p = draw()
        q = draw()
        lo, hi = min(p, q), max(p, q)
        if u1 >= 0.958720824790463:
            t = A - 0.63083480192196 * lo
            bound, slope = 0.755591531667601, 0.034240503750111
        elif u1 >= 0.911312780288703:
            t = 0.479727404222441 + 1.10547366102207 * lo
            bound, slope = 0.87283497667179, 0.049264496373128
        else:
            t = 0.479727404222441 - 0.59550713801594 * lo
            if t < 0:
                continue
            bound, slope = 0.805577924423817, 0.053377549506886
        if hi <= bound or slope * abs(q - p) <= C1 * math.exp(-t * t / 2) - C2 * (A - abs(t)):
            return t if q < p else -t


def hex_list(values):
    return "{" + ", ".join("0x%016x" % bits(v) for v in values) + "}"


N = 24


def main():
    for seed in (0, 1):
        g = Lcg(seed)
        normals = [kinderman_ramage(g.uniform) for _ in range(N)]
        print("// LCG seed %d: %d normals, then the generator's value %d" % (seed, N, g.x))
        print(hex_list(normals))
    for seed in (0, 1):
        g = KissMonster(seed)
        normals = [kinderman_ramage(g.uniform) for _ in range(N)]
        print("// KISS+Monster seed %d: %d normals" % (seed, N))
        print(hex_list(normals))
    g = KissMonster(1)
    print("// KISS+Monster seed 1 after seeding: x %08x w2 %08x w1 %08x z %08x xprev %08x carry %x T[0] %08x T[919] %08x"
          % (g.x, g.w2, g.w1, g.z, g.xprev, g.carry, g.table[0], g.table[919]))
    print("// KISS+Monster seed 1, first integers:", [g.next() for _ in range(5)])


if __name__ == "__main__":
    main()
