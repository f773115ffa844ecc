// The function registry, the evaluator and the linker that turns parsed
// scripts into node trees.
#include "XprAst.h"
#include "XprNodes.h"

#include <telvaro/DiskFileSystem.h>
#include <telvaro/Logger.h>
#include <telvaro/VfsStream.h>

#include <climits>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <set>
#include <sstream>
#include <type_traits>

// Keeps a process-wide registry of named allocators for user functions, and an evaluator that
// collects parsed scripts and named variables and links them into trees of expression nodes.
// Linking runs through a Linker in two phases: check resolves every name and call, validates
// argument and template counts and rejects cycles between definitions; then each definition
// without template parameters is built into a ScriptFunctionImpl tree, with every called
// definition expanded again in place. Node count and nesting depth are capped for the whole link.
// The finished trees are sealed once and replace the previous functions only when every step
// succeeded. Before that, link can load scripts named by qualified calls from the configured
// directories, repeating until a pass loads nothing new.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.xpr.Evaluator")

namespace Telvaro {
namespace Math {
namespace Xpr {

// ---------------------------------------------------------------- registry

Registry& Registry::getInstance() {
    // Never destroyed: libraries register from their static initialisers
    // and may look functions up until the very end of the process.
    static Registry* const s_pRegistry = new Registry;
    return *s_pRegistry;
}

// Ownership of the allocator is taken at once, so it is deleted on every false return: a null or
// non-identifier name, a null allocator or a name that is already taken. The first registration of
// a name wins.
bool Registry::registerFunction(const char* in_szName, ExpressionAllocator* in_pAllocator) {
    std::unique_ptr<ExpressionAllocator> pAllocator(in_pAllocator);
    if (!in_szName || !pAllocator || !Detail::isIdentifier(in_szName)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_vFunctions)
        if (entry.first == in_szName) return false;
    m_vFunctions.emplace_back(std::string(in_szName), std::move(pAllocator));
    return true;
}

// Linear scan under the lock; a null name is never registered.
bool Registry::isRegistered(const char* in_szName) const {
    if (!in_szName) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_vFunctions)
        if (entry.first == in_szName) return true;
    return false;
}

// Returns nullptr for a null or unknown name. The allocator runs after the lock is released, so an
// allocator that calls back into the registry does not block on the non-recursive m_mutex.
Expression* Registry::newExpression(const char* in_szName) const {
    if (!in_szName) return nullptr;
    const ExpressionAllocator* pAllocator = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_vFunctions)
            if (entry.first == in_szName) pAllocator = entry.second.get();
    }
    return pAllocator ? pAllocator->newExpression() : nullptr;
}

// A copy of the names in registration order, taken under the lock.
std::vector<std::string> Registry::getFunctionNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> vNames;
    for (const auto& entry : m_vFunctions) vNames.push_back(entry.first);
    return vNames;
}

// ---------------------------------------------------------------- linker

namespace Detail {
namespace {

// Keyed by script name; the ASTs are const and may be shared between evaluators.
typedef std::map<std::string, std::shared_ptr<const ScriptAst> > ScriptMap;
// Keyed by variable name; every tree built in one link holds these same variable nodes.
typedef std::map<std::string, Handle<VariableImpl, ReferenceCount> > VariableMap;

// Largest number of nodes one link may build (guards against scripts whose
// calls multiply, f1 = f0 + f0, f2 = f1 + f1, ...).
const std::size_t s_uiMaxNodes = 50000;
// Deepest nesting the linker follows, definitions calling definitions and
// expressions inside them together: it builds, copies, evaluates and
// destroys trees by recursion, which must fit the stack of any thread
// (a chain of a few thousand definitions each calling the next would not).
const std::size_t s_uiMaxLinkDepth = 512;

// Either a number or a text, as chosen by bText; a text passes only to user functions, and a
// definition body that reads one as a number fails.
struct TemplateValue {
    bool bText = false;
    double dNumber = 0.0;
    std::string strText;
};

// What a name stands for inside one definition.
struct Scope {
    // The script in which unqualified calls are looked up first and whose name prefixes error
    // messages.
    const ScriptAst* pScript = nullptr;
    const Definition* pDefinition = nullptr;
    std::map<std::string, TemplateValue> mapTemplateValues;                        // instantiation only
    std::map<std::string, Handle<VariableImpl, ReferenceCount> > mapArguments;     // instantiation only
};

// What a call resolves to.
struct Callee {
    // SCRIPT is a definition in a loaded script, USER a function from the registry, BUILTIN a
    // one-argument built-in operation.
    enum Kind { SCRIPT, USER, BUILTIN };
    Kind kind = SCRIPT;
    const ScriptAst* pScript = nullptr;
    const Definition* pDefinition = nullptr;
    BuiltinImpl::Op op = BuiltinImpl::ABS;
    // For SCRIPT both counts come from the definition; for USER from a node made by the registry;
    // for BUILTIN they stay 1 and 0.
    unsigned long uiArguments = 0;
    unsigned long uiParameters = 0;
    // Filled only for USER, in the order the function reports them, so positional template
    // arguments map onto it by index.
    std::vector<std::string> vParameterNames;
};

// "geo.f" for a call qualified by geo, plain "f" otherwise.
std::string callName(const AstNode& in_call) {
    return in_call.strQualifier.empty() ? in_call.strName : in_call.strQualifier + "." + in_call.strName;
}

// Holds references to the evaluator's script and variable maps, so it must not outlive them. One
// Linker is used for the whole of one link: its node count and depth accumulate over every
// exported definition, and all computing nodes it builds share one ResultBudget.
class Linker {
public:
    Linker(const ScriptMap& in_scripts, const VariableMap& in_variables)
        : m_scripts(in_scripts), m_variables(in_variables) {}

