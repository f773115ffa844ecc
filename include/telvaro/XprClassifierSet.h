// Classifier sets over the expression language: named classifiers that all
// read one input vector through one evaluator.  A classification assigns
// the input to the set's variable once, then lets every classifier, in
// byte-wise name order, evaluate its own expressions into its own result.
// The set owns its evaluator and classifiers; the classifiers point back at
// the set and the evaluator without owning them.  One thread at a time.
#ifndef TELVARO_XPRCLASSIFIERSET_H
#define TELVARO_XPRCLASSIFIERSET_H

#include <telvaro/Configuration.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MLClassifier.h>
#include <telvaro/ObjectWithStartAndStop.h>
#include <telvaro/VirtualFileSystem.h>

#include <mathxpr/MathXpr.h>

#include <map>
#include <string>

namespace Telvaro {
namespace MachineLearning {

template <class C>
class ClassifierSet : public virtual ObjectWithStartAndStop, public virtual Resettable, public virtual Cloneable {
public:
    ~ClassifierSet() override {}
    bool start() override = 0;
    bool isStarted() const override = 0;
    // Takes the classifier in every case.
    virtual bool addClassifier(const char* in_szName, C* in_pClassifier) = 0;
    virtual bool classify(const Math::DoubleVector& in_vInput) = 0;
};

class XprClassifierSet;

class XprClassifier : public virtual Object,
                      public virtual Resettable,
                      public virtual ObjectWithStartAndStop,
                      public virtual Cloneable {
public:
    ~XprClassifier() override {}
    bool reset() override = 0;
    // Binds to the set's evaluator; a classifier adds its scripts here.
    virtual bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) = 0;
    virtual bool setClassifierSet(LimitedObjPtr<XprClassifierSet> in_pSet) = 0;
    virtual const Classifier::Result& getResult() const = 0;
    // Evaluates the classifier's expressions on the current input.
    virtual bool classify(Classifier::Result& out_result) = 0;
    virtual bool classify() = 0;
    // True for a classifier whose expressions keep their state from call
    // to call and take input of any length: it reads the pieces of audio as
    // they are pushed (classifyPush) instead of the analysis windows.
    virtual bool readsEveryPush() const { return false; }
};

class XprClassifierSet : public virtual ClassifierSet<XprClassifier> {
public:
    // Base of the concrete classifiers: they implement classify(Result&)
    // and clone().
    class ClassifierImpl : public virtual XprClassifier {
    public:
        ClassifierImpl() : m_bStarted(false) {}
        ~ClassifierImpl() override {}
        bool reset() override {
            m_result.reset();
            return true;
        }
        bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override {
            m_pEvaluator = in_pEvaluator;
            return true;
        }
        bool setClassifierSet(LimitedObjPtr<XprClassifierSet> in_pSet) override {
            m_pClassifierSet = in_pSet;
            return true;
        }
        const Classifier::Result& getResult() const override { return getResult_i(); }
        bool classify() override { return classify(m_result); }
        using XprClassifier::classify;
        bool start() override {
            m_bStarted = true;
            return true;
        }
        bool isStarted() const override { return m_bStarted; }
        bool stop() override {
            m_bStarted = false;
            return true;
        }
        virtual const Classifier::Result& getResult_i() const { return m_result; }

    protected:
        bool m_bStarted;
        LimitedObjPtr<Math::Xpr::Evaluator> m_pEvaluator;
        LimitedObjPtr<XprClassifierSet> m_pClassifierSet;
        Classifier::Result m_result;
    };

    XprClassifierSet();
    XprClassifierSet(const XprClassifierSet& in_other);
    XprClassifierSet& operator=(const XprClassifierSet&) = delete;
    ~XprClassifierSet() override;

    bool start() override;
    bool isStarted() const override;
    bool addClassifier(const char* in_szClassifierName, XprClassifier* in_pClassifier) override;
    // Assigns the input, then lets every classifier that does not read
    // every push classify it.
    bool classify(const Math::DoubleVector& in_vInput) override;
    // The same for the classifiers that read every push; leaves the
    // variable alone when there is none.
    bool classifyPush(const Math::DoubleVector& in_vPiece);
    // True while one of the classifiers reads every push.
    bool hasPushReaders() const;
    Cloneable* clone() const override;
    bool stop() override;
    // The reset value into the input variable (when there is one yet), then
    // every classifier's reset.
    bool reset() override;
    // Passes both to the evaluator (its keys, such as the script folders).
    virtual bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem);

    // Creates the evaluator's input variable.  Before the first start a set
    // may be named again; the variable of the same name is then kept.
    bool setVariableName(const char* in_szVariableName);
    const std::string& getVariableName() const { return m_strVariableName; }

    LimitedObjPtr<Math::Xpr::Evaluator> getEvaluator() const { return m_pEvaluator.get(); }
    // The classifier of that name, null when there is none.
    XprClassifier* getClassifier(const char* in_szName) const;
    bool isLinked() const { return m_bLinked; }

    // The classifiers by name, in byte-wise name order.
    typedef std::map<std::string, Handle<XprClassifier, ReferenceCount> > ClassifierMap;
    ClassifierMap::const_iterator classifierBegin() const { return m_mapClassifiers.begin(); }
    ClassifierMap::const_iterator classifierEnd() const { return m_mapClassifiers.end(); }
    ClassifierMap::const_iterator findClassifier(const std::string& in_strName) const {
        return m_mapClassifiers.find(in_strName);
    }

private:
    // Assigns the input and runs the classifiers that read every push (or
    // those that do not).
    bool classifyReaders(const Math::DoubleVector& in_vInput, bool in_bEveryPush);

    std::string m_strVariableName;
    CountedBuiltInPtr<Math::Xpr::Evaluator> m_pEvaluator;
    Handle<Math::Xpr::Variable, ReferenceCount> m_pVariable;
    bool m_bLinked;
    bool m_bStarted;
    Math::DoubleVector m_vResetValue;
    ClassifierMap m_mapClassifiers;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
