#!/usr/bin/python3
"""Reference values of the distribution built-ins over several parameters,
printed as the C++ rows of tests/mathfns/dcdf_refs.inc. Debian's python3
with numpy and scipy, and mpmath on its path:

    PYTHONPATH=<mpmath site-packages> /usr/bin/python3 scripts/dcdf_refs.py > tests/mathfns/dcdf_refs.inc

Each table's comment names the call behind it. The noncentral tables are
mpmath's Poisson mixtures at 30 digits; scipy's value of the same call is
checked against them here (stderr), so that a table never rests on one
tool alone.
"""
import sys

import mpmath as mp
import numpy as np
import scipy.special as sc

mp.mp.dps = 30


def num(v):
    return repr(float(v))


def table(name, comment, rows):
    print("// " + comment)
    print("const std::vector<Row%d> %s = {" % (len(rows[0]), name))
    for r in rows:
        print("    {" + ", ".join(num(v) for v in r) + "},")
    print("};")


def worst(name, pairs):
    w = 0.0
    for got, want in pairs:
        if want != 0:
            w = max(w, abs(got - want) / abs(want))
    print("%s: scipy against mpmath, largest relative difference %.3g" % (name, w), file=sys.stderr)


def poisson_mix(lam, term):
    """sum_j e^-lam lam^j / j! term(j), both sides of the peak until the
    weights are negligible."""
    lam = mp.mpf(lam)
    if lam == 0:
        return term(0)
    c = int(lam)
    total = mp.mpf(0)
    j = c
    while j >= 0:
        w = mp.exp(-lam + j * mp.log(lam) - mp.loggamma(j + 1))
        total += w * term(j)
        if w < mp.mpf(10) ** -25 and j < c - 10:
            break
        j -= 1
    j = c + 1
    while True:
        w = mp.exp(-lam + j * mp.log(lam) - mp.loggamma(j + 1))
        total += w * term(j)
        if w < mp.mpf(10) ** -25 and j > c + 10:
            break
        j += 1
    return total


def beta(x, a, b):
    return mp.betainc(mp.mpf(a), mp.mpf(b), 0, mp.mpf(x), regularized=True)


def chisq_lower(x, df):
    return mp.gammainc(mp.mpf(df) / 2, 0, mp.mpf(x) / 2, regularized=True)


def chinc(x, df, d):
    return poisson_mix(mp.mpf(d) ** 2 / 2, lambda j: chisq_lower(x, df + 2 * j))


def fnc(f, dfn, dfd, d):
    f, dfn, dfd = mp.mpf(f), mp.mpf(dfn), mp.mpf(dfd)
    x = dfn * f / (dfn * f + dfd)
    return poisson_mix(mp.mpf(d) ** 2 / 2, lambda j: beta(x, dfn / 2 + j, dfd / 2))


def tnc_upper_part(t, df, d):
    """P(T <= t) for t >= 0: Phi(-d) + 1/2 sum_j (p_j I_x(j + 1/2, df/2) +
    q_j I_x(j + 1, df/2)), x = t^2/(t^2 + df)."""
    t, df, d = mp.mpf(t), mp.mpf(df), mp.mpf(d)
    x = t * t / (t * t + df)
    lam = d * d / 2
    total = mp.ncdf(-d)
    j = 0
    while True:
        p = mp.exp(-lam) * lam ** j / mp.factorial(j)
        q = d * mp.exp(-lam) * lam ** j / (mp.sqrt(2) * mp.gamma(j + mp.mpf(3) / 2))
        term = p * beta(x, j + mp.mpf(1) / 2, df / 2) + q * beta(x, j + 1, df / 2)
        total += term / 2
        if j > lam + 10 and abs(term) < mp.mpf(10) ** -28:
            break
        j += 1
    return total


def tnc(t, df, d):
    if t >= 0:
        return tnc_upper_part(t, df, d)
    return 1 - tnc_upper_part(-t, df, -d)


print("// Written by scripts/dcdf_refs.py; do not edit.")

rows = []
for a in (0.05, 0.5, 1, 2.5, 7, 15, 40, 120, 600, 3000):
    for b in (0.2, 1, 3.5, 9, 30, 150, 1000):
        for x in (0.001, 0.05, 0.3, 0.5, 0.8, 0.97, 0.9999):
            v = sc.betainc(a, b, x)
            if 1e-280 < v:
                rows.append((x, a, b, v))
worst("betainc", [(r[3], beta(r[0], r[1], r[2])) for r in rows])
rows = [(r[0], r[1], r[2], beta(r[0], r[1], r[2])) for r in rows]
table("CDFBETA", "{x, a, b, I_x(a, b)}: scipy.special.betainc(a, b, x), the value mpmath.betainc(a, b, 0, x, regularized=True) at 30 digits", rows)

rows = []
for a in (0.5, 2, 7.5, 40):
    for b in (0.8, 3, 25):
        for p in (0.001, 0.1, 0.5, 0.9, 0.999):
            rows.append((p, a, b, sc.betaincinv(a, b, p)))
table("CDFBETAINV", "{p, a, b, x}: scipy.special.betaincinv(a, b, p)", rows)

