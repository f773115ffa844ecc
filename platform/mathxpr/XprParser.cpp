// Lexer and recursive-descent parser of the script grammar (GRAMMAR.md).
#include "XprAst.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace Telvaro {
namespace Math {
namespace Xpr {
namespace Detail {

std::string errorPrefix(const std::string& in_strScript, int in_iLine, int in_iColumn) {
    std::ostringstream oss;
    oss << "script '" << in_strScript << "' line " << in_iLine;
    if (in_iColumn > 0) oss << " column " << in_iColumn;
    oss << ": ";
    return oss.str();
}

// Same rule as the lexer's identifiers: a letter or underscore, then letters, digits or
// underscores. So "_a1" passes, while "2x" and the empty string fail. Characters go through
// unsigned char because the <cctype> functions need non-negative values.
bool isIdentifier(const std::string& in_str) {
    if (in_str.empty()) return false;
    const unsigned char c0 = static_cast<unsigned char>(in_str[0]);
    if (!std::isalpha(c0) && c0 != '_') return false;
    for (char c : in_str) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && u != '_') return false;
    }
    return true;
}

namespace {

// Line and column mark where the token starts. dNumber is set only for NUMBER, and END carries no
// text.
struct Token {
    enum Kind { END, IDENT, NUMBER, TEXT, PUNCT };
    Kind kind = END;
    std::string strText;  // IDENT, TEXT; PUNCT: the character
    double dNumber = 0.0;
    int iLine = 1;
    int iColumn = 1;
};

// Used in "found ..." messages. Numbers and text are named by their kind rather than their
// content.
std::string describe(const Token& in_token) {
    switch (in_token.kind) {
    case Token::END: return "end of script";
    case Token::IDENT: return "'" + in_token.strText + "'";
    case Token::NUMBER: return "number";
    case Token::TEXT: return "text";
    case Token::PUNCT: return "'" + in_token.strText + "'";
    }
    return "?";
}

// Keeps references to the script text and name, which must outlive it. parseScript's arguments do.
class Lexer {
public:
    Lexer(const std::string& in_strText, const std::string& in_strScript)
        : m_strText(in_strText), m_strScript(in_strScript) {}

    // False with the error set on a malformed token.
    bool next(Token& out_token, std::string& out_strError) {
        // Blanks and comments are skipped first, so the recorded position is where the token
        // itself begins.
        skipBlanksAndComments();
        out_token = Token();
        out_token.iLine = m_iLine;
        out_token.iColumn = m_iTokenColumn = column();
        // At the end of the text, every further call returns an END token with success.
        if (m_uiPos >= m_strText.size()) return true;
        const char c = m_strText[m_uiPos];
        const unsigned char u = static_cast<unsigned char>(c);
        // Identifiers take the longest run of letters, digits and underscores.
        if (std::isalpha(u) || c == '_') {
            const std::size_t uiStart = m_uiPos;
            while (m_uiPos < m_strText.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_strText[m_uiPos])) || m_strText[m_uiPos] == '_'))
                ++m_uiPos;
            out_token.kind = Token::IDENT;
            out_token.strText = m_strText.substr(uiStart, m_uiPos - uiStart);
            return true;
        }
        // A '.' starts a number only when a digit follows, so ".5" is a number, while the '.' of a
        // qualified call stays punctuation.
        if (std::isdigit(u) ||
            (c == '.' && m_uiPos + 1 < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[m_uiPos + 1]))))
            return number(out_token, out_strError);
        if (c == '"') return text(out_token, out_strError);
        // Every punctuation token is a single character. There are no two-character operators.
        static const char s_szPunct[] = "(){}<>[],;=+-*/.";
        for (const char* p = s_szPunct; *p; ++p) {
            if (*p == c) {
                ++m_uiPos;
                out_token.kind = Token::PUNCT;
                out_token.strText = std::string(1, c);
                return true;
            }
        }
        // A printable character is shown as itself; any other is shown by its code.
        std::ostringstream oss;
        if (std::isprint(u))
            oss << "unexpected character '" << c << "'";
        else
            oss << "unexpected character (code " << static_cast<unsigned>(u) << ")";
        out_strError = errorPrefix(m_strScript, m_iLine, m_iTokenColumn) + oss.str();
        return false;
    }

