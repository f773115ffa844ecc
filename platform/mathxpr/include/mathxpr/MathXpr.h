// The expression language (libvoxmantle-mathxpr): scripts of named functions
// over vectors of doubles, evaluated frame by frame.
//
// The script grammar is written down in platform/mathxpr/GRAMMAR.md.  In
// short: a script is a list of definitions
//
//     name<tparam, ...>(arg, ...) = expression;
//
// (the template-parameter list is optional), '#' starts a comment that runs
// to the end of the line, an expression is built from numbers, vectors in
// braces, the definition's arguments and template parameters, the
// evaluator's variables (such as "audio"), the operators + - * / and unary
// minus, indexing "v[i]", and calls "f<targs>(args)" of definitions of the
// same script, of definitions of another script ("dtmf.all_dtmfs(audio)"),
// of functions registered in the Registry and of the built-in functions.
//
// Every value is a DoubleVector; a number is a vector of one value.
//
// Main objects:
//  - Registry: the process-wide table of user functions (name -> allocator).
//  - Evaluator: holds scripts and variables; link() turns every definition
//    without template parameters into a Function fetched by getFunction(
//    "script.function").
//  - Expression / Function / Variable: the node interfaces;
//    ExpressionBaseImpl, FunctionBaseImpl and VariableImpl their bases.
//  - UserFunctionImpl (MathXprUserFunction.h): the node template through
//    which a library offers its own functions.
//
// Threads: the registry is locked; an evaluator and its nodes are used by
// one thread at a time.
#ifndef TELVARO_MATHXPR_MATHXPR_H
#define TELVARO_MATHXPR_MATHXPR_H

#include <telvaro/Configuration.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/VirtualFileSystem.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Math {
namespace Xpr {

class ExpressionBaseImpl;
class ExpressionImplCopier;
namespace Detail {
struct ResultBudget;
}
class Variable;
class Function;

typedef Handle<ExpressionBaseImpl, ReferenceCount> ExpressionImplHandle;

// A node that yields a vector.
class Expression : public virtual OutputStreamable {
public:
    ~Expression() override {}
    // Text form of the node (script-like).
    std::ostream& write(std::ostream& out) const override = 0;
    // Configures the node and everything below it; the file system may be
    // empty (the disk is then used where a file is needed).
    virtual bool configure(const TSHandle<VirtualFileSystem>& in_hFileSystem) = 0;
    // On true, out_pResult designates the node's value, valid until the
    // node's next evaluation; on false out_pResult is left unchanged.
    virtual bool evaluate(LimitedObjPtr<DoubleVector>& out_pResult) = 0;
    // The same, the value copied into out_vResult (replacing its content).
    virtual bool evaluate(DoubleVector& out_vResult) = 0;
    // Logs the node's text form at DEBUG, preceded by in_szPrefix.
    virtual void dump(const char* in_szPrefix) const = 0;
    // Forgets the state kept between evaluations (in the whole subtree).
    virtual bool reset() = 0;
};

// A named value that the caller sets.
class Variable : public virtual Expression {
public:
    ~Variable() override {}
    virtual const char* getVariableName() const = 0;
    // Copies in_vValue into the variable.
    virtual bool assign(const DoubleVector& in_vValue) = 0;
    // Lets the variable designate in_pValue (not copied, not owned) until
    // the next assign or bind; a null pointer leaves it without a value.
    virtual bool bind(const LimitedObjPtr<DoubleVector>& in_pValue) = 0;
};

// A named node with arguments (variables set by the caller or bound to
// the expressions of a call) and parameters (configuration values).
class Function : public virtual Expression {
public:
    ~Function() override {}
    virtual const char* getName() const = 0;
    // The variable of an argument; null when there is none of that name or
    // position, or when the argument is bound to a computed expression.
    virtual Handle<Variable, ReferenceCount> getArgument(const char* in_szName) const = 0;
    virtual Handle<Variable, ReferenceCount> getArgument(unsigned long in_uiIndex) const = 0;
    // The value given to a parameter; null when none was given.
    virtual const ParameterValue* getParameter(const char* in_szName) const = 0;
    virtual const ParameterValue* getParameter(unsigned long in_uiIndex) const = 0;
};

// Base of every node: owns its children through counted handles.  The
// non-virtual-looking public operations of Expression run the "_i" hooks.
class ExpressionBaseImpl : public virtual Expression {
public:
    ExpressionBaseImpl();
    ~ExpressionBaseImpl() override;
    ExpressionBaseImpl(const ExpressionBaseImpl&) = delete;
    ExpressionBaseImpl& operator=(const ExpressionBaseImpl&) = delete;

