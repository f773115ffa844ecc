// The tone model: the call-progress tones of one country as tone sets of
// named tones, each tone one or more sequences of timed events (silence,
// one, two or three frequencies at once, a frequency-modulated tone), every
// frequency and duration a value with a tolerance.  The tone-definition
// parser fills tones; the XML loader builds sets.  A loaded set is never
// changed and is shared read-only through thread-safe counted pointers.
//
// Every object writes its text form through operator<< (see write()); the
// written form of an event is also the name its sequence element gets in
// the detection of that tone.
#ifndef TELVARO_MEDIA_TONEDEF_H
#define TELVARO_MEDIA_TONEDEF_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {
namespace Media {

// Offsets from a value to its minimum and maximum (lower is negative for a
// range below the value), absolute or in percent of the value.
struct Tolerance {
    Tolerance() : lower(0.0), upper(0.0), percent(false) {}
    Tolerance(double in_dLower, double in_dUpper, bool in_bPercent)
        : lower(in_dLower), upper(in_dUpper), percent(in_bPercent) {}
    bool operator==(const Tolerance& in_other) const {
        return lower == in_other.lower && upper == in_other.upper && percent == in_other.percent;
    }
    double lower;
    double upper;
    bool percent;
};

class ValueWithTolerance {
public:
    ValueWithTolerance() : m_dValue(0.0) {}
    explicit ValueWithTolerance(double in_dValue, const Tolerance& in_tolerance = Tolerance())
        : m_dValue(in_dValue), m_tolerance(in_tolerance) {}
    virtual ~ValueWithTolerance() {}

    double getValue() const { return m_dValue; }
    const Tolerance& getTolerance() const { return m_tolerance; }
    void setValue(double in_dValue) { m_dValue = in_dValue; }
    void setTolerance(const Tolerance& in_tolerance) { m_tolerance = in_tolerance; }

    double getMinValue() const;
    double getMaxValue() const;
    double getMeanValue() const { return (getMinValue() + getMaxValue()) / 2.0; }
    double getDeviationValue() const { return (getMaxValue() - getMinValue()) / 2.0; }

    TELVARO_CLASS_MEM_ALLOCATOR("ValueWithTolerance")

private:
    double m_dValue;
    Tolerance m_tolerance;
};

// value{min=...,max=...}
std::ostream& operator<<(std::ostream& out, const ValueWithTolerance& in_value);

class ToneDefEvent : public virtual OutputStreamable, public ObjectWithLogger<CachedLLLogger> {
public:
    enum ToneType {
        eOffTone = 1,
        eSingleFrequencyTone = 2,
        eDualFrequencyTone = 3,
        eTripleFrequencyTone = 4,
        eFrequencyModulatedTone = 5
    };
    // A duration of this value means "continuous".
    static const double cCONTINUOUS;
    // No frequency's maximum may exceed what a telephone line carries.
    static const double cMAX_FREQUENCY_IN_HZ;

    ToneDefEvent();
    ~ToneDefEvent() override;

    // The duration part: "/continuous" or "/" and the duration.
    std::ostream& write(std::ostream& out) const override;
    virtual ToneType getType() const = 0;
    // Gives every frequency of the event this tolerance; false when the
    // model refuses one.
    virtual bool setFrequencyTolerance(const Tolerance& in_tolerance) = 0;

