// Parsed form of a script (internal to the expression library).
#ifndef TELVARO_MATHXPR_XPRAST_H
#define TELVARO_MATHXPR_XPRAST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Telvaro {
namespace Math {
namespace Xpr {
namespace Detail {

// A template argument: a number, a text, a reference to a template
// parameter of the enclosing definition, each optionally given to a named
// (dotted) parameter: "spectralrange.widthHz = 20".
struct TemplateArg {
    enum Kind { NUMBER, TEXT, REFERENCE };
    Kind kind = NUMBER;
    double dNumber = 0.0;
    std::string strText;       // TEXT: the text; REFERENCE: the parameter name
    std::string strParamName;  // empty: positional
    int iLine = 0;
    int iColumn = 0;
};

struct AstNode {
    enum Kind { NUMBER, VECTOR, NAME, CALL, BINARY, NEGATE, INDEX };
    Kind kind = NUMBER;
    int iLine = 0;
    int iColumn = 0;
    double dNumber = 0.0;
    std::string strName;       // NAME, CALL: the name
    std::string strQualifier;  // CALL: the script of a qualified call
    char cOperator = 0;        // BINARY: + - * /
    std::vector<TemplateArg> vTemplateArgs;  // CALL
    // CALL: the arguments; VECTOR: the elements; BINARY: both operands;
    // NEGATE: the operand; INDEX: the vector and the index.
    std::vector<std::unique_ptr<AstNode> > vChildren;
};

struct Definition {
    std::string strName;
    std::vector<std::string> vTemplateParams;
    std::vector<std::string> vArguments;
    std::unique_ptr<AstNode> pBody;
    int iLine = 0;
    int iColumn = 0;
};

struct ScriptAst {
    std::string strName;
    std::vector<Definition> vDefinitions;
    std::map<std::string, std::size_t> mapIndex;  // definition name -> position

    const Definition* find(const std::string& in_strName) const {
        std::map<std::string, std::size_t>::const_iterator it = mapIndex.find(in_strName);
        return it == mapIndex.end() ? nullptr : &vDefinitions[it->second];
    }
};

// Parses in_strText; false with "script 'name' line N: what" in out_strError.
bool parseScript(const std::string& in_strText, const std::string& in_strName, ScriptAst& out_script,
                 std::string& out_strError);

// "script 'name' line N column C: " ("line N: " when the column is 0).
std::string errorPrefix(const std::string& in_strScript, int in_iLine, int in_iColumn = 0);

bool isIdentifier(const std::string& in_str);

// Deepest nesting of expressions the parser accepts.
const int s_iMaxNestingDepth = 128;

} // namespace Detail
} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
