// Node bases of the expression language and the node kinds of scripts.
#include "XprNodes.h"

#include <mathxpr/ToneDetectors.h>

#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>

#include <cmath>
#include <limits>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.xpr.Expression")

namespace Telvaro {
namespace Math {
namespace Xpr {

// ---------------------------------------------------------------- base

ExpressionBaseImpl::ExpressionBaseImpl() : m_bFailureReported(false) {}

ExpressionBaseImpl::~ExpressionBaseImpl() {}

std::ostream& ExpressionBaseImpl::write(std::ostream& out) const {
    out << getName();
    if (!m_vChildren.empty()) {
        out << "(";
        for (std::size_t i = 0; i < m_vChildren.size(); ++i) {
            if (i) out << ", ";
            if (m_vChildren[i].isNull())
                out << "?";
            else
                m_vChildren[i]->write(out);
        }
        out << ")";
    }
    return out;
}

bool ExpressionBaseImpl::configure(const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    for (const ExpressionImplHandle& hChild : m_vChildren)
        if (!hChild.isNull() && !hChild->configure(in_hFileSystem)) return false;
    return configure_i(in_hFileSystem);
}

// Works on a local copy so that out_pResult is left unchanged when evaluate_i fails. A null result
// also counts as failure. On success the caller gets the pointer that evaluate_i chose, which is
// usually a node's own storage.
bool ExpressionBaseImpl::evaluate(LimitedObjPtr<DoubleVector>& out_pResult) {
    LimitedObjPtr<DoubleVector> pResult = out_pResult;
    if (!evaluate_i(pResult) || pResult.isNull()) return false;
    out_pResult = pResult.get();
    return true;
}

// The pointer starts out null, so evaluate_i chooses where the value lives. The result is copied
// only when it lives somewhere other than out_vResult. This leaves the caller with a value that
// the node's next evaluation will not overwrite.
bool ExpressionBaseImpl::evaluate(DoubleVector& out_vResult) {
    LimitedObjPtr<DoubleVector> pResult;
    if (!evaluate(pResult)) return false;
    if (pResult.get() != &out_vResult) out_vResult = *pResult;
    return true;
}

// A null prefix counts as no prefix. The node is printed through write, one line at debug level.
void ExpressionBaseImpl::dump(const char* in_szPrefix) const {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), (in_szPrefix ? in_szPrefix : "") << *this);
}

// Unlike configure, this resets every child even after one fails. It then runs its own reset_i and
// reports true only when everything succeeded.
bool ExpressionBaseImpl::reset() {
    bool bOk = true;
    for (const ExpressionImplHandle& hChild : m_vChildren)
        if (!hChild.isNull() && !hChild->reset()) bOk = false;
    return reset_i() && bOk;
}

const char* ExpressionBaseImpl::getName() const { return "expression"; }

// The base kind cannot be replaced, so it always answers false.
bool ExpressionBaseImpl::replace(const ExpressionImplHandle&) { return false; }

bool ExpressionBaseImpl::configure_i(const TSHandle<VirtualFileSystem>&) { return true; }

bool ExpressionBaseImpl::reset_i() { return true; }

void ExpressionBaseImpl::seal_i() {}

// Matches children by address, not by value. Every slot that holds in_old is swapped, because one
// node can appear more than once among the children. The search does not recurse into
// grandchildren.
bool ExpressionBaseImpl::replaceChild_i(ExpressionBaseImpl& in_old, const ExpressionImplHandle& in_hNew) {
    bool bReplaced = false;
    for (ExpressionImplHandle& hChild : m_vChildren) {
        if (hChild.get() == &in_old) {
            hChild = in_hNew;
            bReplaced = true;
        }
    }
    return bReplaced;
}

// Depth-first search through all descendants, with identity by address. Null children are skipped,
// so a null in_hOther never matches.
bool ExpressionBaseImpl::isDependantOf_i(const ExpressionImplHandle& in_hOther) const {
    for (const ExpressionImplHandle& hChild : m_vChildren) {
        if (hChild.isNull()) continue;
        if (hChild.get() == in_hOther.get() || hChild->isDependantOf_i(in_hOther)) return true;
    }
    return false;
}

// Any index outside the children, including the -1 that marks an unbound argument, gives a null
// handle instead of failing.
ExpressionImplHandle ExpressionBaseImpl::getChildAt(long in_lIndex) const {
    if (in_lIndex < 0 || static_cast<unsigned long>(in_lIndex) >= m_vChildren.size()) return ExpressionImplHandle();
    return m_vChildren[static_cast<std::size_t>(in_lIndex)];
}

// The returned index stays valid while children are only appended or replaced in place.
// FunctionBaseImpl and ScriptFunctionImpl store these indices.
long ExpressionBaseImpl::addChild(const ExpressionImplHandle& in_hChild) {
    m_vChildren.push_back(in_hChild);
    return static_cast<long>(m_vChildren.size() - 1);
}

// Appends to the children already present rather than replacing them. Going through io_copier
// means a child shared in the source stays shared in the copy.
void ExpressionBaseImpl::copyChildrenFrom(const ExpressionBaseImpl& in_source, ExpressionImplCopier& io_copier) {
    m_strOrigin = in_source.m_strOrigin;
    for (const ExpressionImplHandle& hChild : in_source.m_vChildren) m_vChildren.push_back(io_copier.copy(hChild));
}

// Only the first failure of a node is logged as a warning; later ones go to debug, so a failure
// repeated on every evaluation does not flood the log. Nothing in this file clears
// m_bFailureReported.
void ExpressionBaseImpl::reportEvaluationFailure(const std::string& in_strWhy) const {
    std::string strWhere = m_strOrigin.empty() ? std::string() : m_strOrigin + ": ";
    if (!m_bFailureReported) {
        m_bFailureReported = true;
        TELVARO_LOG_WARN(*fileScopeLogger(), strWhere << "evaluation of " << getName() << " failed: " << in_strWhy);
    } else {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), strWhere << "evaluation of " << getName() << " failed: " << in_strWhy);
    }
}

