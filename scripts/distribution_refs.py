#!/usr/bin/env python3
"""Reference values of the gamma, chi-square, Student t, incomplete beta and F
kernels, computed with mpmath at 40 digits and printed as the C++ rows that
tests/mathfns/distrib_refs.inc holds. Needs python3-mpmath.

    python3 scripts/distribution_refs.py > tests/mathfns/distrib_refs.inc

Each table's comment names the mpmath call behind it. Ref3 and Ref4 are the
tests' rows of three and four doubles.
"""
import mpmath as mp

mp.mp.dps = 40

print("// Written by scripts/distribution_refs.py (mpmath, 40 digits); do not edit.")


def num(v):
    return repr(float(v))


def gamma_lower(a, x):
    return mp.gammainc(mp.mpf(a), 0, mp.mpf(x), regularized=True)


def chisq_upper(x, df):
    return mp.gammainc(mp.mpf(df) / 2, mp.mpf(x) / 2, mp.inf, regularized=True)


def beta_fraction(x, a, b):
    """I_x(a, b) by its continued fraction (modified Lentz) in 40-digit
    arithmetic, on the side where it converges; for parameters too large
    for mpmath's hypergeometric series."""
    x, a, b = mp.mpf(x), mp.mpf(a), mp.mpf(b)
    if x > (a + 1) / (a + b + 2):
        return 1 - beta_fraction(1 - x, b, a)
    front = mp.exp(a * mp.log(x) + b * mp.log(1 - x) + mp.loggamma(a + b) - mp.loggamma(a) - mp.loggamma(b)) / a
    tiny = mp.mpf(10) ** -300
    f, c, d = mp.mpf(1), mp.mpf(1), mp.mpf(0)
    for i in range(0, 10 ** 6):
        m = i // 2
        if i == 0:
            num = mp.mpf(1)
        elif i % 2 == 0:
            num = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
        else:
            num = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))
        d = 1 + num * d
        d = tiny if abs(d) < tiny else d
        d = 1 / d
        c = 1 + num / c
        c = tiny if abs(c) < tiny else c
        cd = c * d
        f *= cd
        if abs(1 - cd) < mp.mpf(10) ** -36:
            return front * (f - 1)
    raise ValueError("no convergence")


def beta_lower(x, a, b):
    """I_x(a, b): mpmath's betainc, or the continued fraction where its
    series does not settle; None for a value far below the doubles' range."""
    try:
        return mp.betainc(mp.mpf(a), mp.mpf(b), 0, mp.mpf(x), regularized=True)
    except (ValueError, mp.libmp.NoConvergence):
        pass
    try:
        v = beta_fraction(x, a, b)
    except ValueError:
        return None
    return v if v > mp.mpf(10) ** -300 else None


def t_upper(t, df):
    t, df = mp.mpf(t), mp.mpf(df)
    half = mp.betainc(df / 2, mp.mpf(1) / 2, 0, df / (df + t * t), regularized=True) / 2
    return half if t >= 0 else 1 - half


def t_quantile(p, df):
    """The t with P(T > t) = p, by the root of the upper tail in t."""
    p, df = mp.mpf(p), mp.mpf(df)
    if p > mp.mpf(1) / 2:
        return -t_quantile(1 - p, df)
    if p == mp.mpf(1) / 2:
        return mp.mpf(0)
    lo, hi = mp.mpf(0), mp.mpf(1)
    while t_upper(hi, df) > p:
        hi *= 2
    # Bisection in the logarithm of the tail, then a secant polish.
    for _ in range(400):
        mid = (lo + hi) / 2
        if t_upper(mid, df) > p:
            lo = mid
        else:
            hi = mid
        if hi - lo < hi * mp.mpf(10) ** -35:
            break
    return (lo + hi) / 2


def f_upper(f, dfn, dfd):
    f, dfn, dfd = mp.mpf(f), mp.mpf(dfn), mp.mpf(dfd)
    return mp.betainc(dfd / 2, dfn / 2, 0, dfd / (dfd + f * dfn), regularized=True)


def table(name, comment, rows):
    print("// " + comment)
    print("const std::vector<Ref3> %s = {" % name)
    for r in rows:
        print("    {" + ", ".join(num(v) for v in r) + "},")
    print("};")
    print()


# cdfgam(a, x): the continued fraction (x > 1, x >= a), the series, and
# Peizer-Pratt beyond a = 10000.
gam = []
for a in [0.1, 0.5, 1, 2.5, 5, 10, 33.3, 100, 1000, 9999.5, 10000]:
    xs = [0.3, 0.9, 1.5] + [a * f for f in (0.5, 0.9, 1, 1.1, 1.5, 2.5)]
    for x in sorted(set(xs)):
        gam.append((a, x, gamma_lower(a, x)))
gam.append((5, 0.5, gamma_lower(5, 0.5)))
table("GAMMA_EXACT", "{a, x, mpmath.gammainc(a, 0, x, regularized=True)}, mp.dps = 40", gam)
gpp = []
for a in [10000.5, 10001, 20000, 1e5, 1e6]:
    for k in (-3, -1, 0, 1, 3):
        x = a + k * a ** 0.5
        gpp.append((a, x, gamma_lower(a, x)))
