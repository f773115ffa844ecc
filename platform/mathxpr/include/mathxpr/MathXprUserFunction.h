// User functions: how a library offers its own functions to the scripts.
//
// A library writes an adaptor (a FunctionAdaptor: name, argument and
// parameter names, configure, calculate, reset), wraps it in
// UserFunctionImpl<Adaptor> and registers an allocator at load:
//
//   static bool s_bRegistered = Telvaro::Math::Xpr::Registry::getInstance().registerFunction(
//       "myFunction", new Registry::ExpressionAllocatorT<UserFunctionImpl<MyAdaptor> >);
//
// A call in a script then gets its own node; its arguments are variables
// (the linker wraps a computed argument into one), its parameters are the
// call's template arguments under the declared parameter names.
#ifndef TELVARO_MATHXPR_MATHXPRUSERFUNCTION_H
#define TELVARO_MATHXPR_MATHXPRUSERFUNCTION_H

#include <mathxpr/MathXpr.h>

#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/ParameterTrie.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Math {
namespace Xpr {

typedef std::map<std::string, LimitedObjPtr<DoubleVector> > ArgumentValueMap;

// Reads a number parameter however the script wrote it: a whole number
// (INT or LONG), another number (FLOAT, which holds float precision only)
// or a text holding a number in decimal notation ("0.123456789012",
// read at double precision).  False when the parameter is absent or is no
// number.  User functions read numbers through this, never through the
// typed getters, so that "<8000>" and "<8000.5>" both work.
inline bool getNumberParameter(const ROConfiguration& in_config, const char* in_szName, double& out_dValue) {
    ParameterValue value;
    in_config.getParameter(in_szName, value);
    switch (value.getType()) {
    case ParameterValue::INT_TYPE: out_dValue = static_cast<int>(value); return true;
    case ParameterValue::LONG_TYPE: out_dValue = static_cast<double>(static_cast<long>(value)); return true;
    case ParameterValue::FLOAT_TYPE: out_dValue = static_cast<float>(value); return true;
    case ParameterValue::STRING_TYPE: {
        std::string strText;
        if (!in_config.getStringParameter(in_szName, strText) || strText.empty()) return false;
        char* pEnd = nullptr;
        const double d = std::strtod(strText.c_str(), &pEnd);
        if (pEnd != strText.c_str() + strText.size() || !std::isfinite(d)) return false;
        out_dValue = d;
        return true;
    }
    default: return false;
    }
}

class FunctionAdaptor : public virtual Resettable {
public:
    ~FunctionAdaptor() override {}
    bool reset() override = 0;
    virtual const char* getFunctionName() const = 0;
    // Fills *out_pResult from the argument values; true on success.
    virtual bool calculate(const ArgumentValueMap& in_mapArguments, LimitedObjPtr<DoubleVector> out_pResult) = 0;
    virtual void getArgumentNames(std::vector<std::string>& io_vNames) = 0;
    virtual void getParameterNames(std::vector<std::string>& io_vNames) = 0;
    virtual bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) = 0;
};

// One argument; the function and argument names are fixed at construction.
class SingleVariableFunctionImpl : public virtual FunctionAdaptor {
public:
    SingleVariableFunctionImpl(const char* in_szFunctionName, const char* in_szArgumentName)
        : m_strFunctionName(in_szFunctionName), m_strArgumentName(in_szArgumentName) {}
    SingleVariableFunctionImpl(const SingleVariableFunctionImpl&) = default;
    SingleVariableFunctionImpl& operator=(const SingleVariableFunctionImpl& in_other) {
        m_strFunctionName = in_other.m_strFunctionName;
        m_strArgumentName = in_other.m_strArgumentName;
        return *this;
    }
    const char* getFunctionName() const override { return m_strFunctionName.c_str(); }
    void getArgumentNames(std::vector<std::string>& io_vNames) override { io_vNames.push_back(m_strArgumentName); }
    const std::string& getArgumentName() const { return m_strArgumentName; }

private:
    std::string m_strFunctionName;
    std::string m_strArgumentName;
};