// ---------------------------------------------------------------- copier

ExpressionImplHandle ExpressionImplCopier::copy(const ExpressionImplHandle& in_hSource) {
    // A source that was already copied returns the same copy, so a subtree shared in the source is
    // shared in the copy. Kinds that remember themselves inside copy_i make remember here a repeat
    // of the same entry.
    if (in_hSource.isNull()) return ExpressionImplHandle();
    ExpressionImplHandle hFound = find(in_hSource.get());
    if (!hFound.isNull()) return hFound;
    ExpressionImplHandle hCopy = in_hSource->copy_i(*this);
    remember(in_hSource.get(), hCopy);
    return hCopy;
}

ExpressionImplHandle ExpressionImplCopier::find(const ExpressionBaseImpl* in_pSource) const {
    std::map<const ExpressionBaseImpl*, ExpressionImplHandle>::const_iterator it = m_mapCopies.find(in_pSource);
    return it == m_mapCopies.end() ? ExpressionImplHandle() : it->second;
}

// Created on first request and shared by every computing node copied through this copier. One copy
// of a tree therefore counts against its own budget, separate from the source's.
const std::shared_ptr<Detail::ResultBudget>& ExpressionImplCopier::budget() {
    if (!m_pBudget) m_pBudget = std::make_shared<Detail::ResultBudget>();
    return m_pBudget;
}

// A later entry for the same source replaces the earlier one.
void ExpressionImplCopier::remember(const ExpressionBaseImpl* in_pSource, const ExpressionImplHandle& in_hCopy) {
    m_mapCopies[in_pSource] = in_hCopy;
}

// ---------------------------------------------------------------- variables

VariableImpl::VariableImpl() {}

// A null name becomes an empty name.
VariableImpl::VariableImpl(const char* in_szName) : m_strName(in_szName ? in_szName : "") {}

VariableImpl::~VariableImpl() {}