    // Scripts named by qualified calls that are not loaded.
    std::set<std::string> missingScripts() const {
        std::set<std::string> setMissing;
        for (const auto& script : m_scripts)
            for (const Definition& def : script.second->vDefinitions) collectMissing(*def.pBody, setMissing);
        return setMissing;
    }

    // Names, counts and cycles of every definition of every script.
    bool check(std::string& out_strError) {
        for (const auto& script : m_scripts)
            for (const Definition& def : script.second->vDefinitions) {
                Scope scope;
                scope.pScript = script.second.get();
                scope.pDefinition = &def;
                // Each definition is checked in a scope with empty argument and template maps, so
                // names are checked against the declarations only, not bound.
                if (!checkNode(*def.pBody, scope, out_strError)) return false;
            }
        // Cycles are sought only after every call has resolved, so the walk in visit follows only
        // calls known to be valid.
        return checkCycles(out_strError);
    }

    // The function of a definition without template parameters, its
    // arguments left for the caller to set.
    ExpressionImplHandle buildExported(const ScriptAst& in_script, const Definition& in_def, std::string& out_strError) {
        // One null source per argument: instantiate then gives each argument variable no source,
        // and the definition's own line becomes the origin of the function node.
        std::vector<ExpressionImplHandle> vNoSources(in_def.vArguments.size());
        return instantiate(in_script, in_def, std::vector<TemplateValue>(), vNoSources, in_def.iLine, out_strError);
    }

private:
    // Recursive walk that adds the qualifier of every call naming a script not in m_scripts;
    // duplicates collapse in the set.
    void collectMissing(const AstNode& in_node, std::set<std::string>& io_setMissing) const {
        if (in_node.kind == AstNode::CALL && !in_node.strQualifier.empty() && !m_scripts.count(in_node.strQualifier))
            io_setMissing.insert(in_node.strQualifier);
        for (const auto& pChild : in_node.vChildren) collectMissing(*pChild, io_setMissing);
    }

    // in_where: the node, call, template argument or definition at fault.
    template <class Where>
    bool error(const Scope& in_scope, const Where& in_where, const std::string& in_strWhat,
               std::string& out_strError) const {
        // Always returns false so callers can write return error(...); the message starts with the
        // script name and the line and column of in_where.
        out_strError = errorPrefix(in_scope.pScript->strName, in_where.iLine, in_where.iColumn) + in_strWhat;
        return false;
    }

    // Lookup order: a qualified call looks only in the named script; an unqualified one tries the
    // current script, then the registry, then the built-ins. A definition therefore hides a
    // registered function of the same name, and a registered function hides a built-in.
    bool resolve(const AstNode& in_call, const Scope& in_scope, Callee& out_callee, std::string& out_strError) const {
        if (!in_call.strQualifier.empty()) {
            ScriptMap::const_iterator it = m_scripts.find(in_call.strQualifier);
            if (it == m_scripts.end())
                return error(in_scope, in_call, "unknown script '" + in_call.strQualifier + "'", out_strError);
            const Definition* pDef = it->second->find(in_call.strName);
            if (!pDef) return error(in_scope, in_call, "unknown function '" + callName(in_call) + "'", out_strError);
            out_callee.kind = Callee::SCRIPT;
            out_callee.pScript = it->second.get();
            out_callee.pDefinition = pDef;
        } else if (const Definition* pDef = in_scope.pScript->find(in_call.strName)) {
            out_callee.kind = Callee::SCRIPT;
            out_callee.pScript = in_scope.pScript;
            out_callee.pDefinition = pDef;
        } else if (Registry::getInstance().isRegistered(in_call.strName.c_str())) {
            out_callee.kind = Callee::USER;
            // A throwaway node, read only for its counts and parameter names and deleted when
            // pNode leaves scope.
            std::unique_ptr<Expression> pNode(Registry::getInstance().newExpression(in_call.strName.c_str()));
            FunctionBaseImpl* const pFunction = dynamic_cast<FunctionBaseImpl*>(pNode.get());
            if (!pFunction)
                return error(in_scope, in_call,
                             "registered function '" + in_call.strName + "' gives no function node", out_strError);
            out_callee.uiArguments = pFunction->getArgumentCount();
            out_callee.uiParameters = pFunction->getParameterCount();
            for (unsigned long i = 0; i < out_callee.uiParameters; ++i)
                out_callee.vParameterNames.push_back(pFunction->getParameterName(i));
            return true;
        } else if (BuiltinImpl::lookup(in_call.strName, out_callee.op)) {
            out_callee.kind = Callee::BUILTIN;
            out_callee.uiArguments = 1;
            return true;
        } else {
            return error(in_scope, in_call, "unknown function '" + in_call.strName + "'", out_strError);
        }
        // Reached only by the two SCRIPT branches; the other branches returned with their counts
        // already set.
        out_callee.uiArguments = out_callee.pDefinition->vArguments.size();
        out_callee.uiParameters = out_callee.pDefinition->vTemplateParams.size();
        return true;
    }

