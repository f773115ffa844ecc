// In-place fast Fourier transforms over a power-of-two number of values.
//
// discreteFastFourierTransform(data, nn, sign): nn complex values stored as
// 2*nn interleaved doubles (real, imaginary).  Output k = sum over j of
// x_j * exp(sign * 2*pi*i * j*k / nn), not normalised: sign +1 is the forward
// transform of this library, sign -1 the inverse (which returns nn times the
// data that were transformed).
//
// discreteRealFastFourierTransform(data, n, sign): n real values.  With sign
// exactly 1 the data become the positive-frequency half of their transform
// (same exponent sign), packed: data[0] = bin 0, data[1] = bin n/2 (both
// real), data[2k], data[2k+1] = real and imaginary part of bin k, 1 <= k <
// n/2.  Any other sign takes that packing back to the real sequence times n/2.
//
// The routines follow the classic in-place formulation operation for
// operation (bit reversal, Danielson-Lanczos stages with a trigonometric
// recurrence for the twiddle factors).  A size that is not a power of two
// raises an assertion and leaves the data untouched; a real transform of
// fewer than two values leaves its data as they are (the transform of one
// value is that value).  Nothing is allocated; no state.
#ifndef TELVARO_MATHFOURIERTRANSFORM_H
#define TELVARO_MATHFOURIERTRANSFORM_H

#include <telvaro/Assertion.h>

#include <cmath>
#include <utility>

namespace Telvaro {
namespace Math {

inline bool isPowerOfTwo(unsigned long n) { return n != 0 && (n & (n - 1)) == 0; }

template <class T>
void discreteFastFourierTransform(T* data, unsigned long nn, T sign) {
    if (!isPowerOfTwo(nn)) {
        Assertion(false, "isPowerOfTwo(nn)", __FILE__, __LINE__);
        return;
    }
    const unsigned long n = nn << 1;
    // Bit reversal, on 1-based pair positions i and j.
    unsigned long j = 1;
    for (unsigned long i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j - 1], data[i - 1]);
            std::swap(data[j], data[i]);
        }
        unsigned long m = nn;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Danielson-Lanczos stages.
    unsigned long mmax = 2;
    while (n > mmax) {
        const unsigned long istep = mmax << 1;
        const T theta = (static_cast<T>(6.28318530717959) / static_cast<T>(mmax)) * sign;
        T wtemp = std::sin(theta / 2);
        const T wpr = (wtemp * static_cast<T>(-2)) * wtemp;
        const T wpi = std::sin(theta);
        T wr = 1;
        T wi = 0;
        for (unsigned long m = 1; m < mmax; m += 2) {
            for (unsigned long i = m; i <= n; i += istep) {
                const unsigned long jj = i + mmax;
                // 1-based positions i, i+1, jj, jj+1
                const T tempr = wr * data[jj - 1] - wi * data[jj];
                const T tempi = wr * data[jj] + wi * data[jj - 1];
                data[jj - 1] = data[i - 1] - tempr;
                data[jj] = data[i] - tempi;
                data[i - 1] += tempr;
                data[i] += tempi;
            }
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
        mmax = istep;
    }
}

template <class T>
void discreteRealFastFourierTransform(T* data, unsigned long n, T sign) {
    if (!isPowerOfTwo(n)) {
        Assertion(false, "isPowerOfTwo(n)", __FILE__, __LINE__);
        return;
    }
    if (n < 2) return;
    const T c1 = static_cast<T>(0.5);
    T c2;
    T theta = static_cast<T>(3.141592653589793) / static_cast<T>(n >> 1);
    if (sign == 1) {
        c2 = static_cast<T>(-0.5);
        discreteFastFourierTransform(data, n >> 1, static_cast<T>(1));
    } else {
        c2 = static_cast<T>(0.5);
        theta = -theta;
    }
    T wtemp = std::sin(theta / 2);
    const T wpr = (wtemp * static_cast<T>(-2)) * wtemp;
    const T wpi = std::sin(theta);
    T wr = 1 + wpr;
    T wi = wpi;
    for (unsigned long i = 2; i <= (n >> 2); ++i) {
        const unsigned long i1 = 2 * i - 2, i2 = 2 * i - 1, i3 = n - 2 * i + 2, i4 = n - 2 * i + 3;
        const T h1r = c1 * (data[i1] + data[i3]);
        const T h1i = c1 * (data[i2] - data[i4]);
        const T h2r = -c2 * (data[i2] + data[i4]);
        const T h2i = c2 * (data[i1] - data[i3]);
        data[i1] = h1r + wr * h2r - wi * h2i;
        data[i2] = h1i + wr * h2i + wi * h2r;
        data[i3] = h1r - wr * h2r + wi * h2i;
        data[i4] = -h1i + wr * h2i + wi * h2r;
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
    const T a = data[0];
    const T b = data[1];
    if (sign == 1) {
        data[0] = a + b;
        data[1] = a - b;
    } else {
        data[0] = c1 * (a + b);
        data[1] = c1 * (a - b);
        discreteFastFourierTransform(data, n >> 1, static_cast<T>(-1));
    }
}

} // namespace Math
} // namespace Telvaro

#endif