// Copies the value unless it is already this variable's own vector, then points the current value
// at that own storage.
bool VariableImpl::assign(const DoubleVector& in_vValue) {
    // Samples held for the tone detectors may be this variable's.
    ToneWindowAnalyzer::HeldSamples::releaseAll();
    if (&in_vValue != &m_vValue) m_vValue = in_vValue;
    m_pCurrent = &m_vValue;
    return true;
}

// The variable now reads in_pValue instead of its own m_vValue, which is kept but no longer read.
// ScriptFunctionImpl binds argument variables this way to the results of the expressions that feed
// them.
bool VariableImpl::bind(const LimitedObjPtr<DoubleVector>& in_pValue) {
    ToneWindowAnalyzer::HeldSamples::releaseAll();
    m_pCurrent = in_pValue;
    return true;
}

std::ostream& VariableImpl::write(std::ostream& out) const { return out << m_strName; }

// A variable that was never assigned or bound fails with its name in the message. Otherwise the
// caller gets the current vector itself.
bool VariableImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    if (m_pCurrent.isNull()) {
        reportEvaluationFailure("variable '" + m_strName + "' has no value");
        return false;
    }
    out_pResult = m_pCurrent.get();
    return true;
}

// The copy reads its own storage only when the source read its own. A value bound from elsewhere
// is not carried over, so m_pCurrent keeps what the copy was constructed with.
void VariableImpl::copyStateFrom(const VariableImpl& in_source) {
    m_strName = in_source.m_strName;
    m_strOrigin = in_source.m_strOrigin;
    m_vValue = in_source.m_vValue;
    if (in_source.m_pCurrent.get() == &in_source.m_vValue) m_pCurrent = &m_vValue;
}

// The copy is remembered before its children are copied. A child that refers back to this variable
// then resolves to the copy through the copier instead of being copied again.
ExpressionImplHandle VariableImpl::copy_i(ExpressionImplCopier& io_copier) const {
    VariableImpl* const pCopy = new VariableImpl;
    ExpressionImplHandle hCopy(pCopy);
    io_copier.remember(this, hCopy);
    pCopy->copyStateFrom(*this);
    pCopy->copyChildrenFrom(*this, io_copier);
    return hCopy;
}

// Takes only the variable state; no children are copied for this kind.
ExpressionImplHandle DomainVariableImpl::copy_i(ExpressionImplCopier& io_copier) const {
    DomainVariableImpl* const pCopy = new DomainVariableImpl;
    ExpressionImplHandle hCopy(pCopy);
    io_copier.remember(this, hCopy);
    pCopy->copyStateFrom(*this);
    return hCopy;
}

// ---------------------------------------------------------------- functions

FunctionBaseImpl::FunctionBaseImpl(const char* in_szName) : m_strName(in_szName ? in_szName : "") {}

FunctionBaseImpl::~FunctionBaseImpl() {}

void FunctionBaseImpl::addArgument(const char* in_szName) {
    // -1 marks an argument that is not yet bound to a child.
    m_vArguments.push_back(std::make_pair(std::string(in_szName ? in_szName : ""), -1L));
}

void FunctionBaseImpl::addParameter(const char* in_szName) {
    m_vParameterNames.push_back(in_szName ? in_szName : "");
}

// Each call appends a new child. Binding the same index twice moves the index to the new child and
// leaves the earlier child among the children.
bool FunctionBaseImpl::bindArgument(unsigned long in_uiIndex, const ExpressionImplHandle& in_hChild) {
    if (in_uiIndex >= m_vArguments.size()) return false;
    m_vArguments[in_uiIndex].second = addChild(in_hChild);
    return true;
}

// Rejects a null name and any name never declared with addParameter. A value set again overwrites
// the earlier one in place, so write lists parameters in the order they were first set.
bool FunctionBaseImpl::setParameterValue(const char* in_szName, const ParameterValue& in_value) {
    if (!in_szName) return false;
    bool bDeclared = false;
    for (const std::string& strName : m_vParameterNames)
        if (strName == in_szName) bDeclared = true;
    if (!bDeclared) return false;
    for (std::pair<std::string, ParameterValue>& entry : m_vParameterValues) {
        if (entry.first == in_szName) {
            entry.second = in_value;
            return true;
        }
    }
    m_vParameterValues.push_back(std::make_pair(std::string(in_szName), in_value));
    return true;
}