    bool isTemplateParam(const Scope& in_scope, const std::string& in_strName) const {
        for (const std::string& s : in_scope.pDefinition->vTemplateParams)
            if (s == in_strName) return true;
        return false;
    }

    bool isArgument(const Scope& in_scope, const std::string& in_strName) const {
        for (const std::string& s : in_scope.pDefinition->vArguments)
            if (s == in_strName) return true;
        return false;
    }

    // Arguments must match exactly. A REFERENCE template argument must name a template parameter
    // of the enclosing definition. Named template arguments are allowed only for user functions,
    // must name a declared parameter and must all follow the positional ones.
    bool checkCall(const AstNode& in_call, const Scope& in_scope, std::string& out_strError) const {
        Callee callee;
        if (!resolve(in_call, in_scope, callee, out_strError)) return false;
        const std::string strName = callName(in_call);
        if (in_call.vChildren.size() != callee.uiArguments) {
            std::ostringstream oss;
            oss << "'" << strName << "' takes " << callee.uiArguments << " argument"
                << (callee.uiArguments == 1 ? "" : "s") << ", " << in_call.vChildren.size() << " given";
            return error(in_scope, in_call, oss.str(), out_strError);
        }
        bool bNamed = false;
        for (const TemplateArg& arg : in_call.vTemplateArgs) {
            if (arg.kind == TemplateArg::REFERENCE && !isTemplateParam(in_scope, arg.strText))
                return error(in_scope, arg, "'" + arg.strText + "' is no template parameter of '" +
                                                      in_scope.pDefinition->strName + "'", out_strError);
            if (!arg.strParamName.empty()) {
                bNamed = true;
                if (callee.kind != Callee::USER)
                    return error(in_scope, arg, "'" + strName + "' takes no named parameters", out_strError);
                bool bDeclared = false;
                for (const std::string& s : callee.vParameterNames)
                    if (s == arg.strParamName) bDeclared = true;
                if (!bDeclared)
                    return error(in_scope, arg,
                                 "'" + strName + "' has no parameter '" + arg.strParamName + "'", out_strError);
            } else if (bNamed) {
                return error(in_scope, arg, "a positional template argument after a named one", out_strError);
            }
        }
        const std::size_t uiGiven = in_call.vTemplateArgs.size();
        // User functions accept fewer template arguments than parameters, others need the exact
        // count: a user function with 3 parameters accepts 2, while a definition with 2 template
        // parameters called with 1 gives "takes 2 template arguments, 1 given".
        const bool bCountOk = callee.kind == Callee::USER ? uiGiven <= callee.uiParameters : uiGiven == callee.uiParameters;
        if (!bCountOk) {
            std::ostringstream oss;
            oss << "'" << strName << "' takes " << (callee.kind == Callee::USER ? "at most " : "") << callee.uiParameters
                << " template argument" << (callee.uiParameters == 1 ? "" : "s") << ", " << uiGiven << " given";
            return error(in_scope, in_call, oss.str(), out_strError);
        }
        return true;
    }

    // A NAME must be an argument or template parameter of the definition or an evaluator variable.
    // Children of every node, call arguments included, are checked depth-first, and the first
    // error stops the walk.
    bool checkNode(const AstNode& in_node, const Scope& in_scope, std::string& out_strError) const {
        if (in_node.kind == AstNode::NAME) {
            if (!isArgument(in_scope, in_node.strName) && !isTemplateParam(in_scope, in_node.strName) &&
                !m_variables.count(in_node.strName))
                return error(in_scope, in_node, "unknown name '" + in_node.strName + "'", out_strError);
        } else if (in_node.kind == AstNode::CALL) {
            if (!checkCall(in_node, in_scope, out_strError)) return false;
        }
        for (const auto& pChild : in_node.vChildren)
            if (!checkNode(*pChild, in_scope, out_strError)) return false;
        return true;
    }

    // Calls between definitions must not come back to where they started.
    bool checkCycles(std::string& out_strError) {
        // Definitions not yet seen read 0 through operator[].
        std::map<const Definition*, int> mapState;  // 1 on the path, 2 done
        for (const auto& script : m_scripts)
            for (const Definition& def : script.second->vDefinitions) {
                std::vector<std::pair<const ScriptAst*, const Definition*> > vPath;
                if (!visit(*script.second, def, mapState, vPath, out_strError)) return false;
            }
        return true;
    }