    const ValueWithTolerance& getDuration() const { return m_duration; }
    // False (and nothing changed) for a negative minimum or a minimum above the maximum.
    bool setDuration(const ValueWithTolerance& in_Duration);

protected:
    // The checks of a frequency (minimum >= 0, minimum <= maximum, maximum
    // <= 4000 Hz); in_bCarrier picks the carrier's assertion texts.
    bool checkFrequency(const ValueWithTolerance& in_Frequency, bool in_bCarrier) const;

private:
    ValueWithTolerance m_duration;
};

typedef CountedObjPtr<ToneDefEvent, TSReferenceCount> ToneDefEventPtr;

class OffToneEvent : public ToneDefEvent {
public:
    std::ostream& write(std::ostream& out) const override;
    ToneType getType() const override { return eOffTone; }
    bool setFrequencyTolerance(const Tolerance&) override { return true; }
};

class SingleFrequencyToneEvent : public ToneDefEvent {
public:
    std::ostream& write(std::ostream& out) const override;
    ToneType getType() const override { return eSingleFrequencyTone; }
    bool setFrequencyTolerance(const Tolerance& in_tolerance) override;
    const ValueWithTolerance& getFrequency() const { return m_frequency; }
    bool setFrequency(const ValueWithTolerance& in_Frequency);

private:
    ValueWithTolerance m_frequency;
};

class MultipleFrequencyToneEvent : public ToneDefEvent {
public:
    typedef std::vector<ValueWithTolerance>::const_iterator const_iterator;
    bool setFrequencyTolerance(const Tolerance& in_tolerance) override;
    virtual bool addFrequency(const ValueWithTolerance& in_Frequency);
    std::size_t size() const { return m_vFrequencies.size(); }
    const_iterator begin() const { return m_vFrequencies.begin(); }
    const_iterator end() const { return m_vFrequencies.end(); }

protected:
    // The frequencies joined by "+".
    void writeFrequencies(std::ostream& out) const;
    std::vector<ValueWithTolerance> m_vFrequencies;
};

class DualFrequencyToneEvent : public MultipleFrequencyToneEvent {
public:
    std::ostream& write(std::ostream& out) const override;
    ToneType getType() const override { return eDualFrequencyTone; }
    bool addFrequency(const ValueWithTolerance& in_Frequency) override;
};

class TripleFrequencyToneEvent : public MultipleFrequencyToneEvent {
public:
    std::ostream& write(std::ostream& out) const override;
    ToneType getType() const override { return eTripleFrequencyTone; }
    bool addFrequency(const ValueWithTolerance& in_Frequency) override;
};

// The list holds the modulating frequencies; the carrier stands apart.
class FrequencyModulatedToneEvent : public MultipleFrequencyToneEvent {
public:
    std::ostream& write(std::ostream& out) const override;
    ToneType getType() const override { return eFrequencyModulatedTone; }
    bool setFrequencyTolerance(const Tolerance& in_tolerance) override;
    const ValueWithTolerance& getCarrierFrequency() const { return m_carrier; }
    bool setCarrierFrequency(const ValueWithTolerance& in_Frequency);

private:
    ValueWithTolerance m_carrier;
};

class ToneDefSequence : public virtual OutputStreamable {
public:
    typedef std::vector<ToneDefEventPtr>::const_iterator const_iterator;
    typedef std::vector<ToneDefEventPtr>::iterator iterator;
    ~ToneDefSequence() override {}
    virtual unsigned long getNumRepetition() const = 0;
    virtual std::size_t size() const = 0;
    virtual const_iterator begin() const = 0;
    virtual const_iterator end() const = 0;
    virtual void setNumRepetition(unsigned long in_ulCount) = 0;
    // Takes ownership.
    virtual bool addEvent(ToneDefEvent* in_pEvent) = 0;
    virtual bool addEvent(const ToneDefEventPtr& in_pEvent) = 0;
    virtual iterator begin() = 0;
    virtual iterator end() = 0;
};

typedef CountedObjPtr<ToneDefSequence, TSReferenceCount> ToneDefSequencePtr;

class ToneDefSequenceImpl : public virtual ToneDefSequence, public ObjectWithLogger<Logger> {
public:
    ToneDefSequenceImpl();
    ~ToneDefSequenceImpl() override;
    // count*(event,event,...)
    std::ostream& write(std::ostream& out) const override;
    unsigned long getNumRepetition() const override { return m_ulNumRepetition; }
    std::size_t size() const override { return m_vEvents.size(); }
    const_iterator begin() const override { return m_vEvents.begin(); }
    const_iterator end() const override { return m_vEvents.end(); }
    void setNumRepetition(unsigned long in_ulCount) override { m_ulNumRepetition = in_ulCount; }
    bool addEvent(ToneDefEvent* in_pEvent) override;
    bool addEvent(const ToneDefEventPtr& in_pEvent) override;
    iterator begin() override { return m_vEvents.begin(); }
    iterator end() override { return m_vEvents.end(); }

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDefSequenceImpl")

private:
    std::vector<ToneDefEventPtr> m_vEvents;
    unsigned long m_ulNumRepetition;
};

class ToneDef : public virtual OutputStreamable {
public:
    typedef std::vector<ToneDefSequencePtr>::const_iterator const_iterator;
    typedef std::vector<ToneDefSequencePtr>::iterator iterator;
    ~ToneDef() override {}
    virtual const char* getName() const = 0;
    virtual std::size_t size() const = 0;
    virtual const_iterator begin() const = 0;
    virtual const_iterator end() const = 0;
    virtual bool isPeriodic() const = 0;
    virtual void setName(const char* in_szName) = 0;
    virtual bool addSequence(ToneDefSequence* in_pSequence) = 0;
    virtual bool addSequence(const ToneDefSequencePtr& in_pSequence) = 0;
    virtual void clear() = 0;
    virtual iterator begin() = 0;
    virtual iterator end() = 0;
    virtual void setPeriodic(bool in_bPeriodic) = 0;
};

typedef CountedObjPtr<const ToneDef, TSReferenceCount> ConstToneDefPtr;

class ToneDefImpl : public virtual ToneDef, public ObjectWithLogger<Logger> {
public:
    ToneDefImpl();
    ~ToneDefImpl() override;
    // Tone (name)=sequence,sequence --> Periodic=true|false
    std::ostream& write(std::ostream& out) const override;
    const char* getName() const override { return m_strName.c_str(); }
    std::size_t size() const override { return m_vSequences.size(); }
    const_iterator begin() const override { return m_vSequences.begin(); }
    const_iterator end() const override { return m_vSequences.end(); }
    bool isPeriodic() const override { return m_bPeriodic; }
    void setName(const char* in_szName) override { m_strName = in_szName ? in_szName : ""; }
    bool addSequence(ToneDefSequence* in_pSequence) override;
    bool addSequence(const ToneDefSequencePtr& in_pSequence) override;
    void clear() override { m_vSequences.clear(); }
    iterator begin() override { return m_vSequences.begin(); }
    iterator end() override { return m_vSequences.end(); }
    void setPeriodic(bool in_bPeriodic) override { m_bPeriodic = in_bPeriodic; }

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDefImpl")

private:
    std::string m_strName;
    bool m_bPeriodic;
    std::vector<ToneDefSequencePtr> m_vSequences;
};

} // namespace Media
} // namespace Telvaro

#endif