Handle<Variable, ReferenceCount> FunctionBaseImpl::getArgument(const char* in_szName) const {
    if (!in_szName) return Handle<Variable, ReferenceCount>();
    for (unsigned long i = 0; i < m_vArguments.size(); ++i)
        if (m_vArguments[i].first == in_szName) return getArgument(i);
    return Handle<Variable, ReferenceCount>();
}

// Returns null for an unbound argument, whose -1 index makes getChildAt give null. It also returns
// null for an argument fed by a ComputedVariableImpl, whose value comes from an expression and
// cannot be set from outside.
Handle<Variable, ReferenceCount> FunctionBaseImpl::getArgument(unsigned long in_uiIndex) const {
    if (in_uiIndex >= m_vArguments.size()) return Handle<Variable, ReferenceCount>();
    ExpressionImplHandle hChild = getChildAt(m_vArguments[in_uiIndex].second);
    if (hChild.isNull() || dynamic_cast<Detail::ComputedVariableImpl*>(hChild.get()))
        return Handle<Variable, ReferenceCount>();
    return Handle<Variable, ReferenceCount>(hChild, DynamicCast);
}

// Only set values are found. A parameter that is declared but unset gives null.
const ParameterValue* FunctionBaseImpl::getParameter(const char* in_szName) const {
    if (!in_szName) return nullptr;
    for (const std::pair<std::string, ParameterValue>& entry : m_vParameterValues)
        if (entry.first == in_szName) return &entry.second;
    return nullptr;
}

// The index counts declared names, so a declared but unset parameter gives null here as well.
const ParameterValue* FunctionBaseImpl::getParameter(unsigned long in_uiIndex) const {
    if (in_uiIndex >= m_vParameterNames.size()) return nullptr;
    return getParameter(m_vParameterNames[in_uiIndex].c_str());
}

// Prints the name, then the set parameters in angle brackets, then the arguments. String values
// are quoted, and an unbound argument is shown by its name, for example f<n=2>(x, 3).
std::ostream& FunctionBaseImpl::write(std::ostream& out) const {
    out << m_strName;
    if (!m_vParameterValues.empty()) {
        out << "<";
        for (std::size_t i = 0; i < m_vParameterValues.size(); ++i) {
            if (i) out << ", ";
            out << m_vParameterValues[i].first << "=";
            if (m_vParameterValues[i].second.getType() == ParameterValue::STRING_TYPE)
                out << "\"" << static_cast<const char*>(m_vParameterValues[i].second) << "\"";
            else
                out << m_vParameterValues[i].second;
        }
        out << ">";
    }
    out << "(";
    for (std::size_t i = 0; i < m_vArguments.size(); ++i) {
        if (i) out << ", ";
        ExpressionImplHandle hChild = getChildAt(m_vArguments[i].second);
        if (hChild.isNull())
            out << m_vArguments[i].first;
        else
            hChild->write(out);
    }
    return out << ")";
}

// Gathers only the values that were actually set into a trie and hands them to the two-argument
// overload. Subclasses override that overload to read their settings.
bool FunctionBaseImpl::configure_i(const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    ParameterTrie params;
    for (const std::pair<std::string, ParameterValue>& entry : m_vParameterValues)
        params.insert(entry.first.c_str(), entry.second);
    return configure_i(params, in_hFileSystem);
}

bool FunctionBaseImpl::configure_i(const ROConfiguration&, const TSHandle<VirtualFileSystem>&) { return true; }

// Takes the argument table with its child indices unchanged. This is valid because
// copyChildrenFrom appends the copied children in the source's order, so index k still names the
// copy of the source's child k.
void FunctionBaseImpl::fill(const FunctionBaseImpl& in_source, ExpressionImplCopier& io_copier) {
    m_strName = in_source.m_strName;
    m_vArguments = in_source.m_vArguments;
    m_vParameterNames = in_source.m_vParameterNames;
    m_vParameterValues = in_source.m_vParameterValues;
    m_vChildren.clear();
    copyChildrenFrom(in_source, io_copier);
}