    // Depth-first walk over the call graph. iState is a reference into the map and stays valid
    // while recursive calls insert other keys, since std::map never moves its elements. The path
    // limit is tested before pushing, so at most s_uiMaxLinkDepth definitions are ever on the
    // path.
    bool visit(const ScriptAst& in_script, const Definition& in_def, std::map<const Definition*, int>& io_mapState,
               std::vector<std::pair<const ScriptAst*, const Definition*> >& io_vPath, std::string& out_strError) {
        int& iState = io_mapState[&in_def];
        if (iState == 2) return true;
        if (io_vPath.size() >= s_uiMaxLinkDepth) {
            std::ostringstream oss;
            oss << "definitions call each other more than " << s_uiMaxLinkDepth << " deep";
            out_strError = errorPrefix(in_script.strName, in_def.iLine, in_def.iColumn) + oss.str();
            return false;
        }
        io_vPath.push_back(std::make_pair(&in_script, &in_def));
        // State 1 means the definition is already on the path, so the search below always stops.
        // For a path a.f -> a.g reaching a.f again, the chain reads "a.f -> a.g -> a.f".
        if (iState == 1) {
            std::string strChain;
            std::size_t uiStart = 0;
            while (io_vPath[uiStart].second != &in_def) ++uiStart;
            for (std::size_t i = uiStart; i < io_vPath.size(); ++i) {
                if (i > uiStart) strChain += " -> ";
                strChain += io_vPath[i].first->strName + "." + io_vPath[i].second->strName;
            }
            out_strError = errorPrefix(in_script.strName, in_def.iLine, in_def.iColumn) + "cycle of definitions: " + strChain;
            return false;
        }
        iState = 1;
        std::vector<std::pair<const ScriptAst*, const Definition*> > vCallees;
        Scope scope;
        scope.pScript = &in_script;
        scope.pDefinition = &in_def;
        collectCallees(*in_def.pBody, scope, vCallees);
        for (const auto& callee : vCallees)
            if (!visit(*callee.first, *callee.second, io_mapState, io_vPath, out_strError)) return false;
        io_mapState[&in_def] = 2;
        io_vPath.pop_back();
        return true;
    }

    // Resolution failures are ignored and only SCRIPT callees are recorded; a definition called
    // twice is listed twice, and the second visit returns at state 2.
    void collectCallees(const AstNode& in_node, const Scope& in_scope,
                        std::vector<std::pair<const ScriptAst*, const Definition*> >& io_vCallees) const {
        if (in_node.kind == AstNode::CALL) {
            Callee callee;
            std::string strIgnored;
            if (resolve(in_node, in_scope, callee, strIgnored) && callee.kind == Callee::SCRIPT)
                io_vCallees.push_back(std::make_pair(callee.pScript, callee.pDefinition));
        }
        for (const auto& pChild : in_node.vChildren) collectCallees(*pChild, in_scope, io_vCallees);
    }

    // Every node is counted. Nodes derived from ComputingNodeImpl get the shared budget. The
    // origin is errorPrefix for the script and line with its last two characters removed, and the
    // returned handle owns the node.
    template <class Node>
    ExpressionImplHandle newNode(Node* in_pNode, const Scope& in_scope, int in_iLine) {
        ++m_uiNodes;
        if constexpr (std::is_base_of<ComputingNodeImpl, Node>::value) in_pNode->setBudget(m_pBudget);
        in_pNode->setOrigin(errorPrefix(in_scope.pScript->strName, in_iLine).substr(
            0, errorPrefix(in_scope.pScript->strName, in_iLine).size() - 2));
        return ExpressionImplHandle(in_pNode);
    }

    // Refuses only once the count exceeds the limit: at 50000 nodes building goes on, at 50001 it
    // stops. The nodes of the current step are counted after this test, so the total can pass the
    // limit slightly before the next build refuses.
    bool tooBig(const Scope& in_scope, const AstNode& in_node, std::string& out_strError) const {
        if (m_uiNodes <= s_uiMaxNodes) return false;
        error(in_scope, in_node, "the script makes too many expression nodes", out_strError);
        return true;
    }

    // Depth counts every nested build, and instantiate builds a body through build as well, so
    // each expanded definition adds its body's nesting to its caller's; depth 513 is refused.
    ExpressionImplHandle build(const AstNode& in_node, const Scope& in_scope, std::string& out_strError) {
        if (tooBig(in_scope, in_node, out_strError)) return ExpressionImplHandle();
        DepthGuard guard(m_uiDepth);
        if (m_uiDepth > s_uiMaxLinkDepth) {
            std::ostringstream oss;
            oss << "definitions and expressions nested more than " << s_uiMaxLinkDepth << " deep";
            error(in_scope, in_node, oss.str(), out_strError);
            return ExpressionImplHandle();
        }
        return buildNode(in_node, in_scope, out_strError);
    }

    // Restores the depth on every return path, error paths included.
    struct DepthGuard {
        explicit DepthGuard(std::size_t& io_uiDepth) : m_uiDepth(io_uiDepth) { ++m_uiDepth; }
        ~DepthGuard() { --m_uiDepth; }
        std::size_t& m_uiDepth;
    };