private:
    // Column of the current position, counted in bytes from 1.
    int column() const { return static_cast<int>(m_uiPos - m_uiLineStart) + 1; }

    // A newline counts a line and moves the line start used for columns. A '#' comment runs up to
    // the newline, which is left for the next pass to count.
    void skipBlanksAndComments() {
        while (m_uiPos < m_strText.size()) {
            const char c = m_strText[m_uiPos];
            if (c == '\n') {
                ++m_iLine;
                ++m_uiPos;
                m_uiLineStart = m_uiPos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_uiPos;
            } else if (c == '#') {
                while (m_uiPos < m_strText.size() && m_strText[m_uiPos] != '\n') ++m_uiPos;
            } else {
                break;
            }
        }
    }

    // Reads digits, an optional fraction and an optional exponent. An 'e' must be followed by
    // digits, with an optional sign, so "1e", "2e+" and "2ex" are errors rather than a number
    // followed by an identifier. "1." and "1.e5" are accepted.
    bool number(Token& out_token, std::string& out_strError) {
        const std::size_t uiStart = m_uiPos;
        while (m_uiPos < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[m_uiPos]))) ++m_uiPos;
        if (m_uiPos < m_strText.size() && m_strText[m_uiPos] == '.') {
            ++m_uiPos;
            while (m_uiPos < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[m_uiPos]))) ++m_uiPos;
        }
        if (m_uiPos < m_strText.size() && (m_strText[m_uiPos] == 'e' || m_strText[m_uiPos] == 'E')) {
            std::size_t uiExp = m_uiPos + 1;
            if (uiExp < m_strText.size() && (m_strText[uiExp] == '+' || m_strText[uiExp] == '-')) ++uiExp;
            if (uiExp < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[uiExp]))) {
                m_uiPos = uiExp;
                while (m_uiPos < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[m_uiPos])))
                    ++m_uiPos;
            } else {
                out_strError = errorPrefix(m_strScript, m_iLine, m_iTokenColumn) + "malformed number '" +
                               m_strText.substr(uiStart, uiExp - uiStart) + "'";
                return false;
            }
        }
        const std::string strNumber = m_strText.substr(uiStart, m_uiPos - uiStart);
        errno = 0;
        char* pEnd = nullptr;
        const double d = std::strtod(strNumber.c_str(), &pEnd);
        // strtod must use the whole lexeme and give a finite value, so "1e999" is rejected as out
        // of range.
        if (pEnd != strNumber.c_str() + strNumber.size() || !std::isfinite(d)) {
            out_strError = errorPrefix(m_strScript, m_iLine, m_iTokenColumn) + "number out of range '" + strNumber + "'";
            return false;
        }
        out_token.kind = Token::NUMBER;
        out_token.dNumber = d;
        out_token.strText = strNumber;
        return true;
    }

    bool text(Token& out_token, std::string& out_strError) {
        ++m_uiPos;  // opening quote
        std::string strValue;
        while (m_uiPos < m_strText.size()) {
            const char c = m_strText[m_uiPos];
            if (c == '"') {
                ++m_uiPos;
                out_token.kind = Token::TEXT;
                out_token.strText = strValue;
                return true;
            }
            if (c == '\n') break;
            if (c == '\\' && m_uiPos + 1 < m_strText.size() &&
                (m_strText[m_uiPos + 1] == '"' || m_strText[m_uiPos + 1] == '\\')) {
                strValue += m_strText[m_uiPos + 1];
                m_uiPos += 2;
                continue;
            }
            strValue += c;
            ++m_uiPos;
        }
        out_strError = errorPrefix(m_strScript, m_iLine, m_iTokenColumn) + "unterminated text";
        return false;
    }

    const std::string& m_strText;
    const std::string& m_strScript;
    std::size_t m_uiPos = 0;
    int m_iLine = 1;
    std::size_t m_uiLineStart = 0;
    int m_iTokenColumn = 1;
};

// Parses with one token of lookahead in m_token. Every failing step leaves its message in
// m_strError, and fail copies that message out.
class Parser {
public:
    Parser(const std::string& in_strText, const std::string& in_strScript)
        : m_lexer(in_strText, in_strScript), m_strScript(in_strScript) {}

