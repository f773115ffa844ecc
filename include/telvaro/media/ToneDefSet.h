// A tone set: the named tones and the named detection rules of one
// country, with its default tolerances (see ToneDef.h for the tones).
#ifndef TELVARO_MEDIA_TONEDEFSET_H
#define TELVARO_MEDIA_TONEDEFSET_H

#include <telvaro/media/ToneDef.h>

namespace Telvaro {
namespace Media {

class ToneDefSet : public virtual OutputStreamable {
public:
    // Maps each tone's name to a read-only tone, so a tone can be shared by the set and by any
    // rule that lists it; being an unordered_map, begin() and end() walk the tones in no fixed
    // order.
    typedef std::unordered_map<std::string, ConstToneDefPtr> ToneTable;
    typedef ToneTable::const_iterator const_iterator;

    // A named list of tones of the set (the same tone may come twice).
    class DetectionRule : public virtual OutputStreamable {
    public:
        // Runs over the rule's tones in the order addTone received them, duplicates included.
        typedef std::vector<ConstToneDefPtr>::const_iterator const_iterator;
        ~DetectionRule() override {}
        virtual void setDetectionRuleName(const char* in_szName) = 0;
        virtual bool addTone(const ConstToneDefPtr& in_pTone) = 0;
        virtual const char* getDetectionRuleName() const = 0;
        virtual std::size_t size() const = 0;
        virtual const_iterator begin() const = 0;
        virtual const_iterator end() const = 0;
    };
    // Lets a rule that was found be shared across threads, but only read through this pointer.
    typedef CountedObjPtr<const DetectionRule, TSReferenceCount> ConstDetectionRulePtr;

    ~ToneDefSet() override {}
    virtual const char* getName() const = 0;
    virtual bool isImplemented() const = 0;
    // Null when the set has no tone of that name (exact, case-sensitive).
    virtual ConstToneDefPtr findTone(const char* in_szName) const = 0;
    virtual std::size_t size() const = 0;
    virtual const_iterator begin() const = 0;
    virtual const_iterator end() const = 0;
    // The parser gives this duration tolerance to every duration written without one of its own.
    virtual const Tolerance& getDefaultFrequencyTolerance() const = 0;
    virtual const Tolerance& getDefaultDurationTolerance() const = 0;
    virtual void setName(const char* in_szName) = 0;
    virtual void setImplemented(bool in_bImplemented) = 0;
    // Takes ownership in every case; false (the tone deleted, the first one
    // kept) when the name is taken or the pointer null.
    virtual bool addTone(ToneDef* in_pNewTone) = 0;
    // The implementation stores the tolerance as given and always returns true, so callers cannot
    // rely on these setters to reject a tolerance.
    virtual bool setDefaultFrequencyTolerance(const Tolerance& in_tolerance) = 0;
    virtual bool setDefaultDurationTolerance(const Tolerance& in_tolerance) = 0;
    virtual ConstDetectionRulePtr findDetectionRule(const char* in_szName) const = 0;
    // Takes ownership like addTone.
    virtual bool addDetectionRule(DetectionRule* in_pNewRule) = 0;
};

// The mutable pointer serves while a set is built; the const one is how a finished set is handed
// out.
typedef CountedObjPtr<ToneDefSet, TSReferenceCount> ToneDefSetPtr;
typedef CountedObjPtr<const ToneDefSet, TSReferenceCount> ConstToneDefSetPtr;

class ToneDefSetImpl : public virtual ToneDefSet, public ObjectWithLogger<Logger> {
public:
    class DetectionRuleImpl : public DetectionRule {
    public:
        DetectionRuleImpl() {}
        // A null name becomes the empty name, here and in every setName of this file.
        explicit DetectionRuleImpl(const char* in_szName) : m_strName(in_szName ? in_szName : "") {}
        // DetectionRule (name): \n then each tone's name followed by ";"
        std::ostream& write(std::ostream& out) const override;
        void setDetectionRuleName(const char* in_szName) override { m_strName = in_szName ? in_szName : ""; }
        // Never refuses a tone: it appends even a tone already in the list, which is how a rule
        // can name one tone twice.
        bool addTone(const ConstToneDefPtr& in_pTone) override {
            m_vTones.push_back(in_pTone);
            return true;
        }
        const char* getDetectionRuleName() const override { return m_strName.c_str(); }
        std::size_t size() const override { return m_vTones.size(); }
        const_iterator begin() const override { return m_vTones.begin(); }
        const_iterator end() const override { return m_vTones.end(); }

    private:
        std::string m_strName;
        std::vector<ConstToneDefPtr> m_vTones;
    };

    ToneDefSetImpl();
    ~ToneDefSetImpl() override;
    // Writes the set's text form; each tone and rule writes its own part through operator<<.
    std::ostream& write(std::ostream& out) const override;
    const char* getName() const override { return m_strName.c_str(); }
    bool isImplemented() const override { return m_bImplemented; }
    ConstToneDefPtr findTone(const char* in_szName) const override;
    std::size_t size() const override { return m_tones.size(); }
    const_iterator begin() const override { return m_tones.begin(); }
    const_iterator end() const override { return m_tones.end(); }
    const Tolerance& getDefaultFrequencyTolerance() const override { return m_defaultFrequencyTolerance; }
    const Tolerance& getDefaultDurationTolerance() const override { return m_defaultDurationTolerance; }
    void setName(const char* in_szName) override { m_strName = in_szName ? in_szName : ""; }
    void setImplemented(bool in_bImplemented) override { m_bImplemented = in_bImplemented; }
    bool addTone(ToneDef* in_pNewTone) override;
    // No check is made on the tolerance; a tolerance whose lower and upper offsets are reversed is
    // stored as it stands.
    bool setDefaultFrequencyTolerance(const Tolerance& in_tolerance) override {
        m_defaultFrequencyTolerance = in_tolerance;
        return true;
    }
    bool setDefaultDurationTolerance(const Tolerance& in_tolerance) override {
        m_defaultDurationTolerance = in_tolerance;
        return true;
    }
    ConstDetectionRulePtr findDetectionRule(const char* in_szName) const override;
    bool addDetectionRule(DetectionRule* in_pNewRule) override;

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDefSetImpl")

private:
    // Empty until setName is called, so getName() can return "" for a set that was never named.
    std::string m_strName;
    bool m_bImplemented;
    Tolerance m_defaultFrequencyTolerance;
    Tolerance m_defaultDurationTolerance;
    // Keyed by tone name; findTone does an exact, case-sensitive lookup here, and addTone refuses
    // a name already present, keeping the first tone.
    ToneTable m_tones;
    // Rules keyed by their names, separate from m_tones, so a rule and a tone may share one name,
    // as the busy tone and its rule can.
    std::unordered_map<std::string, ConstDetectionRulePtr> m_rules;
};

} // namespace Media
} // namespace Telvaro

#endif