    // Numbers become one-element constants. Calls are handled by buildCall. Vector, binary and
    // negate nodes and all other kinds are built here with their children in order, and the first
    // child that fails aborts the node.
    ExpressionImplHandle buildNode(const AstNode& in_node, const Scope& in_scope, std::string& out_strError) {
        switch (in_node.kind) {
        case AstNode::NUMBER:
            return newNode(new ConstantImpl(DoubleVector(1, in_node.dNumber)), in_scope, in_node.iLine);
        case AstNode::NAME: {
            // Arguments are looked up first, then template values, then evaluator variables, so an
            // argument hides a template parameter and a template parameter hides a global variable
            // of the same name.
            auto itArg = in_scope.mapArguments.find(in_node.strName);
            // Every use of an argument returns the same VariableImpl handle, so the tree becomes a
            // graph with shared nodes, which is why sealTree keeps a set of seen nodes.
            if (itArg != in_scope.mapArguments.end()) return ExpressionImplHandle(itArg->second);
            auto itTemplate = in_scope.mapTemplateValues.find(in_node.strName);
            if (itTemplate != in_scope.mapTemplateValues.end()) {
                if (itTemplate->second.bText) {
                    error(in_scope, in_node, "template parameter '" + in_node.strName + "' holds a text", out_strError);
                    return ExpressionImplHandle();
                }
                return newNode(new ConstantImpl(DoubleVector(1, itTemplate->second.dNumber)), in_scope, in_node.iLine);
            }
            auto itVariable = m_variables.find(in_node.strName);
            if (itVariable != m_variables.end()) return ExpressionImplHandle(itVariable->second);
            error(in_scope, in_node, "unknown name '" + in_node.strName + "'", out_strError);
            return ExpressionImplHandle();
        }
        case AstNode::CALL:
            return buildCall(in_node, in_scope, out_strError);
        default:
            break;
        }
        ExpressionImplHandle hNode;
        switch (in_node.kind) {
        case AstNode::VECTOR: hNode = newNode(new VectorImpl, in_scope, in_node.iLine); break;
        case AstNode::BINARY: hNode = newNode(new BinaryImpl(in_node.cOperator), in_scope, in_node.iLine); break;
        case AstNode::NEGATE: hNode = newNode(new NegateImpl, in_scope, in_node.iLine); break;
        // Any kind not handled above becomes an index node.
        default: hNode = newNode(new IndexImpl, in_scope, in_node.iLine); break;
        }
        for (const auto& pChild : in_node.vChildren) {
            ExpressionImplHandle hChild = build(*pChild, in_scope, out_strError);
            if (hChild.isNull()) return ExpressionImplHandle();
            hNode->addChild(hChild);
        }
        return hNode;
    }

    // Literal numbers and texts are taken as written; a REFERENCE copies the value bound to that
    // template parameter in the instantiation currently being built, text or number.
    bool templateValues(const AstNode& in_call, const Scope& in_scope, std::vector<TemplateValue>& out_vValues,
                        std::string& out_strError) const {
        for (const TemplateArg& arg : in_call.vTemplateArgs) {
            TemplateValue value;
            if (arg.kind == TemplateArg::NUMBER) {
                value.dNumber = arg.dNumber;
            } else if (arg.kind == TemplateArg::TEXT) {
                value.bText = true;
                value.strText = arg.strText;
            } else {
                auto it = in_scope.mapTemplateValues.find(arg.strText);
                if (it == in_scope.mapTemplateValues.end())
                    return error(in_scope, arg, "'" + arg.strText + "' is no template parameter", out_strError);
                value = it->second;
            }
            out_vValues.push_back(value);
        }
        return true;
    }