class NoParamFunctionImpl : public virtual FunctionAdaptor {
public:
    void getParameterNames(std::vector<std::string>&) override {}
    bool configure(const ROConfiguration&, const TSHandle<VirtualFileSystem>&) override { return true; }
};

class NoMemoryFunctionImpl : public virtual FunctionAdaptor {
public:
    bool reset() override { return true; }
};

// The node around one adaptor T (default-constructible, copy-assignable).
template <class T>
class UserFunctionImpl : public FunctionBaseImpl {
public:
    // in_bCopy: made by copy_i, which fills the declarations itself.
    explicit UserFunctionImpl(bool in_bCopy) : FunctionBaseImpl("unamed") {
        if (in_bCopy) return;
        setName(m_function.getFunctionName());
        m_function.getArgumentNames(m_vArgNames);
        for (const std::string& strName : m_vArgNames) addArgument(strName.c_str());
        std::vector<std::string> vParams;
        m_function.getParameterNames(vParams);
        for (const std::string& strName : vParams) addParameter(strName.c_str());
    }
    ~UserFunctionImpl() override {}

    std::ostream& write(std::ostream& out) const override { return FunctionBaseImpl::write(out); }

    using FunctionBaseImpl::configure_i;
    bool configure_i(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) override {
        return m_function.configure(in_config, in_hFileSystem);
    }

    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override {
        if (m_vArgVariables.empty()) {
            for (unsigned long i = 0; i < getArgumentCount(); ++i) {
                ExpressionImplHandle hChild = getChildAt(getArgumentChildIndex(i));
                m_vArgVariables.push_back(Handle<VariableImpl, ReferenceCount>(hChild, DynamicCast));
            }
        }
        if (m_mapArgValues.empty()) {
            for (unsigned long i = 0; i < m_vArgVariables.size() && i < m_vArgNames.size(); ++i)
                m_mapArgValues[m_vArgNames[i]] = LimitedObjPtr<DoubleVector>();
        }
        // Every argument must be a variable with a value and a name.
        if (m_vArgVariables.size() > m_vArgNames.size()) {
            reportEvaluationFailure("more arguments than argument names");
            return false;
        }
        for (unsigned long i = 0; i < m_vArgVariables.size(); ++i) {
            if (m_vArgVariables[i].isNull()) {
                reportEvaluationFailure("argument " + m_vArgNames[i] + " is not a variable");
                return false;
            }
            LimitedObjPtr<DoubleVector>& pValue = m_mapArgValues[m_vArgNames[i]];
            if (!m_vArgVariables[i]->evaluate(pValue) || pValue.isNull()) {
                reportEvaluationFailure("argument " + m_vArgNames[i] + " has no value");
                return false;
            }
        }
        m_vResult.clear();
        if (!m_function.calculate(m_mapArgValues, LimitedObjPtr<DoubleVector>(&m_vResult))) return false;
        if (out_pResult.get() != &m_vResult) out_pResult = &m_vResult;
        return true;
    }

    bool reset_i() override { return m_function.reset(); }

    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override {
        Handle<UserFunctionImpl, ReferenceCount> hCopy(new UserFunctionImpl(true));
        hCopy->fill(*this, io_copier);
        hCopy->setName(getName());
        hCopy->m_vArgNames = m_vArgNames;
        hCopy->m_function = m_function;
        return ExpressionImplHandle(hCopy, DynamicCast);
    }

    bool isDependantOf_i(const ExpressionImplHandle&) const override { return false; }

    T& getAdaptor() { return m_function; }
    const T& getAdaptor() const { return m_function; }
    const DoubleVector& getResult() const { return m_vResult; }

    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("UserFunctionImpl")

private:
    T m_function;
    std::vector<std::string> m_vArgNames;
    std::vector<Handle<VariableImpl, ReferenceCount> > m_vArgVariables;
    ArgumentValueMap m_mapArgValues;
    DoubleVector m_vResult;
};

} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
