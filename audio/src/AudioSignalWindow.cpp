// Analysis windows.
#include <telvaro/AudioSignalWindow.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.signal")

namespace Telvaro {
namespace Audio {

// The base class holds one weight per sample, all 1.0, so a window that sets no weights of its own
// stays rectangular.
SignalWindowImpl::SignalWindowImpl(unsigned long in_uiWindowSize)
    : m_uiWindowSize(in_uiWindowSize), m_vWindow(in_uiWindowSize, 1.0) {}

double SignalWindowImpl::getValue(unsigned long in_uiSampleIndex) {
    // An index past the window is reported through Assertion and then answered with the neutral
    // weight 1.0, so the vector is never read out of range.
    if (!(in_uiSampleIndex < m_uiWindowSize)) {
        Assertion(false, "in_uiSampleIndex < m_uiWindowSize", __FILE__, __LINE__);
        return 1.0;
    }
    return m_vWindow[in_uiSampleIndex];
}

HannWindow::HannWindow(unsigned long in_uiWindowSize) : SignalWindowImpl(in_uiWindowSize) {
    // Fewer than two weights: the formula divides by zero; stay rectangular.
    if (in_uiWindowSize < 2) return;
    const double dTwoPi = 6.283185307179586;
    // Dividing by N-1 makes the two end weights 0 and the middle one 1. For example, with N = 5, i
    // = 2 gives 0.5 * (1 - cos(pi)) = 1.
    const double dLast = static_cast<double>(in_uiWindowSize - 1);
    for (unsigned long i = 0; i < in_uiWindowSize; ++i)
        m_vWindow[i] = 0.5 * (1.0 - std::cos(dTwoPi * static_cast<double>(i) / dLast));
}

Cloneable* HannWindow::clone() const { return new HannWindow(*this); }

} // namespace Audio
} // namespace Telvaro