    ExpressionImplHandle buildCall(const AstNode& in_call, const Scope& in_scope, std::string& out_strError) {
        // checkCall resolves the callee too; since it succeeded with the same inputs, the second
        // resolve below succeeds as well, which is why its result is not tested.
        if (!checkCall(in_call, in_scope, out_strError)) return ExpressionImplHandle();
        Callee callee;
        resolve(in_call, in_scope, callee, out_strError);
        std::vector<TemplateValue> vValues;
        if (!templateValues(in_call, in_scope, vValues, out_strError)) return ExpressionImplHandle();
        std::vector<ExpressionImplHandle> vArguments;
        // Arguments are built in the caller's scope before the callee is expanded, so their names
        // bind to the caller's arguments and template values.
        for (const auto& pArg : in_call.vChildren) {
            ExpressionImplHandle hArg = build(*pArg, in_scope, out_strError);
            if (hArg.isNull()) return ExpressionImplHandle();
            vArguments.push_back(hArg);
        }
        if (callee.kind == Callee::BUILTIN) {
            ExpressionImplHandle hNode = newNode(new BuiltinImpl(callee.op), in_scope, in_call.iLine);
            // checkCall has ensured exactly one argument for a built-in.
            hNode->addChild(vArguments[0]);
            return hNode;
        }
        // Each call expands the definition again with its own copy of the body, so nodes multiply
        // with repeated calls, which is what s_uiMaxNodes limits.
        if (callee.kind == Callee::SCRIPT)
            return instantiate(*callee.pScript, *callee.pDefinition, vValues, vArguments, in_call.iLine, out_strError);

        // A user function: a new node from the registry, its arguments as
        // variables, its parameters from the template arguments.
        std::unique_ptr<Expression> pExpression(Registry::getInstance().newExpression(in_call.strName.c_str()));
        FunctionBaseImpl* const pFunction = dynamic_cast<FunctionBaseImpl*>(pExpression.get());
        if (!pFunction) {
            error(in_scope, in_call, "registered function '" + in_call.strName + "' gives no function node",
                  out_strError);
            return ExpressionImplHandle();
        }
        // The cast succeeded, so ownership passes from the unique_ptr to the handle made by
        // newNode; on the failure path above the unique_ptr deleted the node.
        pExpression.release();
        ExpressionImplHandle hNode = newNode(pFunction, in_scope, in_call.iLine);
        for (std::size_t i = 0; i < vArguments.size(); ++i) {
            ExpressionImplHandle hArgument = vArguments[i];
            // Arguments that are not already variable nodes are wrapped in a ComputedVariableImpl,
            // so every argument is bound as a variable.
            if (!dynamic_cast<VariableImpl*>(hArgument.get()))
                hArgument = newNode(new ComputedVariableImpl(hArgument), in_scope, in_call.iLine);
            pFunction->bindArgument(i, hArgument);
        }
        for (std::size_t i = 0; i < vValues.size(); ++i) {
            const TemplateArg& arg = in_call.vTemplateArgs[i];
            // Positional arguments come first, so index i maps to the i-th declared parameter
            // name; the count check keeps i below the parameter count.
            const std::string& strParam = arg.strParamName.empty() ? callee.vParameterNames[i] : arg.strParamName;
            ParameterValue value;
            const double d = vValues[i].dNumber;
            // Texts pass as C strings; whole numbers within int range pass as int, others as
            // double: 3.0 becomes int 3, while 2.5 and 3e10 stay doubles.
            if (vValues[i].bText)
                value = vValues[i].strText.c_str();
            else if (d == std::floor(d) && d >= static_cast<double>(INT_MIN) && d <= static_cast<double>(INT_MAX))
                value = static_cast<int>(d);
            else
                value = d;
            pFunction->setParameterValue(strParam.c_str(), value);
        }
        return hNode;
    }

    // Builds a fresh function in a scope of its own, so nothing from the caller leaks in except
    // the values and source trees passed. Template values bind by position; extras beyond the
    // declared parameters are ignored. Each argument gets a new VariableImpl whose source is the
    // caller's argument tree, or null when none is given.
    ExpressionImplHandle instantiate(const ScriptAst& in_script, const Definition& in_def,
                                     const std::vector<TemplateValue>& in_vValues,
                                     const std::vector<ExpressionImplHandle>& in_vSources, int in_iLine,
                                     std::string& out_strError) {
        Scope scope;
        scope.pScript = &in_script;
        scope.pDefinition = &in_def;
        for (std::size_t i = 0; i < in_vValues.size() && i < in_def.vTemplateParams.size(); ++i)
            scope.mapTemplateValues[in_def.vTemplateParams[i]] = in_vValues[i];
        const std::string strName = in_script.strName + "." + in_def.strName;
        ScriptFunctionImpl* const pFunction = new ScriptFunctionImpl(strName.c_str());
        ExpressionImplHandle hFunction = newNode(pFunction, scope, in_iLine);
        for (std::size_t i = 0; i < in_def.vArguments.size(); ++i) {
            Handle<VariableImpl, ReferenceCount> hVariable(new VariableImpl(in_def.vArguments[i].c_str()));
            // VariableImpl is not made through newNode, so it is counted here by hand and gets no
            // origin or budget.
            ++m_uiNodes;
            scope.mapArguments[in_def.vArguments[i]] = hVariable;
            pFunction->addScriptArgument(in_def.vArguments[i], hVariable,
                                         i < in_vSources.size() ? in_vSources[i] : ExpressionImplHandle());
        }
        ExpressionImplHandle hBody = build(*in_def.pBody, scope, out_strError);
        // On failure the partly built function is released with hFunction.
        if (hBody.isNull()) return ExpressionImplHandle();
        pFunction->setBody(hBody);
        return hFunction;
    }

    const ScriptMap& m_scripts;
    const VariableMap& m_variables;
    // Counts over the whole link, so the limit applies to all exported functions together, not to
    // each one.
    std::size_t m_uiNodes = 0;
    std::size_t m_uiDepth = 0;
    // Shared by every computing node of this link.
    std::shared_ptr<ResultBudget> m_pBudget = std::make_shared<ResultBudget>();
};

// Post-order walk: children are sealed before their parent, null handles are skipped and each node
// is sealed once, even when several trees share it.
void sealTree(const ExpressionImplHandle& in_hNode, std::set<const ExpressionBaseImpl*>& io_setSeen) {
    if (in_hNode.isNull() || !io_setSeen.insert(in_hNode.get()).second) return;
    for (unsigned long i = 0; i < in_hNode->getChildCount(); ++i) sealTree(in_hNode->getChildAt(static_cast<long>(i)), io_setSeen);
    in_hNode->seal_i();
}

// Rejects null, empty and names holding '/', ".." or a newline; the name is joined into a file
// path in loadScriptFile and written into log lines.
bool validScriptName(const char* in_szName) {
    if (!in_szName || !*in_szName) return false;
    const std::string strName(in_szName);
    return strName.find('/') == std::string::npos && strName.find("..") == std::string::npos &&
           strName.find('\n') == std::string::npos;
}

} // namespace
} // namespace Detail

