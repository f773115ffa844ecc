// One-dimensional minimisation: bracketing of a minimum, golden-section
// search, Brent's parabolic method and Brent's method with derivatives
// (after the line searches mnbrak, golden, brent and dbrent of Numerical
// Recipes).  The conjugate-gradient trainer finds its step along a search
// direction with them.
//
//   FunctionObject<double>& f = ...;   // every compute() may be a full pass
//   double ax = 0, bx = 2.5, cx, fa, fb, fc, xmin;
//   minimumBracketing(ax, bx, cx, fa, fb, fc, f);
//   double fmin = brent(ax, bx, cx, f, 0.001, xmin);
//
// The functions keep no state, allocate nothing and throw nothing; the only
// lines they log are the iteration-limit errors of brent and dBrent on
// "voxmantle.math.optimization".  The order of the evaluations is fixed
// (callers count epochs by it).
#ifndef TELVARO_OPTIMIZATION_H
#define TELVARO_OPTIMIZATION_H

#include <telvaro/Logger.h>
#include <telvaro/MathOptimization.h>

#include <cmath>
#include <utility>

namespace Telvaro {
namespace Math {

template <class T>
class FunctionObject {
public:
    virtual ~FunctionObject() {}
    virtual T compute(T x) = 0;
};

namespace OptimizationDetail {
// |a| with the sign of b (positive when b >= 0).
template <class T>
inline T sign(T a, T b) {
    return b >= T(0) ? std::fabs(a) : -std::fabs(a);
}
} // namespace OptimizationDetail

// On entry ax and bx are two distinct abscissas; on return ax, bx, cx
// bracket a minimum (bx between the others, f(bx) below both) and fa, fb,
// fc are f there.  No iteration limit: a function that keeps decreasing
// drives cx outward until a comparison fails.
template <class T>
void minimumBracketing(T& ax, T& bx, T& cx, T& fa, T& fb, T& fc, FunctionObject<T>& f) {
    using OptimizationDetail::sign;
    const T g = T(1.618034);
    const T glimit = T(100.0);
    const T tiny = T(1e-20);
    fa = f.compute(ax);
    fb = f.compute(bx);
    if (fb > fa) {
        std::swap(ax, bx);
        std::swap(fa, fb);
    }
    cx = bx + g * (bx - ax);
    fc = f.compute(cx);
    while (fb > fc) {
        const T r = (bx - ax) * (fb - fc);
        const T q = (bx - cx) * (fb - fa);
        const T m = std::fabs(q - r) > tiny ? std::fabs(q - r) : tiny;
        T u = bx - ((bx - cx) * q - (bx - ax) * r) / (T(2.0) * sign(m, q - r));
        const T ulim = bx + glimit * (cx - bx);
        T fu;
        if ((bx - u) * (u - cx) > T(0)) {
            fu = f.compute(u);
            if (fu < fc) {
                ax = bx;
                bx = u;
                fa = fb;
                fb = fu;
                return;
            } else if (fu > fb) {
                cx = u;
                fc = fu;
                return;
            }
            u = cx + g * (cx - bx);
            fu = f.compute(u);
        } else if ((cx - u) * (u - ulim) > T(0)) {
            fu = f.compute(u);
            if (fu < fc) {
                bx = cx;
                cx = u;
                u = cx + g * (cx - bx);
                fb = fc;
                fc = fu;
                fu = f.compute(u);
            }
        } else if ((u - ulim) * (ulim - cx) >= T(0)) {
            u = ulim;
            fu = f.compute(u);
        } else {
            u = cx + g * (cx - bx);
            fu = f.compute(u);
        }
        ax = bx;
        bx = cx;
        cx = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
}

// Golden-section search on the bracketing triple; the minimum found, its
// abscissa in xmin.  tol is relative; 1e-10 is added as an absolute
// tolerance (as brent does), so that a minimum at 0 ends the search instead
// of shrinking the bracket into the denormal numbers, one evaluation (an
// epoch of the trainer) per step.
template <class T>
T goldenSearch(T ax, T bx, T cx, FunctionObject<T>& f, T tol, T& xmin) {
    const T R = T(0.61803399);
    const T S = T(1.0) - R;
    T x0 = ax, x1, x2, x3 = cx;
    if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
        x1 = bx;
        x2 = bx + S * (cx - bx);
    } else {
        x2 = bx;
        x1 = bx - S * (bx - ax);
    }
    T f1 = f.compute(x1);
    T f2 = f.compute(x2);
    const T zeps = T(1e-10);
    while (std::fabs(x3 - x0) > tol * (std::fabs(x1) + std::fabs(x2)) + zeps) {
        if (f2 < f1) {
            x0 = x1;
            x1 = x2;
            x2 = R * x1 + S * x3;
            f1 = f2;
            f2 = f.compute(x2);
        } else {
            x3 = x2;
            x2 = x1;
            x1 = R * x2 + S * x0;
            f2 = f1;
            f1 = f.compute(x1);
        }
    }
    if (f1 < f2) {
        xmin = x1;
        return f1;
    }
    xmin = x2;
    return f2;
}

// Brent's method on the bracketing triple (at most 100 iterations; then
// ERROR "Too many iterations in brent" and the best point found).
template <class T>
T brent(T ax, T bx, T cx, FunctionObject<T>& f, T tol, T& xmin) {
    using OptimizationDetail::sign;
    const int itmax = 100;
    const T cgold = T(0.381966);
    const T zeps = T(1e-10);
    T d = T(0), e = T(0);
    T a = ax < cx ? ax : cx;
    T b = ax > cx ? ax : cx;
    T x = bx, w = bx, v = bx;
    T fx = f.compute(x);
    T fw = fx, fv = fx;
    for (int iter = 1; iter <= itmax; ++iter) {
        const T xm = T(0.5) * (a + b);
        const T tol1 = tol * std::fabs(x) + zeps;
        const T tol2 = T(2.0) * tol1;
        if (std::fabs(x - xm) <= (tol2 - T(0.5) * (b - a))) {
            xmin = x;
            return fx;
        }
        bool bGolden = true;
        if (std::fabs(e) > tol1) {
            T r = (x - w) * (fx - fv);
            T q = (x - v) * (fx - fw);
            T p = (x - v) * q - (x - w) * r;
            q = T(2.0) * (q - r);
            if (q > T(0)) p = -p;
            q = std::fabs(q);
            const T etemp = e;
            e = d;
            if (!(std::fabs(p) >= std::fabs(T(0.5) * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
                bGolden = false;
                d = p / q;
                const T u = x + d;
                if (u - a < tol2 || b - u < tol2) d = sign(tol1, xm - x);
            }
        }
        if (bGolden) {
            e = (x >= xm) ? a - x : b - x;
            d = cgold * e;
        }
        const T u = std::fabs(d) >= tol1 ? x + d : x + sign(tol1, d);
        const T fu = f.compute(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    TELVARO_LOG_ERROR(getOptimizationLogger(), "Too many iterations in brent");
    xmin = x;
    return fx;
}

// Brent's method using the derivative df as well (at most 100 iterations;
// then ERROR "Too many iterations in routine dbrent", 0 returned and xmin
// left as it was).
template <class T>
T dBrent(T ax, T bx, T cx, FunctionObject<T>& f, FunctionObject<T>& df, T tol, T& xmin) {
    using OptimizationDetail::sign;
    const int itmax = 100;
    const T zeps = T(1e-10);
    T d = T(0), e = T(0);
    T a = ax < cx ? ax : cx;
    T b = ax > cx ? ax : cx;
    T x = bx, w = bx, v = bx;
    T fx = f.compute(x);
    T fw = fx, fv = fx;
    T dx = df.compute(x);
    T dw = dx, dv = dx;
    for (int iter = 1; iter <= itmax; ++iter) {
        const T xm = T(0.5) * (a + b);
        const T tol1 = tol * std::fabs(x) + zeps;
        const T tol2 = T(2.0) * tol1;
        if (std::fabs(x - xm) <= (tol2 - T(0.5) * (b - a))) {
            xmin = x;
            return fx;
        }
        bool bBisect = true;
        if (std::fabs(e) > tol1) {
            T d1 = T(2.0) * (b - a);
            T d2 = d1;
            if (dw != dx) d1 = (w - x) * dx / (dx - dw);
            if (dv != dx) d2 = (v - x) * dx / (dx - dv);
            const T u1 = x + d1;
            const T u2 = x + d2;
            const bool ok1 = (a - u1) * (u1 - b) > T(0) && dx * d1 <= T(0);
            const bool ok2 = (a - u2) * (u2 - b) > T(0) && dx * d2 <= T(0);
            const T olde = e;
            e = d;
            if (ok1 || ok2) {
                if (ok1 && ok2)
                    d = std::fabs(d1) < std::fabs(d2) ? d1 : d2;
                else if (ok1)
                    d = d1;
                else
                    d = d2;
                if (std::fabs(d) <= std::fabs(T(0.5) * olde)) {
                    bBisect = false;
                    const T u = x + d;
                    if (u - a < tol2 || b - u < tol2) d = sign(tol1, xm - x);
                }
            }
        }
        if (bBisect) {
            e = dx >= T(0) ? a - x : b - x;
            d = T(0.5) * e;
        }
        T u, fu;
        if (std::fabs(d) >= tol1) {
            u = x + d;
            fu = f.compute(u);
        } else {
            u = x + sign(tol1, d);
            fu = f.compute(u);
            if (fu > fx) {
                xmin = x;
                return fx;
            }
        }
        const T du = df.compute(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            dv = dw;
            w = x;
            fw = fx;
            dw = dx;
            x = u;
            fx = fu;
            dx = du;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                dv = dw;
                w = u;
                fw = fu;
                dw = du;
            } else if (fu < fv || v == x || v == w) {
                v = u;
                fv = fu;
                dv = du;
            }
        }
    }
    TELVARO_LOG_ERROR(getOptimizationLogger(), "Too many iterations in routine dbrent");
    return T(0);
}

} // namespace Math
} // namespace Telvaro

#endif
