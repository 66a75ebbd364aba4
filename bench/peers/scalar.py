"""The CPython peers of the interpreter's rows as idiomatic Python writes
them: each in a function (its variables locals), the sums on a float over
the integers of a range, the others on floats as the engine's numbers are.

Usage: python3 scalar.py OP, OP one of sum, pi_sum, do_while, fib, calls;
the work runs again until PEERS_MIN_SECONDS have passed, and the program
prints the seconds of one run and the number of runs.
"""
import sys

sys.dont_write_bytecode = True  # the timing module's cache stays out of the tree
from repeat import time_runs  # noqa: E402


def sum_loop():
    s = 0.0
    for i in range(1, 10**7 + 1):
        s = s + i
    return s


def pi_sum():
    s = 0.0
    for i in range(1, 10**7 + 1):
        s = s + 1.0 / (i * i)
    return s


def do_while():
    i = 0.0
    while i < 1e7:
        i = i + 1.0
    return i


def fib(n):
    if n == 0:
        return 0.0
    if n - 1 == 0:
        return 1.0
    return fib(n - 1) + fib(n - 2)


def madd(a, b, c):
    return a + b * c


def calls():
    s = 0.0
    for i in range(1, 10**6 + 1):
        s = madd(s, i, 0.5)
    return s


OPS = {'sum': sum_loop, 'pi_sum': pi_sum, 'do_while': do_while,
       'fib': lambda: fib(30.0), 'calls': calls}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in OPS:
        sys.exit('usage: python3 scalar.py ' + '|'.join(OPS))
    time_runs(OPS[sys.argv[1]])


main()