    std::ostream& write(std::ostream& out) const override;
    // Children first, then configure_i; false at the first failure.
    bool configure(const TSHandle<VirtualFileSystem>& in_hFileSystem) override;
    bool evaluate(LimitedObjPtr<DoubleVector>& out_pResult) override;
    bool evaluate(DoubleVector& out_vResult) override;
    void dump(const char* in_szPrefix) const override;
    // Children first, then reset_i; true when all answered true.
    bool reset() override;

    virtual const char* getName() const;
    // Nodes are replaced through their parent (replaceChild_i); this base
    // keeps no parent and answers false.
    virtual bool replace(const ExpressionImplHandle& in_hNew);
    virtual bool configure_i(const TSHandle<VirtualFileSystem>& in_hFileSystem);
    virtual bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) = 0;
    virtual bool reset_i();
    // Called once the node's tree is complete (after linking); nothing here.
    virtual void seal_i();
    // Replaces every child that is in_old by in_hNew; true when one was.
    virtual bool replaceChild_i(ExpressionBaseImpl& in_old, const ExpressionImplHandle& in_hNew);
    // A new copy of this node (children copied through the copier).
    virtual ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const = 0;
    // True when in_hOther is this node's child or below one.
    virtual bool isDependantOf_i(const ExpressionImplHandle& in_hOther) const;

    // Null outside 0 .. count-1.
    ExpressionImplHandle getChildAt(long in_lIndex) const;
    unsigned long getChildCount() const { return static_cast<unsigned long>(m_vChildren.size()); }
    // Appends a child; returns its position.
    long addChild(const ExpressionImplHandle& in_hChild);

    // Where the node comes from ("script 'x' line 3"), for messages.
    const std::string& getOrigin() const { return m_strOrigin; }
    void setOrigin(const std::string& in_strOrigin) { m_strOrigin = in_strOrigin; }

protected:
    // The children of in_source copied through the copier, appended here.
    void copyChildrenFrom(const ExpressionBaseImpl& in_source, ExpressionImplCopier& io_copier);
    // Reports a failed evaluation once per node (WARN), then at DEBUG.
    void reportEvaluationFailure(const std::string& in_strWhy) const;

    std::vector<ExpressionImplHandle> m_vChildren;
    std::string m_strOrigin;
    mutable bool m_bFailureReported;
};

// Copies a graph of nodes: a node reached twice is copied once, so shared
// nodes (the evaluator's variables) stay shared in the copy.
class ExpressionImplCopier {
public:
    ExpressionImplHandle copy(const ExpressionImplHandle& in_hSource);
    // The copy made for a source node, null when none was made.
    ExpressionImplHandle find(const ExpressionBaseImpl* in_pSource) const;
    void remember(const ExpressionBaseImpl* in_pSource, const ExpressionImplHandle& in_hCopy);
    // What the copied nodes may hold in all (one budget per copy, so that
    // copies used on different threads share nothing).
    const std::shared_ptr<Detail::ResultBudget>& budget();

private:
    std::map<const ExpressionBaseImpl*, ExpressionImplHandle> m_mapCopies;
    std::shared_ptr<Detail::ResultBudget> m_pBudget;
};

// A variable: its own value, or a value designated by bind().
class VariableImpl : public ExpressionBaseImpl, public virtual Variable {
public:
    VariableImpl();
    explicit VariableImpl(const char* in_szName);
    ~VariableImpl() override;