namespace Detail {

// ---------------------------------------------------------------- script nodes

std::ostream& ConstantImpl::write(std::ostream& out) const {
    // A one-value constant prints as a plain number; anything longer prints as a vector.
    if (m_vValue.size() == 1) return out << m_vValue[0];
    return out << m_vValue;
}

// Hands out the node's own stored vector, not a copy.
bool ConstantImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    out_pResult = &m_vValue;
    return true;
}

ExpressionImplHandle ConstantImpl::copy_i(ExpressionImplCopier&) const {
    ConstantImpl* const pCopy = new ConstantImpl(m_vValue);
    pCopy->setOrigin(m_strOrigin);
    return ExpressionImplHandle(pCopy);
}

// Returns whatever this node charged to the shared budget, so the budget goes on counting only
// living nodes.
ComputingNodeImpl::~ComputingNodeImpl() {
    if (m_pBudget) m_pBudget->uiUsed -= m_uiCharged;
}

// Moves the node's current charge from the old budget to the new one. Either budget may be null.
void ComputingNodeImpl::setBudget(const std::shared_ptr<ResultBudget>& in_pBudget) {
    if (m_pBudget) m_pBudget->uiUsed -= m_uiCharged;
    m_pBudget = in_pBudget;
    if (m_pBudget) m_pBudget->uiUsed += m_uiCharged;
}

// Nothing is charged while capacity already suffices, and only the amount beyond the current
// charge is added. For example, with 100 already charged and 150 requested, the charge grows by
// 50. That fails if fewer than 50 of the 8388608 values remain. The subtraction keeps the
// comparison from overflowing.
bool ComputingNodeImpl::reserveResult(std::size_t in_uiValues) {
    if (in_uiValues <= m_vResult.capacity()) return true;
    if (m_pBudget) {
        const std::size_t uiMore = in_uiValues - m_uiCharged;
        if (uiMore > ResultBudget::kMaxTotalValues - m_pBudget->uiUsed) {
            std::ostringstream oss;
            oss << "the script's vectors would hold more than " << ResultBudget::kMaxTotalValues << " values in all";
            reportEvaluationFailure(oss.str());
            return false;
        }
        m_pBudget->uiUsed += uiMore;
        m_uiCharged = in_uiValues;
    }
    m_vResult.reserve(in_uiValues);
    return true;
}

// The copy starts with an empty result and a zero charge, joins the copier's budget, and only then
// gets copies of the children.
ExpressionImplHandle ComputingNodeImpl::copy_i(ExpressionImplCopier& io_copier) const {
    ComputingNodeImpl* const pCopy = makeEmpty();
    ExpressionImplHandle hCopy(pCopy);
    pCopy->setBudget(io_copier.budget());
    pCopy->copyChildrenFrom(*this, io_copier);
    return hCopy;
}

// Prints the elements in braces, such as {1, x}.
std::ostream& VectorImpl::write(std::ostream& out) const {
    out << "{";
    for (std::size_t i = 0; i < m_vChildren.size(); ++i) {
        if (i) out << ", ";
        m_vChildren[i]->write(out);
    }
    return out << "}";
}

// Concatenates the children's values, so {1, {2, 3}} gives three values. The size check is written
// as a subtraction to avoid overflow, and it fails beyond 1048576 values. Space is reserved
// through the budget before each append.
bool VectorImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    m_vResult.clear();
    for (const ExpressionImplHandle& hChild : m_vChildren) {
        LimitedObjPtr<DoubleVector> pValue;
        if (!hChild->evaluate(pValue)) return false;
        if (pValue->size() > kMaxValues - m_vResult.size()) {
            std::ostringstream oss;
            oss << "a vector of more than " << kMaxValues << " values";
            reportEvaluationFailure(oss.str());
            return false;
        }
        if (!reserveResult(m_vResult.size() + pValue->size())) return false;
        m_vResult.insert(m_vResult.data() + m_vResult.size(), pValue->data(), pValue->data() + pValue->size());
    }
    out_pResult = &m_vResult;
    return true;
}