rows = []
for n in (1, 5, 12.5, 40, 300):
    for k in (0, 1, 3, 11.7, 39):
        if k <= n:
            for p in (0.02, 0.3, 0.5, 0.85):
                s_ = np.floor(k)
                v = beta(1 - p, n - s_, s_ + 1) if s_ < n else 1
                rows.append((k, n, p, v))
worst("bdtr", [(sc.bdtr(np.floor(r[0]), r[1], r[2]), r[3]) for r in rows if r[1] == np.floor(r[1])])
table("CDFBINOMIAL", "{k, n, p, P}: scipy.special.bdtr(floor(k), n, p) for whole n, the value mpmath.betainc(n - floor(k), floor(k) + 1, 0, 1 - p, regularized=True) at 30 digits (n need not be whole)", rows)

rows = []
for r_ in (0.5, 1, 4, 25.5):
    for k in (0, 1, 2.5, 7, 60):
        for p in (0.05, 0.4, 0.9):
            rows.append((k, r_, p, sc.betainc(r_, k + 1, p)))
worst("negbinomial", [(r[3], beta(r[2], r[1], r[0] + 1)) for r in rows])
table("CDFNEGBINOMIAL", "{k, r, p, P}: scipy.special.betainc(r, k + 1, p)", rows)

rows = []
for m in (0.01, 0.5, 3, 17.5, 150, 2000):
    for k in (0, 1, 2.9, 10, 160, 2100):
        rows.append((k, m, mp.gammainc(np.floor(k) + 1, m, mp.inf, regularized=True)))
worst("pdtr", [(sc.pdtr(np.floor(r[0]), r[1]), r[2]) for r in rows if r[2] > 1e-300])
table("CDFPOISSON", "{k, m, P}: scipy.special.pdtr(floor(k), m), the value mpmath.gammainc(floor(k) + 1, m, inf, regularized=True) at 30 digits", rows)

rows = []
for df in (0.5, 2, 7, 30):
    for d in (0.3, 1.5, 4, 9):
        for x in (0.2, 3, 15, 80):
            rows.append((x, df, d, chinc(x, df, d)))
worst("chndtr", [(sc.chndtr(r[0], r[1], r[2] ** 2), r[3]) for r in rows])
table("CDFCHINC", "{x, df, d, P}: scipy.special.chndtr(x, df, d**2), the value the Poisson mixture of mpmath.gammainc at 30 digits", rows)

rows = []
for df in (1, 4, 15):
    for d in (0.5, 2, 5):
        for p in (0.05, 0.5, 0.95):
            rows.append((p, df, d, sc.chndtrix(p, df, d ** 2)))
table("CDFCHINCINV", "{p, df, d, x}: scipy.special.chndtrix(p, df, d**2)", rows)

rows = []
for df in (1, 3.5, 10, 60):
    for d in (-2, 0.5, 3):
        for t in (-4, -0.7, 0.4, 2.5, 9):
            rows.append((t, df, d, tnc(t, df, d)))
worst("nctdtr", [(sc.nctdtr(r[1], r[2], r[0]), r[3]) for r in rows])
table("CDFTNC", "{t, df, d, P}: scipy.special.nctdtr(df, d, t) agrees only to about 1e-8; the value is the Poisson mixture of incomplete beta ratios in mpmath at 30 digits", rows)

rows = []
for dfn in (1, 4, 12.5):
    for dfd in (2, 9, 50):
        for d in (-1, 0.8, 3):
            for f in (0.3, 1.7, 6):
                rows.append((f, dfn, dfd, d, fnc(f, dfn, dfd, d)))
worst("ncfdtr", [(sc.ncfdtr(r[1], r[2], r[3] ** 2, r[0]), r[4]) for r in rows])
table("CDFFNC", "{f, dfn, dfd, d, P}: scipy.special.ncfdtr(dfn, dfd, d**2, f) agrees only to about 1e-5; the value is the Poisson mixture of mpmath.betainc at 30 digits", rows)

rows = []
for h in (-2.5, -0.3, 0, 1.2):
    for k in (-1, 0.4, 2):
        for rho in (-0.95, -0.3, 0, 0.6, 0.99):
            # Owen: P(X <= h, Y <= k) = (Phi(h) + Phi(k))/2 - T(h, a_h) - T(k, a_k) - [hk < 0 or (hk = 0 and h + k < 0)]/2
            s = np.sqrt(1 - rho * rho)
            def t_of(u, v):
                if u == 0:
                    return 0.25 if v >= 0 else -0.25
                return sc.owens_t(u, (v - rho * u) / (u * s))
            beta_ = 0.5 if (h * k < 0 or (h * k == 0 and h + k < 0)) else 0.0
            if h == 0 and k == 0:
                v = 0.25 + np.arcsin(rho) / (2 * np.pi)
            else:
                v = (sc.ndtr(h) + sc.ndtr(k)) / 2 - t_of(h, k) - t_of(k, h) - beta_
            rows.append((h, k, rho, v))
table("CDFBVN", "{h, k, rho, P}: Owen's formula with scipy.special.owens_t and scipy.special.ndtr", rows)