    const char* getVariableName() const override { return m_strName.c_str(); }
    const char* getName() const override { return m_strName.c_str(); }
    void setName(const char* in_szName) { m_strName = in_szName ? in_szName : ""; }
    bool assign(const DoubleVector& in_vValue) override;
    bool bind(const LimitedObjPtr<DoubleVector>& in_pValue) override;
    bool hasValue() const { return !m_pCurrent.isNull(); }

    std::ostream& write(std::ostream& out) const override;
    // Points out_pResult at the current value; false when there is none.
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;

protected:
    // Copies name and own value (a bound value is not carried over).
    void copyStateFrom(const VariableImpl& in_source);

    std::string m_strName;
    DoubleVector m_vValue;
    LimitedObjPtr<DoubleVector> m_pCurrent;
};

// A variable of the evaluator's domain (the input of a classifier set, such
// as "audio"), added with Evaluator::addExpression.
class DomainVariableImpl : public VariableImpl {
public:
    DomainVariableImpl() {}
    explicit DomainVariableImpl(const char* in_szName) : VariableImpl(in_szName) {}
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;
};

// Base of function nodes: name, argument and parameter declarations, the
// parameter values given by a call.
class FunctionBaseImpl : public ExpressionBaseImpl, public virtual Function {
public:
    explicit FunctionBaseImpl(const char* in_szName);
    ~FunctionBaseImpl() override;

    const char* getName() const override { return m_strName.c_str(); }
    void setName(const char* in_szName) { m_strName = in_szName ? in_szName : ""; }

    // Declares the next argument; it has no child until bindArgument.
    void addArgument(const char* in_szName);
    // Declares the next parameter.
    void addParameter(const char* in_szName);

    unsigned long getArgumentCount() const { return static_cast<unsigned long>(m_vArguments.size()); }
    const std::string& getArgumentName(unsigned long in_uiIndex) const { return m_vArguments[in_uiIndex].first; }
    // Position of the child that supplies the argument, -1 when unbound.
    long getArgumentChildIndex(unsigned long in_uiIndex) const { return m_vArguments[in_uiIndex].second; }
    // Appends in_hChild as the child that supplies argument in_uiIndex.
    bool bindArgument(unsigned long in_uiIndex, const ExpressionImplHandle& in_hChild);

    unsigned long getParameterCount() const { return static_cast<unsigned long>(m_vParameterNames.size()); }
    const std::string& getParameterName(unsigned long in_uiIndex) const { return m_vParameterNames[in_uiIndex]; }
    // Gives a value to a declared parameter; false for an undeclared name.
    bool setParameterValue(const char* in_szName, const ParameterValue& in_value);

    Handle<Variable, ReferenceCount> getArgument(const char* in_szName) const override;
    Handle<Variable, ReferenceCount> getArgument(unsigned long in_uiIndex) const override;
    const ParameterValue* getParameter(const char* in_szName) const override;
    const ParameterValue* getParameter(unsigned long in_uiIndex) const override;

    // "name<p=v, ...>(children of the arguments)".
    std::ostream& write(std::ostream& out) const override;
    // Configures with the parameter values given by the call.
    using ExpressionBaseImpl::configure_i;
    bool configure_i(const TSHandle<VirtualFileSystem>& in_hFileSystem) override;
    // What a function does with its parameters; nothing here.
    virtual bool configure_i(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem);

    // Copies the declarations, the parameter values, the origin and the
    // children (through the copier) of in_source into this function.
    void fill(const FunctionBaseImpl& in_source, ExpressionImplCopier& io_copier);

private:
    std::string m_strName;
    std::vector<std::pair<std::string, long> > m_vArguments;
    std::vector<std::string> m_vParameterNames;
    std::vector<std::pair<std::string, ParameterValue> > m_vParameterValues;
};