// Every binary node prints in full parentheses, so the printed form keeps the tree's grouping.
std::ostream& BinaryImpl::write(std::ostream& out) const {
    out << "(";
    m_vChildren[0]->write(out);
    out << " " << m_cOperator << " ";
    m_vChildren[1]->write(out);
    return out << ")";
}

// Both operands are evaluated before their sizes are compared. Sizes must match unless one side
// has one value, which then applies to every element. {1, 2, 3} * 2 gives {2, 4, 6}, {1, 2} + {1,
// 2, 3} fails, and an empty vector with a one-value operand gives an empty result.
bool BinaryImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    LimitedObjPtr<DoubleVector> pLeft, pRight;
    if (!m_vChildren[0]->evaluate(pLeft) || !m_vChildren[1]->evaluate(pRight)) return false;
    const std::size_t uiLeft = pLeft->size(), uiRight = pRight->size();
    if (uiLeft != uiRight && uiLeft != 1 && uiRight != 1) {
        std::ostringstream oss;
        oss << "operands of '" << m_cOperator << "' have " << uiLeft << " and " << uiRight << " values";
        reportEvaluationFailure(oss.str());
        return false;
    }
    const std::size_t uiSize = (uiLeft == 1) ? uiRight : uiLeft;
    // The operands may be this node's own result only through a cycle,
    // which the linker refuses; read them before writing anyway.
    if (!reserveResult(uiSize)) return false;
    m_vResult.resize_i(uiSize);
    const double* const pL = pLeft->data();
    const double* const pR = pRight->data();
    double* const pOut = m_vResult.data();
    for (std::size_t i = 0; i < uiSize; ++i) {
        const double a = pL[uiLeft == 1 ? 0 : i];
        const double b = pR[uiRight == 1 ? 0 : i];
        // Any operator other than '+', '-' or '*' divides. Divisors are not checked, so zero gives
        // what floating-point division gives.
        switch (m_cOperator) {
        case '+': pOut[i] = a + b; break;
        case '-': pOut[i] = a - b; break;
        case '*': pOut[i] = a * b; break;
        default: pOut[i] = a / b; break;
        }
    }
    out_pResult = &m_vResult;
    return true;
}

std::ostream& NegateImpl::write(std::ostream& out) const {
    out << "-";
    return m_vChildren[0]->write(out);
}

// Negates element by element; an empty operand gives an empty result.
bool NegateImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    LimitedObjPtr<DoubleVector> pValue;
    if (!m_vChildren[0]->evaluate(pValue)) return false;
    if (!reserveResult(pValue->size())) return false;
    m_vResult.resize_i(pValue->size());
    for (std::size_t i = 0; i < pValue->size(); ++i) m_vResult[i] = -(*pValue)[i];
    out_pResult = &m_vResult;
    return true;
}

std::ostream& IndexImpl::write(std::ostream& out) const {
    m_vChildren[0]->write(out);
    out << "[";
    m_vChildren[1]->write(out);
    return out << "]";
}

// The index must be a single value holding a whole number within the vector. For {4, 5, 6}, index
// 2 gives 6, while 1.5 and 3 both fail. The element is read before the result is resized.
bool IndexImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    LimitedObjPtr<DoubleVector> pVector, pIndex;
    if (!m_vChildren[0]->evaluate(pVector) || !m_vChildren[1]->evaluate(pIndex)) return false;
    if (pIndex->size() != 1) {
        reportEvaluationFailure("an index must be one value");
        return false;
    }
    const double dIndex = (*pIndex)[0];
    // Written so that NaN fails too.
    if (!(dIndex >= 0.0 && dIndex < static_cast<double>(pVector->size())) || dIndex != std::floor(dIndex)) {
        std::ostringstream oss;
        oss << "index " << dIndex << " outside a vector of " << pVector->size() << " values";
        reportEvaluationFailure(oss.str());
        return false;
    }
    const double dValue = (*pVector)[static_cast<std::size_t>(dIndex)];
    m_vResult.resize_i(1);
    m_vResult[0] = dValue;
    out_pResult = &m_vResult;
    return true;
}