table("GAMMA_PEIZER_PRATT", "{a, x, mpmath.gammainc(a, 0, x, regularized=True)}, mp.dps = 40", gpp)

# cdfchic(x, df), the upper tail.
chi = []
for df in [1, 2, 3, 7.5, 50, 333, 999, 1000]:
    for x in sorted(set([0.01, 0.5] + [df * f for f in (0.2, 0.5, 0.9, 1, 1.1, 1.5, 2)])):
        chi.append((x, df, chisq_upper(x, df)))
table("CHISQ_EXACT", "{x, df, mpmath.gammainc(df/2, x/2, mpmath.inf, regularized=True)}, mp.dps = 40", chi)
cpp = []
for df in [1000.5, 1001, 1500, 5000, 1e5, 2e6]:
    for k in (-4, -2, -1, 0, 1, 2, 4):
        x = df + k * (2 * df) ** 0.5
        q = chisq_upper(x, df)
        if q >= 1e-7:
            cpp.append((x, df, q))
table("CHISQ_PEIZER_PRATT", "{x, df, mpmath.gammainc(df/2, x/2, mpmath.inf, regularized=True)}, mp.dps = 40", cpp)

# cdftc(t, df), the upper tail, on both sides of tau = 0.3 df.
tt = []
for df in [1, 2, 3, 5, 10, 29, 30, 31, 50, 99, 100, 101, 150, 199, 200, 201, 500, 1e4,
           2.5, 7.5, 29.5, 30.5, 99.5, 120.5, 199.5, 200.5, 1000.5]:
    edge = (0.3 * df) ** 0.5
    ts = [0.1, 1, 3, 10, 40, -2] + [edge * f for f in (0.9, 0.999, 1.001, 1.1)]
    for t in ts:
        tt.append((t, df, t_upper(t, df)))
table("T_UPPER", "{t, df, P(T > t)}: mpmath.betainc(df/2, 1/2, 0, df/(df + t^2), regularized=True)/2 "
      "(one minus it for t < 0), mp.dps = 40", tt)

# cdftci(p, df).
ti = []
for df in [3, 5, 7.5, 10, 29.5, 40, 150, 300, 2e7]:
    for p in [1e-10, 0.001, 0.025, 0.2, 0.4999, 0.6, 0.9, 0.999]:
        ti.append((p, df, t_quantile(p, df)))
table("T_QUANTILE", "{p, df, t}: the root t of mpmath's P(T > t) = p (the upper tail above, by bisection "
      "to 1e-35), mp.dps = 40", ti)

# incbeta_series and cdfbeta_org: the series regime.
bs = []
for a in [0.5, 2, 3.5, 10, 150.25, 5000, 199999]:
    for b in [0.5, 2, 3.5, 10, 150.25, 5000]:
        for x in [0.01, 0.3, 0.5, 0.9, 0.99995]:
            v = beta_lower(x, a, b)
            if v is not None and 1e-300 < v:
                bs.append((x, a, b, v))
print("// {x, a, b, mpmath.betainc(a, b, 0, x, regularized=True)}, mp.dps = 40")
print("const std::vector<Ref4> BETA_SERIES = {")
for r in bs:
    print("    {" + ", ".join(num(v) for v in r) + "},")
print("};")
print()
# The approximations: (W) one large and one small, (N) both large, (G) a
# parameter above 1e40.
ba = []
for (a, b) in [(250000, 3), (3, 250000), (1e6, 0.7), (300000, 250000), (250000.5, 1e6), (3e5, 5000)]:
    m = a / (a + b)
    sd = (a * b / ((a + b) ** 2 * (a + b + 1))) ** 0.5
    for k in (-3, -1, 0, 1, 3):
        x = m + k * sd
        if 0 < x < 1:
            ba.append((x, a, b, beta_lower(x, a, b)))
for (a, b, x) in [(2, 1e41, 1e-41), (2, 1e41, 3e-41), (0.5, 3e45, 2e-46)]:
    ba.append((x, a, b, beta_lower(x, a, b)))
print("// {x, a, b, mpmath.betainc(a, b, 0, x, regularized=True)}, mp.dps = 40")
print("const std::vector<Ref4> BETA_APPROX = {")
for r in ba:
    if r[3] is None:
        continue
    print("    {" + ", ".join(num(v) for v in r) + "},")
print("};")
print()

# cdffc(f, dfn, dfd): the exact, W and N regimes of the F tail.
fs = []
for (dfn, dfd) in [(1, 1), (3, 7), (10.5, 4), (120, 999), (999, 120), (1001, 1001), (50, 1200), (1200, 50),
                   (2000, 5000), (1001, 119), (1001, 120), (119, 1001), (120, 1001), (2, 30)]:
    for f in [0.2, 0.8, 1, 1.3, 3]:
        v = f_upper(f, dfn, dfd)
        if v >= 1e-300:
            fs.append((f, dfn, dfd, v))
print("// {f, dfn, dfd, P(F > f)}: mpmath.betainc(dfd/2, dfn/2, 0, dfd/(dfd + f dfn), regularized=True), "
      "mp.dps = 40")
print("const std::vector<Ref4> F_UPPER = {")
for r in fs:
    print("    {" + ", ".join(num(v) for v in r) + "},")
print("};")
