// Analysis windows: the weights a frame of samples is multiplied by before
// its spectrum is taken.  Immutable after construction.
#ifndef TELVARO_AUDIOSIGNALWINDOW_H
#define TELVARO_AUDIOSIGNALWINDOW_H

#include <telvaro/DoubleVector.h>
#include <telvaro/Object.h>

namespace Telvaro {
namespace Audio {

class SignalWindow : public virtual Cloneable {
public:
    ~SignalWindow() override {}
    // The weights themselves.
    virtual const Math::DoubleVector& getWindow() = 0;
    // The weight at an index; an index at or beyond the size raises an
    // assertion and gives the neutral weight 1.0.
    virtual double getValue(unsigned long in_uiSampleIndex) = 0;
    // The number of weights.
    virtual double getSize() = 0;
};

// Rectangular (all weights 1.0) until a subclass sets its weights.
class SignalWindowImpl : public virtual SignalWindow {
public:
    explicit SignalWindowImpl(unsigned long in_uiWindowSize);
    ~SignalWindowImpl() override {}
    const Math::DoubleVector& getWindow() override { return m_vWindow; }
    double getValue(unsigned long in_uiSampleIndex) override;
    double getSize() override { return static_cast<double>(m_uiWindowSize); }

protected:
    unsigned long m_uiWindowSize;
    Math::DoubleVector m_vWindow;
};

// The symmetric Hann window: 0.5 * (1 - cos(2*pi*i / (N-1))), first and last
// weights 0.  A window of fewer than two weights is rectangular.
class HannWindow : public virtual SignalWindow, public SignalWindowImpl {
public:
    explicit HannWindow(unsigned long in_uiWindowSize);
    Cloneable* clone() const override;
};

} // namespace Audio
} // namespace Telvaro

#endif