namespace {
// This table backs both lookup and getName. An op without an entry here would print as "?".
struct BuiltinEntry {
    const char* szName;
    BuiltinImpl::Op op;
};
const BuiltinEntry s_builtins[] = {
    {"abs", BuiltinImpl::ABS},   {"sqrt", BuiltinImpl::SQRT}, {"exp", BuiltinImpl::EXP},
    {"log", BuiltinImpl::LOG},   {"sum", BuiltinImpl::SUM},   {"mean", BuiltinImpl::MEAN},
    {"max", BuiltinImpl::MAX},   {"min", BuiltinImpl::MIN},   {"size", BuiltinImpl::SIZE},
};
} // namespace

// Linear, case-sensitive match on the exact name.
bool BuiltinImpl::lookup(const std::string& in_strName, Op& out_op) {
    for (const BuiltinEntry& entry : s_builtins) {
        if (in_strName == entry.szName) {
            out_op = entry.op;
            return true;
        }
    }
    return false;
}

} // namespace Detail

// A null name is no built-in. Names of tone detectors count as built-in too, alongside the table's
// entries.
bool isBuiltinFunctionName(const char* in_szName) {
    Detail::BuiltinImpl::Op op;
    return in_szName && (Detail::BuiltinImpl::lookup(in_szName, op) || isToneDetectorFunctionName(in_szName));
}

namespace Detail {

const char* BuiltinImpl::getName() const {
    for (const BuiltinEntry& entry : s_builtins)
        if (entry.op == m_op) return entry.szName;
    return "?";
}

std::ostream& BuiltinImpl::write(std::ostream& out) const {
    out << getName() << "(";
    m_vChildren[0]->write(out);
    return out << ")";
}

// ABS, SQRT, EXP and LOG work element by element and charge their result to the budget. The others
// reduce the vector to one value. SUM of an empty vector is 0, while MEAN, MAX and MIN of one
// fail. For example, mean of {1, 2, 6} is 3. Domain errors such as sqrt of a negative follow
// <cmath>.
bool BuiltinImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    LimitedObjPtr<DoubleVector> pValue;
    if (!m_vChildren[0]->evaluate(pValue)) return false;
    const DoubleVector& v = *pValue;
    const std::size_t n = v.size();
    switch (m_op) {
    case ABS:
    case SQRT:
    case EXP:
    case LOG:
        if (!reserveResult(n)) return false;
        m_vResult.resize_i(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = v[i];
            m_vResult[i] = m_op == ABS ? std::fabs(x) : m_op == SQRT ? std::sqrt(x) : m_op == EXP ? std::exp(x) : std::log(x);
        }
        break;
    case SUM:
    case MEAN: {
        if (m_op == MEAN && n == 0) {
            reportEvaluationFailure("mean of an empty vector");
            return false;
        }
        double dSum = 0.0;
        for (std::size_t i = 0; i < n; ++i) dSum += v[i];
        m_vResult.resize_i(1);
        m_vResult[0] = m_op == SUM ? dSum : dSum / static_cast<double>(n);
        break;
    }
    case MAX:
    case MIN: {
        if (n == 0) {
            reportEvaluationFailure(std::string(getName()) + " of an empty vector");
            return false;
        }
        double d = v[0];
        for (std::size_t i = 1; i < n; ++i) d = m_op == MAX ? (v[i] > d ? v[i] : d) : (v[i] < d ? v[i] : d);
        m_vResult.resize_i(1);
        m_vResult[0] = d;
        break;
    }
    case SIZE:
        m_vResult.resize_i(1);
        m_vResult[0] = static_cast<double>(n);
        break;
    }
    out_pResult = &m_vResult;
    return true;
}