// Whether the name is one of the language's built-in functions (abs, sqrt,
// exp, log, sum, mean, max, min, size): names that generated scripts must
// not give their own definitions.
bool isBuiltinFunctionName(const char* in_szName);

// The process-wide table of user functions.
class Registry {
public:
    class ExpressionAllocator : public virtual Object {
    public:
        ~ExpressionAllocator() override {}
        // A new node owned by the caller.
        virtual Expression* newExpression() const = 0;
    };
    template <class E>
    class ExpressionAllocatorT : public ExpressionAllocator {
    public:
        Expression* newExpression() const override { return new E(false); }
    };

    static Registry& getInstance();

    // Takes the allocator in every case.  Refused (false, allocator
    // deleted): a null allocator, a name that is not an identifier
    // ([A-Za-z_][A-Za-z0-9_]*) or a name already registered.
    bool registerFunction(const char* in_szName, ExpressionAllocator* in_pAllocator);
    bool isRegistered(const char* in_szName) const;
    // A new node for the name, null when the name is unknown.
    Expression* newExpression(const char* in_szName) const;
    // The names in registration order.
    std::vector<std::string> getFunctionNames() const;

private:
    Registry() {}
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::unique_ptr<ExpressionAllocator> > > m_vFunctions;
};

namespace Detail {
struct ScriptAst;
}

// Holds scripts and domain variables and links them into functions.
class Evaluator : public virtual Cloneable {
public:
    // The parameter that names the script directories (';' separated).
    static const char* const s_szScriptsDirParam;

    Evaluator();
    // A copy holds the same scripts and variables (variable values
    // included); a linked source gives a linked copy whose function nodes
    // are copies of the source's (their configuration carried over).
    Evaluator(const Evaluator& in_other);
    Evaluator& operator=(const Evaluator&) = delete;
    ~Evaluator() override;
    // A new copy owned by the caller.
    Evaluator* clone() const override;

    // Reads the script directories and keeps the file system (an empty
    // handle means the local disk).  Always true.
    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem);

    // Parses a script and files it under in_szName (replacing a script of
    // that name).  False, with the error kept, on a syntax error or an
    // unusable name.
    bool addScript(std::istream& in_script, const char* in_szName);
    // Loads "<dir>/<name>.xpr" or "<dir>/<name>" from the first script
    // directory that has one.  Names holding '/' or ".." are refused.
    bool addScript(const char* in_szName);
    bool hasScript(const char* in_szName) const;

    // Takes ownership in every case.  A named variable (VariableImpl)
    // becomes a domain variable that scripts name; a second variable of the
    // same name, an unnamed one or another kind of node is refused.
    bool addExpression(Expression* in_pExpression);

    // Checks every script (names, argument and parameter counts, cycles)
    // and builds one function per definition without template parameters.
    // With in_bLoadScripts, a script named by a qualified call and not yet
    // added is loaded from the script directories.  False, with the error
    // kept, at the first fault; the functions of an earlier link stay.
    bool link(bool in_bLoadScripts);
    bool isLinked() const { return m_bLinked; }
    // Configures every linked function with the evaluator's file system.
    bool reconfigureExpressions() const;

    // "script.function"; null when no such linked function exists.
    Handle<Function, ReferenceCount> getFunction(const char* in_szName) const;
    Handle<Variable, ReferenceCount> getVariable(const char* in_szName) const;

    // The last error, "script 'name' line N: what" for script faults.
    const std::string& getLastError() const { return m_strLastError; }

private:
    bool fail(const std::string& in_strError) const;
    bool loadScriptFile(const std::string& in_strName, bool& out_bFound);

    std::vector<std::string> m_vScriptDirs;
    TSHandle<VirtualFileSystem> m_hFileSystem;
    std::map<std::string, std::shared_ptr<const Detail::ScriptAst> > m_mapScripts;
    std::map<std::string, Handle<VariableImpl, ReferenceCount> > m_mapVariables;
    std::map<std::string, ExpressionImplHandle> m_mapFunctions;
    bool m_bLinked;
    mutable std::string m_strLastError;
};

} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