// ---------------------------------------------------------------- evaluator

const char* const Evaluator::s_szScriptsDirParam = "voxmantle.math.xpr.scriptLoader.scriptsDir";

Evaluator::Evaluator() : m_bLinked(false) {}

// Script ASTs are shared with the source through their shared_ptrs; variables and function trees
// go through one ExpressionImplCopier, and the variables are cast back to VariableImpl.
Evaluator::Evaluator(const Evaluator& in_other)
    : Object(), Cloneable(), m_vScriptDirs(in_other.m_vScriptDirs), m_hFileSystem(in_other.m_hFileSystem),
      m_mapScripts(in_other.m_mapScripts), m_bLinked(in_other.m_bLinked), m_strLastError(in_other.m_strLastError) {
    ExpressionImplCopier copier;
    for (const auto& variable : in_other.m_mapVariables)
        m_mapVariables[variable.first] =
            Handle<VariableImpl, ReferenceCount>(copier.copy(ExpressionImplHandle(variable.second)), DynamicCast);
    for (const auto& function : in_other.m_mapFunctions) m_mapFunctions[function.first] = copier.copy(function.second);
}

Evaluator::~Evaluator() {}

Evaluator* Evaluator::clone() const { return new Evaluator(*this); }

// Const so that const methods can report errors; records the message as the last error, logs it
// and always returns false.
bool Evaluator::fail(const std::string& in_strError) const {
    m_strLastError = in_strError;
    TELVARO_LOG_ERROR(*fileScopeLogger(), in_strError);
    return false;
}

// The directory list is cleared, then split on ';' with empty pieces skipped: "a;;b;" gives "a"
// and "b", the trailing separator ending the loop once uiStart passes the end. Without the
// parameter the list stays empty. Always returns true.
bool Evaluator::configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    m_hFileSystem = in_hFileSystem;
    m_vScriptDirs.clear();
    std::string strDirs;
    if (in_config.getStringParameter(s_szScriptsDirParam, strDirs)) {
        std::size_t uiStart = 0;
        while (uiStart <= strDirs.size()) {
            std::size_t uiEnd = strDirs.find(';', uiStart);
            if (uiEnd == std::string::npos) uiEnd = strDirs.size();
            if (uiEnd > uiStart) m_vScriptDirs.push_back(strDirs.substr(uiStart, uiEnd - uiStart));
            uiStart = uiEnd + 1;
        }
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "script directories: " << strDirs);
    return true;
}

// Reads the whole stream and parses it. A script of the same name is replaced only after a
// successful parse, so a failed parse keeps the old one.
bool Evaluator::addScript(std::istream& in_script, const char* in_szName) {
    if (!Detail::validScriptName(in_szName))
        return fail(std::string("invalid script name '") + (in_szName ? in_szName : "") + "'");
    if (in_script.bad()) return fail(std::string("cannot read script '") + in_szName + "'");
    const std::string strText((std::istreambuf_iterator<char>(in_script)), std::istreambuf_iterator<char>());
    if (in_script.bad()) return fail(std::string("cannot read script '") + in_szName + "'");
    std::shared_ptr<Detail::ScriptAst> pScript(new Detail::ScriptAst);
    std::string strError;
    if (!Detail::parseScript(strText, in_szName, *pScript, strError)) return fail(strError);
    if (m_mapScripts.count(in_szName))
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "script " << in_szName << " replaced");
    m_mapScripts[in_szName] = pScript;
    return true;
}

// Tries each directory in order, first with ".xpr" and then without a suffix, and loads the first
// file that exists and opens: for directories s1, s2 and name geo, s1/geo.xpr, s1/geo, s2/geo.xpr,
// s2/geo. out_bFound tells "not found" from "found but failed to load". Without a configured file
// system a DiskFileSystem is used.
bool Evaluator::loadScriptFile(const std::string& in_strName, bool& out_bFound) {
    out_bFound = false;
    TSHandle<VirtualFileSystem> hFileSystem = m_hFileSystem;
    if (hFileSystem.isNull()) hFileSystem = TSHandle<VirtualFileSystem>(new DiskFileSystem);
    for (const std::string& strDir : m_vScriptDirs) {
        for (const char* szSuffix : {".xpr", ""}) {
            const std::string strPath = strDir + "/" + in_strName + szSuffix;
            if (!hFileSystem->exists(strPath.c_str())) continue;
            vfsistream in(hFileSystem, strPath.c_str());
            if (!in) continue;
            out_bFound = true;
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "loading script " << in_strName << " from " << strPath);
            return addScript(in, in_strName.c_str());
        }
    }
    return false;
}

