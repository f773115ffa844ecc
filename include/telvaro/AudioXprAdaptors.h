// Signal features as functions of the expression language: a feature is
// wrapped in an adaptor (FunctionAdaptor of libvoxmantle-mathxpr), and the
// adaptor in UserFunctionImpl, which a library registers by name.
//
//  - SignalFeatureFunctionAdaptorImpl: a feature that is its own adaptor
//    (spectrum, flatness): one argument, no parameter, no memory.
//  - SignalFeatureToFunctionAdaptorImpl<F>: owns an F (cloned when the
//    adaptor is copied); no parameter, no memory.
//  - SignalFeatureWithParamAdaptorImpl<F>: the same for a feature configured
//    from parameters; the concrete adaptor declares their names, which
//    begin with paramPrefixName() ("spectralrange.", ...).
#ifndef TELVARO_AUDIOXPRADAPTORS_H
#define TELVARO_AUDIOXPRADAPTORS_H

#include <mathxpr/MathXprUserFunction.h>

#include <telvaro/AudioFeature.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/StringUtil.h>

#include <string>

namespace Telvaro {
namespace Math {
namespace Xpr {

class SignalFeatureFunctionAdaptorImpl : public SingleVariableFunctionImpl, public virtual SignalFeature {
public:
    SignalFeatureFunctionAdaptorImpl(const char* in_szFunctionName, const char* in_szArgumentName)
        : SingleVariableFunctionImpl(in_szFunctionName, in_szArgumentName) {}
    ~SignalFeatureFunctionAdaptorImpl() override {}
    bool reset() override { return true; }
    bool calculate(const ArgumentValueMap& in_mapArguments, LimitedObjPtr<DoubleVector> out_pResult) override {
        ArgumentValueMap::const_iterator it = in_mapArguments.find(getArgumentName());
        if (it == in_mapArguments.end() || it->second.isNull() || out_pResult.isNull()) return false;
        return compute(*it->second, *out_pResult);
    }
    void getParameterNames(std::vector<std::string>&) override {}
    bool configure(const ROConfiguration&, const TSHandle<VirtualFileSystem>&) override { return true; }
};

template <class F>
class SignalFeatureToFunctionAdaptorBaseImpl : public virtual FunctionAdaptor, public SingleVariableFunctionImpl {
public:
    explicit SignalFeatureToFunctionAdaptorBaseImpl(const char* in_szFunctionName)
        : SingleVariableFunctionImpl(in_szFunctionName, "x"), m_pFeature(new F) {}
    bool calculate(const ArgumentValueMap& in_mapArguments, LimitedObjPtr<DoubleVector> out_pResult) override {
        ArgumentValueMap::const_iterator it = in_mapArguments.find(getArgumentName());
        if (it == in_mapArguments.end() || it->second.isNull() || out_pResult.isNull() || m_pFeature.isNull())
            return false;
        return m_pFeature->compute(*it->second, *out_pResult);
    }
    // The feature type's name in lower case followed by "."; built once
    // (thread-safe static initialisation).
    static const std::string& paramPrefixName() {
        static const std::string s_strPrefix = [] {
            std::string strName = Audio::AudioFeature::getFeatureTypeString(F::s_eFeatureType);
            strToLower(strName);
            return strName + ".";
        }();
        return s_strPrefix;
    }
    F* getFeature() const { return m_pFeature.get(); }

protected:
    CloneableObjPtr<F> m_pFeature;
};

template <class F>
class SignalFeatureToFunctionAdaptorImpl : public virtual FunctionAdaptor,
                                           public SignalFeatureToFunctionAdaptorBaseImpl<F>,
                                           public NoParamFunctionImpl,
                                           public NoMemoryFunctionImpl {
public:
    explicit SignalFeatureToFunctionAdaptorImpl(const char* in_szFunctionName)
        : SignalFeatureToFunctionAdaptorBaseImpl<F>(in_szFunctionName) {}
};

template <class F>
class SignalFeatureWithParamAdaptorImpl : public virtual FunctionAdaptor,
                                          public SignalFeatureToFunctionAdaptorBaseImpl<F>,
                                          public NoMemoryFunctionImpl {
public:
    explicit SignalFeatureWithParamAdaptorImpl(const char* in_szFunctionName)
        : SignalFeatureToFunctionAdaptorBaseImpl<F>(in_szFunctionName) {}
    // The feature reads its parameters; the file system is not passed on.
    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>&) override {
        return !this->m_pFeature.isNull() && this->m_pFeature->configure(in_config);
    }
};

} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