    // Reads definitions until END, so an empty script gives no definitions and succeeds. A name
    // defined twice is reported at its second definition.
    bool parse(ScriptAst& out_script, std::string& out_strError) {
        out_script.strName = m_strScript;
        if (!advance()) return fail(out_strError);
        while (m_token.kind != Token::END) {
            Definition def;
            if (!definition(def)) return fail(out_strError);
            if (out_script.mapIndex.count(def.strName)) {
                m_strError = errorPrefix(m_strScript, def.iLine, def.iColumn) + "'" + def.strName + "' is defined twice";
                return fail(out_strError);
            }
            // The index is recorded before the push, so size() is the position the definition is
            // about to take.
            out_script.mapIndex[def.strName] = out_script.vDefinitions.size();
            out_script.vDefinitions.push_back(std::move(def));
        }
        return true;
    }

private:
    bool fail(std::string& out_strError) {
        out_strError = m_strError;
        return false;
    }
    bool advance() { return m_lexer.next(m_token, m_strError); }
    bool isPunct(char c) const { return m_token.kind == Token::PUNCT && m_token.strText[0] == c; }
    // Always returns false, so callers can write "return expected(...)". For example: "expected
    // ')' after the arguments, found ';'".
    bool expected(const std::string& in_strWhat) {
        m_strError = errorPrefix(m_strScript, m_token.iLine, m_token.iColumn) + "expected " + in_strWhat + ", found " +
                     describe(m_token);
        return false;
    }
    // Consumes the character only when it matches.
    bool expect(char c, const char* in_szContext) {
        if (!isPunct(c)) return expected(std::string("'") + c + "'" + in_szContext);
        return advance();
    }
    bool identifier(std::string& out_strName, const char* in_szWhat) {
        if (m_token.kind != Token::IDENT) return expected(in_szWhat);
        out_strName = m_token.strText;
        return advance();
    }

    // name [<p, ...>] ( [a, ...] ) = expression ;
    bool definition(Definition& out_def) {
        out_def.iLine = m_token.iLine;
        out_def.iColumn = m_token.iColumn;
        if (!identifier(out_def.strName, "a definition name")) return false;
        if (isPunct('<')) {
            if (!advance()) return false;
            do {
                std::string strParam;
                const Token name = m_token;
                if (!identifier(strParam, "a template parameter name")) return false;
                for (const std::string& s : out_def.vTemplateParams)
                    if (s == strParam) {
                        m_strError = errorPrefix(m_strScript, name.iLine, name.iColumn) + "template parameter '" + strParam +
                                     "' declared twice";
                        return false;
                    }
                out_def.vTemplateParams.push_back(strParam);
                if (!isPunct(',')) break;
                if (!advance()) return false;
            } while (true);
            if (!expect('>', " after the template parameters")) return false;
        }
        if (!expect('(', " after the definition name")) return false;
        if (!isPunct(')')) {
            do {
                std::string strArg;
                const Token name = m_token;
                if (!identifier(strArg, "an argument name")) return false;
                for (const std::string& s : out_def.vArguments)
                    if (s == strArg) {
                        m_strError = errorPrefix(m_strScript, name.iLine, name.iColumn) + "argument '" + strArg +
                                     "' declared twice";
                        return false;
                    }
                for (const std::string& s : out_def.vTemplateParams)
                    if (s == strArg) {
                        m_strError = errorPrefix(m_strScript, name.iLine, name.iColumn) + "'" + strArg +
                                     "' is both a template parameter and an argument";
                        return false;
                    }
                out_def.vArguments.push_back(strArg);
                if (!isPunct(',')) break;
                if (!advance()) return false;
            } while (true);
        }
        if (!expect(')', " after the arguments")) return false;
        if (!expect('=', " after the definition head")) return false;
        if (!expression(out_def.pBody, 0)) return false;
        if (!isPunct(';')) return expected("';' after the definition of '" + out_def.strName + "'");
        return advance();
    }

    // Bounds recursion. Each parenthesis costs four units: expression at depth d reaches primary
    // at d+3, and the inner expression starts at d+4.
    bool tooDeep(int in_iDepth) {
        if (in_iDepth <= s_iMaxNestingDepth) return false;
        m_strError = errorPrefix(m_strScript, m_token.iLine, m_token.iColumn) + "expression nested too deeply";
        return true;
    }

    typedef bool (Parser::*Level)(std::unique_ptr<AstNode>&, int);