// Has an empty name, and its one child is the expression that supplies its value.
ComputedVariableImpl::ComputedVariableImpl(const ExpressionImplHandle& in_hSource) : VariableImpl("") {
    addChild(in_hSource);
}

// Prints the source expression where a plain variable would print its name.
std::ostream& ComputedVariableImpl::write(std::ostream& out) const { return m_vChildren[0]->write(out); }

// Re-evaluates the source on every read and ignores any assigned value.
bool ComputedVariableImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    return m_vChildren[0]->evaluate(out_pResult);
}

ExpressionImplHandle ComputedVariableImpl::copy_i(ExpressionImplCopier& io_copier) const {
    ComputedVariableImpl* const pCopy = new ComputedVariableImpl;
    ExpressionImplHandle hCopy(pCopy);
    io_copier.remember(this, hCopy);
    pCopy->copyStateFrom(*this);
    pCopy->copyChildrenFrom(*this, io_copier);
    return hCopy;
}

// The variable is bound as an argument child. The feeding expression, when given, becomes a
// further child whose index is recorded, so m_vSourceIndex runs parallel to the arguments.
void ScriptFunctionImpl::addScriptArgument(const std::string& in_strName,
                                           const Handle<VariableImpl, ReferenceCount>& in_hVariable,
                                           const ExpressionImplHandle& in_hSource) {
    addArgument(in_strName.c_str());
    bindArgument(getArgumentCount() - 1, ExpressionImplHandle(in_hVariable));
    m_vSourceIndex.push_back(in_hSource.isNull() ? -1L : addChild(in_hSource));
}

// Each argument prints as its feeding expression, or as its name when the caller sets it.
std::ostream& ScriptFunctionImpl::write(std::ostream& out) const {
    out << getName() << "(";
    for (unsigned long i = 0; i < getArgumentCount(); ++i) {
        if (i) out << ", ";
        ExpressionImplHandle hSource = getChildAt(m_vSourceIndex[i]);
        if (hSource.isNull())
            out << getArgumentName(i);
        else
            hSource->write(out);
    }
    return out << ")";
}

// On the first call, the argument variables and the body are looked up among the children. Then
// each fed argument's source is evaluated and its variable bound to that result before the body
// runs. An argument child that is not a VariableImpl, or a body never set, makes evaluation fail.
bool ScriptFunctionImpl::evaluate_i(LimitedObjPtr<DoubleVector>& out_pResult) {
    if (!m_pBody) {
        // Resolved once: the children do not change after linking.
        m_vSlots.clear();
        for (unsigned long i = 0; i < m_vSourceIndex.size(); ++i)
            m_vSlots.push_back(dynamic_cast<VariableImpl*>(getChildAt(getArgumentChildIndex(i)).get()));
        m_pBody = getChildAt(m_lBodyIndex).get();
    }
    for (unsigned long i = 0; i < m_vSourceIndex.size(); ++i) {
        if (m_vSourceIndex[i] < 0) continue;
        LimitedObjPtr<DoubleVector> pValue;
        if (!m_vChildren[static_cast<std::size_t>(m_vSourceIndex[i])]->evaluate(pValue)) return false;
        if (!m_vSlots[i]) return false;
        m_vSlots[i]->bind(pValue);
    }
    return m_pBody && m_pBody->evaluate(out_pResult);
}

// The copy is remembered first. fill copies the children in the same order, so the copied indices
// stay valid. m_vSlots and m_pBody are left empty, so the copy resolves its own children at its
// first evaluation instead of pointing into the source tree.
ExpressionImplHandle ScriptFunctionImpl::copy_i(ExpressionImplCopier& io_copier) const {
    ScriptFunctionImpl* const pCopy = new ScriptFunctionImpl(getName());
    ExpressionImplHandle hCopy(pCopy);
    io_copier.remember(this, hCopy);
    pCopy->fill(*this, io_copier);
    pCopy->m_vSourceIndex = m_vSourceIndex;
    pCopy->m_lBodyIndex = m_lBodyIndex;
    return hCopy;
}

} // namespace Detail
} // namespace Xpr
} // namespace Math
} // namespace Telvaro
