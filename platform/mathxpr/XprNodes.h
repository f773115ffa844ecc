// The node kinds the linker builds from a script (internal).
#ifndef TELVARO_MATHXPR_XPRNODES_H
#define TELVARO_MATHXPR_XPRNODES_H

#include <mathxpr/MathXpr.h>

#include <memory>
#include <string>
#include <vector>

namespace Telvaro {
namespace Math {
namespace Xpr {
namespace Detail {

// The values that the computing nodes of one linked tree (or of one copy
// of it) may hold in all: a script whose vectors are each within their own
// limit but many fails its evaluation instead of exhausting the memory.
struct ResultBudget {
    static const std::size_t kMaxTotalValues = std::size_t(1) << 23;
    std::size_t uiUsed = 0;
};

class ConstantImpl : public ExpressionBaseImpl {
public:
    explicit ConstantImpl(const DoubleVector& in_vValue) : m_vValue(in_vValue) {}
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;

private:
    DoubleVector m_vValue;
};

// A node that computes its value from its children into a vector of its
// own.  A copy is a new node of the same kind and settings over copies of the
// children.
class ComputingNodeImpl : public ExpressionBaseImpl {
public:
    ~ComputingNodeImpl() override;
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;
    void setBudget(const std::shared_ptr<ResultBudget>& in_pBudget);

protected:
    // A new node of this kind with these settings and no children.
    virtual ComputingNodeImpl* makeEmpty() const = 0;
    // Room for n values in m_vResult, charged to the budget; false (the
    // failure reported) when the budget cannot hold it.
    bool reserveResult(std::size_t in_uiValues);

    DoubleVector m_vResult;
    std::shared_ptr<ResultBudget> m_pBudget;
    std::size_t m_uiCharged = 0;
};

// { a, b, ... }: the children's values one after the other.
class VectorImpl : public ComputingNodeImpl {
public:
    // The most values a vector may hold: a script whose vectors multiply
    // ({x, x} of {x, x} of ...) fails its evaluation instead of exhausting
    // the memory.
    static const std::size_t kMaxValues = std::size_t(1) << 20;

    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;

private:
    ComputingNodeImpl* makeEmpty() const override { return new VectorImpl; }
};

// Element by element; a one-value operand applies to every element.
class BinaryImpl : public ComputingNodeImpl {
public:
    explicit BinaryImpl(char in_cOperator) : m_cOperator(in_cOperator) {}
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;

private:
    ComputingNodeImpl* makeEmpty() const override { return new BinaryImpl(m_cOperator); }
    char m_cOperator;
};

class NegateImpl : public ComputingNodeImpl {
public:
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;

private:
    ComputingNodeImpl* makeEmpty() const override { return new NegateImpl; }
};

// v[i]: i one whole number within the vector.
class IndexImpl : public ComputingNodeImpl {
public:
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;

private:
    ComputingNodeImpl* makeEmpty() const override { return new IndexImpl; }
};

// The built-in functions of one argument.
class BuiltinImpl : public ComputingNodeImpl {
public:
    enum Op { ABS, SQRT, EXP, LOG, SUM, MEAN, MAX, MIN, SIZE };
    // False when the name is no built-in.
    static bool lookup(const std::string& in_strName, Op& out_op);
    explicit BuiltinImpl(Op in_op) : m_op(in_op) {}
    const char* getName() const override;
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;

private:
    ComputingNodeImpl* makeEmpty() const override { return new BuiltinImpl(m_op); }
    Op m_op;
};

// A variable whose value is that of its one child, computed when read: the
// argument of a user function given by an expression.
class ComputedVariableImpl : public VariableImpl {
public:
    explicit ComputedVariableImpl(const ExpressionImplHandle& in_hSource);
    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;

private:
    ComputedVariableImpl() {}
};

// One use of a script definition: argument variables (children bound as
// the arguments), the expressions that feed them (none when the caller sets
// the variables) and the body.
class ScriptFunctionImpl : public FunctionBaseImpl {
public:
    explicit ScriptFunctionImpl(const char* in_szName) : FunctionBaseImpl(in_szName) {}
    // Declares an argument with its variable, fed by in_hSource when given.
    void addScriptArgument(const std::string& in_strName, const Handle<VariableImpl, ReferenceCount>& in_hVariable,
                           const ExpressionImplHandle& in_hSource);
    void setBody(const ExpressionImplHandle& in_hBody) { m_lBodyIndex = addChild(in_hBody); }

    std::ostream& write(std::ostream& out) const override;
    bool evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) override;
    ExpressionImplHandle copy_i(ExpressionImplCopier& io_copier) const override;

private:
    std::vector<long> m_vSourceIndex;  // per argument: child feeding it, -1 for none
    long m_lBodyIndex = -1;
    // Resolved at the first evaluation (the children hold them).
    std::vector<VariableImpl*> m_vSlots;
    ExpressionBaseImpl* m_pBody = nullptr;
};

} // namespace Detail
} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