    // One level of left-associative binary operators: operand { op operand },
    // the operands read by the next level down.
    bool binaryLevel(std::unique_ptr<AstNode>& out_pNode, int in_iDepth, char in_cFirst, char in_cSecond,
                     Level in_operand) {
        if (tooDeep(in_iDepth)) return false;
        if (!(this->*in_operand)(out_pNode, in_iDepth + 1)) return false;
        while (isPunct(in_cFirst) || isPunct(in_cSecond)) {
            std::unique_ptr<AstNode> pNode(new AstNode);
            pNode->kind = AstNode::BINARY;
            pNode->iLine = m_token.iLine;
            pNode->iColumn = m_token.iColumn;
            pNode->cOperator = m_token.strText[0];
            if (!advance()) return false;
            std::unique_ptr<AstNode> pRight;
            if (!(this->*in_operand)(pRight, in_iDepth + 1)) return false;
            pNode->vChildren.push_back(std::move(out_pNode));
            pNode->vChildren.push_back(std::move(pRight));
            out_pNode = std::move(pNode);
        }
        return true;
    }

    // Lowest precedence: '+' and '-' over terms of '*' and '/'.
    bool expression(std::unique_ptr<AstNode>& out_pNode, int in_iDepth) {
        return binaryLevel(out_pNode, in_iDepth, '+', '-', &Parser::term);
    }

    bool term(std::unique_ptr<AstNode>& out_pNode, int in_iDepth) {
        return binaryLevel(out_pNode, in_iDepth, '*', '/', &Parser::unary);
    }

    // A '-' builds a NEGATE node, and a '+' is dropped without a node. Indexing is applied inside,
    // so -v[0] negates the element, and v[0][1] indexes left to right.
    bool unary(std::unique_ptr<AstNode>& out_pNode, int in_iDepth) {
        if (tooDeep(in_iDepth)) return false;
        if (isPunct('-')) {
            out_pNode.reset(new AstNode);
            out_pNode->kind = AstNode::NEGATE;
            out_pNode->iLine = m_token.iLine;
            out_pNode->iColumn = m_token.iColumn;
            if (!advance()) return false;
            std::unique_ptr<AstNode> pOperand;
            if (!unary(pOperand, in_iDepth + 1)) return false;
            out_pNode->vChildren.push_back(std::move(pOperand));
            return true;
        }
        if (isPunct('+')) {
            if (!advance()) return false;
            return unary(out_pNode, in_iDepth + 1);
        }
        if (!primary(out_pNode, in_iDepth + 1)) return false;
        while (isPunct('[')) {
            std::unique_ptr<AstNode> pNode(new AstNode);
            pNode->kind = AstNode::INDEX;
            pNode->iLine = m_token.iLine;
            pNode->iColumn = m_token.iColumn;
            if (!advance()) return false;
            std::unique_ptr<AstNode> pIndex;
            if (!expression(pIndex, in_iDepth + 1)) return false;
            if (!expect(']', " after the index")) return false;
            pNode->vChildren.push_back(std::move(out_pNode));
            pNode->vChildren.push_back(std::move(pIndex));
            out_pNode = std::move(pNode);
        }
        return true;
    }