bool Evaluator::addScript(const char* in_szName) {
    if (!Detail::validScriptName(in_szName))
        return fail(std::string("invalid script name '") + (in_szName ? in_szName : "") + "'");
    bool bFound = false;
    if (loadScriptFile(in_szName, bFound)) return true;
    // When the file was found, addScript has already recorded the parse or read error.
    if (!bFound) return fail(std::string("script '") + in_szName + "' not found in the script directories");
    return false;
}

bool Evaluator::hasScript(const char* in_szName) const { return in_szName && m_mapScripts.count(in_szName); }

// Takes ownership of in_pExpression: a non-variable is deleted at once, and a variable is held by
// hVariable before the checks, so the handle releases it on the later failures.
bool Evaluator::addExpression(Expression* in_pExpression) {
    ExpressionImplHandle hNode;
    VariableImpl* const pVariable = dynamic_cast<VariableImpl*>(in_pExpression);
    if (!pVariable) {
        delete in_pExpression;
        return fail("only variables can be added to an evaluator");
    }
    Handle<VariableImpl, ReferenceCount> hVariable(pVariable);
    const std::string strName = pVariable->getVariableName();
    if (!Detail::isIdentifier(strName)) return fail("invalid variable name '" + strName + "'");
    if (m_mapVariables.count(strName)) return fail("variable '" + strName + "' already exists");
    m_mapVariables[strName] = hVariable;
    return true;
}

// When loading, each pass uses a throwaway Linker to find qualifiers with no loaded script;
// setTried lets each name be tried once, so the loop ends. Invalid names are skipped and reported
// later by check as unknown scripts. Functions are built into a local map that replaces
// m_mapFunctions only at the end, so a failed link leaves the previous functions in place.
bool Evaluator::link(bool in_bLoadScripts) {
    std::string strError;
    if (in_bLoadScripts) {
        // Loaded scripts may name further scripts.
        std::set<std::string> setTried;
        for (;;) {
            Detail::Linker finder(m_mapScripts, m_mapVariables);
            std::set<std::string> setMissing = finder.missingScripts();
            bool bLoaded = false;
            for (const std::string& strName : setMissing) {
                if (!setTried.insert(strName).second) continue;
                bool bFound = false;
                if (!Detail::validScriptName(strName.c_str())) continue;
                if (loadScriptFile(strName, bFound)) bLoaded = true;
                else if (bFound) return false;  // found but faulty: its error is kept
            }
            if (!bLoaded) break;
        }
    }
    Detail::Linker linker(m_mapScripts, m_mapVariables);
    if (!linker.check(strError)) return fail(strError);
    std::map<std::string, ExpressionImplHandle> mapFunctions;
    for (const auto& script : m_mapScripts) {
        for (const Detail::Definition& def : script.second->vDefinitions) {
            // Definitions with template parameters are not exported; they exist only where calls
            // expand them.
            if (!def.vTemplateParams.empty()) continue;
            ExpressionImplHandle hFunction = linker.buildExported(*script.second, def, strError);
            if (hFunction.isNull()) return fail(strError);
            mapFunctions[script.first + "." + def.strName] = hFunction;
        }
    }
    std::set<const ExpressionBaseImpl*> setSeen;
    // One seen set for all functions, since evaluator variables are shared between their trees.
    for (const auto& function : mapFunctions) Detail::sealTree(function.second, setSeen);
    m_mapFunctions.swap(mapFunctions);
    m_bLinked = true;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "linked " << m_mapFunctions.size() << " functions of " << m_mapScripts.size()
                                                    << " scripts");
    return true;
}

// Configures every linked function with the current file system, possibly a null handle, in name
// order, and stops at the first failure.
bool Evaluator::reconfigureExpressions() const {
    for (const auto& function : m_mapFunctions) {
        if (!function.second->configure(m_hFileSystem))
            return fail("failed to configure function " + function.first);
    }
    return true;
}

// Names are "script.definition"; a null or unknown name gives an empty handle.
Handle<Function, ReferenceCount> Evaluator::getFunction(const char* in_szName) const {
    if (!in_szName) return Handle<Function, ReferenceCount>();
    auto it = m_mapFunctions.find(in_szName);
    if (it == m_mapFunctions.end()) return Handle<Function, ReferenceCount>();
    return Handle<Function, ReferenceCount>(it->second, DynamicCast);
}

// The handle refers to the very node in m_mapVariables that link binds into the trees, not a copy.
Handle<Variable, ReferenceCount> Evaluator::getVariable(const char* in_szName) const {
    if (!in_szName) return Handle<Variable, ReferenceCount>();
    auto it = m_mapVariables.find(in_szName);
    if (it == m_mapVariables.end()) return Handle<Variable, ReferenceCount>();
    return Handle<Variable, ReferenceCount>(it->second);
}

} // namespace Xpr
} // namespace Math
} // namespace Telvaro