    // The node gets the current token's position before its kind is known. Parentheses leave no
    // node of their own: the inner expression replaces it, so (a) parses like a.
    bool primary(std::unique_ptr<AstNode>& out_pNode, int in_iDepth) {
        if (tooDeep(in_iDepth)) return false;
        out_pNode.reset(new AstNode);
        out_pNode->iLine = m_token.iLine;
        out_pNode->iColumn = m_token.iColumn;
        if (m_token.kind == Token::NUMBER) {
            out_pNode->kind = AstNode::NUMBER;
            out_pNode->dNumber = m_token.dNumber;
            return advance();
        }
        if (isPunct('(')) {
            if (!advance()) return false;
            if (!expression(out_pNode, in_iDepth + 1)) return false;
            return expect(')', " to close the parenthesis");
        }
        if (isPunct('{')) {
            out_pNode->kind = AstNode::VECTOR;
            if (!advance()) return false;
            if (!isPunct('}')) {
                // Elements are separated by commas. {} is empty, and a trailing comma, as in {1,},
                // fails because an expression must follow.
                do {
                    std::unique_ptr<AstNode> pElement;
                    if (!expression(pElement, in_iDepth + 1)) return false;
                    out_pNode->vChildren.push_back(std::move(pElement));
                    if (!isPunct(',')) break;
                    if (!advance()) return false;
                } while (true);
            }
            return expect('}', " to close the vector");
        }
        if (m_token.kind != Token::IDENT) return expected("an expression");
        std::string strName = m_token.strText;
        if (!advance()) return false;
        // A qualified name must be called; it cannot stand alone as a value.
        if (isPunct('.')) {
            // script.function: a qualified call
            if (!advance()) return false;
            out_pNode->strQualifier = strName;
            if (!identifier(strName, "a function name after '.'")) return false;
            if (!isPunct('<') && !isPunct('('))
                return expected("'(' after '" + out_pNode->strQualifier + "." + strName + "'");
        }
        out_pNode->strName = strName;
        // A name followed by '<' always starts template arguments, so '<' never acts as an
        // operator after a name.
        if (!isPunct('<') && !isPunct('(')) {
            out_pNode->kind = AstNode::NAME;
            return true;
        }
        out_pNode->kind = AstNode::CALL;
        if (isPunct('<')) {
            if (!advance()) return false;
            do {
                TemplateArg arg;
                if (!templateArgument(arg)) return false;
                out_pNode->vTemplateArgs.push_back(arg);
                if (!isPunct(',')) break;
                if (!advance()) return false;
            } while (true);
            if (!expect('>', " after the template arguments")) return false;
        }
        if (!expect('(', " for the call arguments")) return false;
        if (!isPunct(')')) {
            do {
                std::unique_ptr<AstNode> pArg;
                if (!expression(pArg, in_iDepth + 1)) return false;
                out_pNode->vChildren.push_back(std::move(pArg));
                if (!isPunct(',')) break;
                if (!advance()) return false;
            } while (true);
        }
        return expect(')', " to close the call");
    }

    // [dotted.name =] (number | -number | "text" | template parameter)
    bool templateArgument(TemplateArg& out_arg) {
        out_arg.iLine = m_token.iLine;
        out_arg.iColumn = m_token.iColumn;
        if (m_token.kind == Token::IDENT) {
            std::string strName = m_token.strText;
            if (!advance()) return false;
            if (isPunct('.') || isPunct('=')) {
                while (isPunct('.')) {
                    if (!advance()) return false;
                    std::string strPart;
                    if (!identifier(strPart, "a parameter name part after '.'")) return false;
                    strName += "." + strPart;
                }
                if (!expect('=', " after the parameter name")) return false;
                out_arg.strParamName = strName;
                return templateValue(out_arg);
            }
            out_arg.kind = TemplateArg::REFERENCE;
            out_arg.strText = strName;
            return true;
        }
        return templateValue(out_arg);
    }

    // A sign is allowed only before a number, so -x is an error.
    bool templateValue(TemplateArg& out_arg) {
        bool bNegative = false;
        if (isPunct('-') || isPunct('+')) {
            bNegative = isPunct('-');
            if (!advance()) return false;
            if (m_token.kind != Token::NUMBER) return expected("a number after the sign");
        }
        if (m_token.kind == Token::NUMBER) {
            out_arg.kind = TemplateArg::NUMBER;
            out_arg.dNumber = bNegative ? -m_token.dNumber : m_token.dNumber;
            return advance();
        }
        if (m_token.kind == Token::TEXT) {
            out_arg.kind = TemplateArg::TEXT;
            out_arg.strText = m_token.strText;
            return advance();
        }
        // A reference is accepted here only in the named form, as in n = p; the unnamed identifier
        // case never reaches this point.
        if (m_token.kind == Token::IDENT && out_arg.strParamName.empty() == false) {
            out_arg.kind = TemplateArg::REFERENCE;
            out_arg.strText = m_token.strText;
            return advance();
        }
        return expected("a template argument (number, text or template parameter)");
    }

    Lexer m_lexer;
    const std::string& m_strScript;
    Token m_token;
    std::string m_strError;
};

} // namespace

// The name goes into error messages and becomes the script's name. Definitions parsed before a
// failure stay in out_script.
bool parseScript(const std::string& in_strText, const std::string& in_strName, ScriptAst& out_script,
                 std::string& out_strError) {
    Parser parser(in_strText, in_strName);
    return parser.parse(out_script, out_strError);
}

} // namespace Detail
} // namespace Xpr
} // namespace Math
} // namespace Telvaro
