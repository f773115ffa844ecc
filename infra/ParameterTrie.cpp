// ParameterTrie: the parameter tree, the reader and writer of the parameter
// text format and the resolution of "${NAME}" references.
#include <telvaro/ParameterTrie.h>

#include <telvaro/Assertion.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/StringUtil.h>

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <unordered_map>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ParameterTrie")

namespace Telvaro {

namespace {

const char* const s_szLog4cplusPrefix = "log4cplus";

inline bool isSpace(char in_c) { return std::isspace(static_cast<unsigned char>(in_c)) != 0; }

// Blank lines and lines whose first non-blank character is "#".
bool isBlankOrComment(const std::string& in_strLine) {
    for (char c : in_strLine) {
        if (isSpace(c)) continue;
        return c == '#';
    }
    return true;
}

// The value's text output.
void appendValueText(const ParameterValue& in_value, std::string& io_strOut) {
    if (in_value.getType() == ParameterValue::STRING_TYPE) {
        const char* szText = in_value;
        if (szText) io_strOut += szText;
        return;
    }
    std::ostringstream text;
    text << in_value;
    io_strOut += text.str();
}

std::string valueText(const ParameterValue& in_value) {
    std::string strText;
    appendValueText(in_value, strText);
    return strText;
}

// The node of a dotted name, split as dottedStringToVectorNoResize does
// ("a..b" gives a, "", b; a trailing "." adds no component; "" is the root).
// Each thread reuses one key buffer, so a look-up allocates nothing once
// the buffer has grown to the longest component.
template <class NodeT>
NodeT* findNodeByName(NodeT* in_pRoot, const char* in_szName) {
    if (!in_szName) return nullptr;
    thread_local std::string t_strKey;
    NodeT* pNode = in_pRoot;
    const char* pStart = in_szName;
    for (const char* p = in_szName;; ++p) {
        if (*p != '.' && *p != '\0') continue;
        if (*p == '\0' && p == pStart) break;
        t_strKey.assign(pStart, static_cast<std::size_t>(p - pStart));
        pNode = pNode->findChild(t_strKey);
        if (!pNode) return nullptr;
        if (*p == '\0') break;
        pStart = p + 1;
    }
    return pNode;
}

// The environment-variable substitution of the logging library's
// configurator: every "${VAR}" whose variable is set to a non-empty text is
// replaced by it (replacements are not searched again); other references
// stay as they are.  A "${" without a closing "}" fails (reported on the
// logging library's internal log) and leaves out_strResult equal to the
// input.
bool substituteEnvironmentVariables(const std::string& in_strText, std::string& out_strResult) {
    std::string strPattern(in_strText);
    std::string::size_type uiPos = 0;
    while (true) {
        const std::string::size_type uiStart = strPattern.find("${", uiPos);
        if (uiStart == std::string::npos) {
            out_strResult.swap(strPattern);
            return true;
        }
        const std::string::size_type uiStop = strPattern.find('}', uiStart);
        if (uiStop == std::string::npos) {
            std::ostringstream message;
            message << '"' << strPattern << "\" has no closing brace. Opening brace at position " << uiStart << ".";
            log4cplus::helpers::getLogLog().error(message.str());
            out_strResult = in_strText;
            return false;
        }
        const std::string strName(strPattern, uiStart + 2, uiStop - (uiStart + 2));
        const char* szValue = strName.find('\0') == std::string::npos ? std::getenv(strName.c_str()) : nullptr;
        if (szValue && *szValue) {
            const std::string strValue(szValue);
            strPattern.replace(uiStart, uiStop - uiStart + 1, strValue);
            uiPos = uiStart + strValue.size();
        } else {
            uiPos = uiStop + 1;
        }
    }
}

// Replaces every occurrence of in_strFind in io_strText; false, with the
// text unchanged, when the result would exceed in_uiMaxLength.
bool replaceAllBounded(std::string& io_strText, const std::string& in_strFind, const std::string& in_strReplace,
                       std::size_t in_uiMaxLength) {
    std::string strResult;
    std::string::size_type uiPos = 0;
    while (true) {
        const std::string::size_type uiHit = io_strText.find(in_strFind, uiPos);
        if (uiHit == std::string::npos) break;
        strResult.append(io_strText, uiPos, uiHit - uiPos);
        strResult += in_strReplace;
        uiPos = uiHit + in_strFind.size();
        if (strResult.size() > in_uiMaxLength) return false;
    }
    strResult.append(io_strText, uiPos, std::string::npos);
    if (strResult.size() > in_uiMaxLength) return false;
    io_strText.swap(strResult);
    return true;
}

// At most this many characters of an over-long line go into a message.
const std::size_t s_uiMaxQuotedLength = 200;

std::string quoteStart(const std::string& in_strText) {
    if (in_strText.size() <= s_uiMaxQuotedLength) return in_strText;
    return in_strText.substr(0, s_uiMaxQuotedLength) + "...";
}

} // namespace

const std::size_t ParameterTrie::s_uiMaxSubstitutedLineLength;
const std::size_t ParameterTrie::s_uiMaxSubstitutionTextPerRead;

class ParameterTrie::SubstitutionBudget {
public:
    SubstitutionBudget() : m_uiUsed(0) {}
    // False once the text created or gone through exceeds the limit.
    bool take(std::size_t in_uiCharacters) {
        if (in_uiCharacters > s_uiMaxSubstitutionTextPerRead - m_uiUsed) {
            m_uiUsed = s_uiMaxSubstitutionTextPerRead;
            return false;
        }
        m_uiUsed += in_uiCharacters;
        return true;
    }
    // in_ulLineNumber 0: while retrying the lines put aside.
    static void report(const Logger& in_logger, unsigned long in_ulLineNumber) {
        if (in_ulLineNumber != 0) {
            TELVARO_LOG_ERROR(in_logger, "Unable to load parameters: substituting references needs more than "
                                             << s_uiMaxSubstitutionTextPerRead << " characters of text in one read (line "
                                             << in_ulLineNumber << ")");
        } else {
            TELVARO_LOG_ERROR(in_logger, "Unable to load parameters: substituting references needs more than "
                                             << s_uiMaxSubstitutionTextPerRead
                                             << " characters of text in one read (retrying the lines put aside)");
        }
    }

private:
    std::size_t m_uiUsed;
};


// ---------------------------------------------------------------------------
// Construction and tree access

ParameterTrie::ParameterTrie(const ParameterValueTrie& in_trie)
    : Object(), ROConfiguration(), Configuration(), OutputStreamable(), ParameterValueTrie(in_trie) {}

ParameterTrie::ParameterTrie(const ParameterTrie& in_other)
    : Object(), ROConfiguration(), Configuration(), OutputStreamable(), ParameterValueTrie(in_other) {}

ParameterTrie& ParameterTrie::operator=(const ParameterTrie& in_other) {
    if (this != &in_other) ParameterValueTrie::operator=(in_other);
    return *this;
}

ParameterTrie& ParameterTrie::operator=(const ParameterValueTrie& in_trie) {
    if (static_cast<const ParameterValueTrie*>(this) != &in_trie) ParameterValueTrie::operator=(in_trie);
    return *this;
}

ParameterTrie::~ParameterTrie() {}

void ParameterTrie::clearAll() {
    clear();
    setValue(ParameterValue());
}

ParameterTrie::const_iterator ParameterTrie::find(const char* in_szName) const {
    if (!in_szName) return end();
    std::vector<std::string> vParts;
    dottedStringToVector(in_szName, vParts);
    return ParameterValueTrie::find(vParts.begin(), vParts.end());
}

ParameterTrie::iterator ParameterTrie::find(const char* in_szName) {
    if (!in_szName) return end();
    std::vector<std::string> vParts;
    dottedStringToVector(in_szName, vParts);
    return ParameterValueTrie::find(vParts.begin(), vParts.end());
}

const ParameterValueTrie* ParameterTrie::fastFind(const char* in_szName, std::vector<std::string>& io_vParts) const {
    if (!in_szName) return nullptr;
    const std::size_t uiCount = dottedStringToVectorNoResize(in_szName, io_vParts);
    return findNode(io_vParts.begin(), io_vParts.begin() + static_cast<std::ptrdiff_t>(uiCount));
}

std::pair<ParameterTrie::iterator, bool> ParameterTrie::insert(const char* in_szName, const ParameterValue& in_value) {
    TELVARO_ASSERT_LOG(in_szName != nullptr, *fileScopeLogger());
    if (!in_szName) return std::pair<iterator, bool>(end(), false);
    std::vector<std::string> vParts;
    dottedStringToVector(in_szName, vParts);
    // A new name below a node that already holds the most names it may is
    // refused: names whose hashes are alike share one probe run of the
    // node's table, and every look-up there compares with each of them.
    const ParameterValueTrie* pNode = this;
    for (const std::string& strPart : vParts) {
        const ParameterValueTrie* pChild = pNode->findChild(strPart);
        if (pChild) {
            pNode = pChild;
            continue;
        }
        if (pNode->getChildren().size() >= s_uiMaxNamesPerNode) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "refused parameter " << in_szName << ": "
                                                      << s_uiMaxNamesPerNode
                                                      << " names already share its parent, the most allowed");
            return std::pair<iterator, bool>(end(), false);
        }
        break;
    }
    return ParameterValueTrie::insert(vParts.begin(), vParts.end(), in_value);
}

void ParameterTrie::getParameter(const char* in_szName, ParameterValue& out_value) const {
    const ParameterValueTrie* pNode = findNodeByName(static_cast<const ParameterValueTrie*>(this), in_szName);
    if (pNode) out_value = pNode->getValue();
    else out_value = ParameterValue();
}

bool ParameterTrie::setParameter(const char* in_szName, const ParameterValue& in_value) {
    std::pair<iterator, bool> r = insert(in_szName, in_value);
    if (r.first.isEnd()) return false;
    if (!r.second) r.first.getNode()->setValue(in_value);
    return true;
}

// ---------------------------------------------------------------------------
// Writing

std::ostream& ParameterTrie::write(std::ostream& out) const { return writeImpl(out, '\n'); }

std::ostream& ParameterTrie::write(std::ostream& out, char in_cSeparator) const { return writeImpl(out, in_cSeparator); }

std::ostream& ParameterTrie::writeImpl(std::ostream& out, char in_cSeparator) const {
    bool bFirst = true;
    std::string strName;
    for (const_iterator it = begin(); it != end(); ++it) {
        const ParameterValue& value = it.getValue();
        if (value.getType() == ParameterValue::UNDEF_TYPE) continue;
        if (!bFirst) out << in_cSeparator;
        bFirst = false;
        out << vectorToDottedString(it.getPath(), strName) << '=' << value;
    }
    return out;
}

void ParameterTrie::convertTo(log4cplus::helpers::Properties& out_properties) const {
    std::string strName;
    for (const_iterator it = begin(); it != end(); ++it) {
        const ParameterValue& value = it.getValue();
        if (value.getType() == ParameterValue::UNDEF_TYPE) continue;
        out_properties.setProperty(vectorToDottedString(it.getPath(), strName), valueText(value));
    }
}

// ---------------------------------------------------------------------------
// Reading

bool ParameterTrie::hasForbiddenByte(const std::string& in_strLine) {
    // A NUL would silently cut the line short wherever it is used as a text.
    return in_strLine.find('\0') != std::string::npos;
}

std::istream& ParameterTrie::read(std::istream& in, const ParameterInfoDB* in_pDefinitions, char in_cDelimiter,
                                  bool in_bSubstitute, LineVector* io_pPending, const ParameterTrie* in_pOther) {
    // Our own failures are collected and applied at the end, so the
    // caller's exception mask sees the final state only (not the failbit of
    // the last, empty read).
    const std::ios_base::iostate exceptionMask = in.exceptions();
    in.exceptions(std::ios_base::goodbit);

    // The read stops at once: the lines stored so far stay, nothing is
    // retried, and the stream fails.
    const auto stopRead = [&in, exceptionMask]() -> std::istream& {
        in.setstate(std::ios_base::failbit);
        in.exceptions(exceptionMask);
        return in;
    };

    const Logger& logger = *fileScopeLogger();
    SubstitutionBudget budget;
    std::string strLine;
    std::string strResolved;
    unsigned long ulLineNumber = 0;
    try {
        while (std::getline(in, strLine, in_cDelimiter)) {
            ++ulLineNumber;
            if (isBlankOrComment(strLine)) continue;
            if (hasForbiddenByte(strLine)) {
                TELVARO_LOG_ERROR(logger, "parse error at line " << ulLineNumber << ". failed to parse : " << strLine);
                return stopRead();
            }
            const std::string* pLine = &strLine;
            if (in_bSubstitute) {
                strResolved.clear();
                const bool bResolved = substituteVars(strLine, strResolved, in_pOther);
                if (strResolved != strLine && !budget.take(strResolved.size())) {
                    SubstitutionBudget::report(logger, ulLineNumber);
                    return stopRead();
                }
                if (!bResolved) {
                    if (!io_pPending) {
                        TELVARO_LOG_ERROR(logger, "Unable to resolve line [" << strResolved << "]. Parameter unknown");
                        return stopRead();
                    }
                    TELVARO_LOG_DEBUG(logger, "Adding line to unresolved vector: " << strResolved);
                    io_pPending->push_back(strResolved);
                    continue;
                }
                pLine = &strResolved;
            }
            if (!addToTrie(in_pDefinitions, *pLine)) {
                TELVARO_LOG_ERROR(logger, "parse error at line " << ulLineNumber << ". failed to parse : " << *pLine);
                return stopRead();
            }
        }
        if (io_pPending) {
            const PendingResult result = resolvePendingLines(in_pDefinitions, *io_pPending, in_pOther, budget);
            if (result == PENDING_OVER_BUDGET) SubstitutionBudget::report(logger, 0);
            if (result != PENDING_DONE) return stopRead();
        }
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(logger, "failed to read parameters after line " << ulLineNumber << " : " << e.what());
        in.setstate(std::ios_base::badbit);
    }

    if (in.eof() && !in.bad()) in.clear(std::ios_base::eofbit);
    if (in.fail() || in.bad()) TELVARO_LOG_ERROR(logger, "failed to load ParameterTrie");
    in.exceptions(exceptionMask);
    return in;
}

bool ParameterTrie::addToTrie(const ParameterInfoDB* in_pDefinitions, const std::string& in_strLine) {
    if (hasForbiddenByte(in_strLine)) return false;
    Parameter parameter;
    if (in_pDefinitions) {
        const Parameter::InitResult result = parameter.initFromText(in_strLine.c_str(), *in_pDefinitions);
        switch (result) {
        case Parameter::INIT_FAILED:
            return false;
        case Parameter::INIT_UNKNOWN_PARAMETER: {
            const std::string& strName = parameter.getName();
            if (strName.compare(0, std::strlen(s_szLog4cplusPrefix), s_szLog4cplusPrefix) == 0) break;
            const Logger& logger = *fileScopeLogger();
            // The closest name is part of the message: only searched for when
            // the warning is written.
            if (logger.isEnabledFor(WARN_LOG_LEVEL) && logger.getChainedNumAppender() != 0) {
                std::string strClosest;
                const bool bKnown = in_pDefinitions->validateParamName(strName.c_str(), strClosest);
                TELVARO_ASSERT_LOG(!bKnown, logger);
                TELVARO_LOG_WARN(logger, "Unknown parameter : " << strName << ". Closest known parameter : "
                                                                << strClosest);
            }
            break;
        }
        case Parameter::INIT_WRONG_TYPE: {
            ParameterInfo info;
            const bool bFound = in_pDefinitions->retrieve(parameter.getName().c_str(), info);
            TELVARO_ASSERT_LOG(bFound, *fileScopeLogger());
            TELVARO_LOG_WARN(*fileScopeLogger(),
                             "Parameter " << parameter.getName() << " with type "
                                          << ParameterValue::getTypeAsString(parameter.getValue().getType())
                                          << " has wrong type. Should be "
                                          << ParameterValue::getTypeAsString(info.m_type));
            break;
        }
        case Parameter::INIT_OK:
            break;
        default:
            TELVARO_ASSERT_LOG(result == Parameter::INIT_OK, *fileScopeLogger());
            return false;
        }
    } else if (parameter.initFromText(in_strLine.c_str(), ParameterValue::UNDEF_TYPE) == Parameter::INIT_FAILED) {
        return false;
    }

    const ParameterValue& value = parameter.getValue();
    TELVARO_ASSERT_LOG(value.getType() != ParameterValue::UNDEF_TYPE, *fileScopeLogger());
    if (value.getType() == ParameterValue::UNDEF_TYPE) return false;

    std::pair<iterator, bool> r = insert(parameter.getName().c_str(), value);
    if (r.first.isEnd()) return false;
    if (!r.second) {
        ParameterValue& stored = r.first.getNode()->getValue();
        if (stored.getType() != ParameterValue::UNDEF_TYPE) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "Parameter " << parameter.getName() << " redefined from " << stored
                                                              << " to " << value);
        }
        stored = value;
    }
    return true;
}

// ---------------------------------------------------------------------------
// References

bool ParameterTrie::getKey(const char* in_szLineStart, const char* in_szLineEnd, KeyMatch& out_match) {
    if (!in_szLineStart || !in_szLineEnd) return false;
    const char* p = in_szLineStart;
    while (in_szLineEnd - p >= 3) {
        const void* pHit = std::memchr(p, '$', static_cast<std::size_t>(in_szLineEnd - p));
        if (!pHit) return false;
        const char* szDollar = static_cast<const char*>(pHit);
        if (szDollar + 1 < in_szLineEnd && szDollar[1] == '{') {
            const char* q = szDollar + 2;
            while (q < in_szLineEnd && *q != '$' && *q != '{' && *q != '}') ++q;
            if (q < in_szLineEnd && *q == '}') {
                out_match.szRefBegin = szDollar;
                out_match.szNameBegin = szDollar + 2;
                out_match.szNameEnd = q;
                out_match.szRefEnd = q + 1;
                return true;
            }
        }
        p = szDollar + 1;
    }
    return false;
}

bool ParameterTrie::getKey(const std::string& in_strLine, std::string& out_strName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ParameterTrie::getKey(in_strConfigLine, out_strKey");
    KeyMatch match;
    if (!getKey(in_strLine.data(), in_strLine.data() + in_strLine.size(), match)) return false;
    out_strName = match.name();
    return true;
}

namespace {

// The value of a reference: from the trie, from the other configuration,
// then from the environment.  False when none has it.
bool lookUpReference(const ParameterTrie& in_trie, const ParameterTrie* in_pOther, const std::string& in_strName,
                     std::string& out_strReplacement, const Logger& in_logger) {
    ParameterValue value;
    in_trie.getParameter(in_strName.c_str(), value);
    if (value.getType() == ParameterValue::UNDEF_TYPE && in_pOther) in_pOther->getParameter(in_strName.c_str(), value);
    if (value.getType() != ParameterValue::UNDEF_TYPE) {
        TELVARO_LOG_DEBUG(in_logger, "Parameter for key: " << in_strName << " is: " << value);
        out_strReplacement.clear();
        appendValueText(value, out_strReplacement);
        return true;
    }
    // A name holding a NUL or "=" cannot name a variable.
    if (in_strName.find('\0') == std::string::npos && in_strName.find('=') == std::string::npos) {
        const char* szEnv = std::getenv(in_strName.c_str());
        if (szEnv) {
            out_strReplacement.assign(szEnv);
            return true;
        }
    }
    return false;
}

} // namespace

bool ParameterTrie::substituteVars(const std::string& in_strLine, std::string& io_strOut,
                                   const ParameterTrie* in_pOther) const {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "ParameterTrie::substituteVars");
    bool bOK = true;
    const char* p = in_strLine.data();
    const char* const pEnd = p + in_strLine.size();
    const std::size_t uiStartSize = io_strOut.size();
    KeyMatch match;
    std::string strName;
    std::string strReplacement;
    while (true) {
        bool bFound;
        {
            TELVARO_TRACE_SCOPE(logger, "ParameterTrie::getKey(in_lineStart, in_lineEnd, out_matches)");
            bFound = getKey(p, pEnd, match);
        }
        if (!bFound) break;
        strName.assign(match.szNameBegin, match.szNameEnd);
        if (!lookUpReference(*this, in_pOther, strName, strReplacement, logger)) {
            bOK = false;
            strReplacement.assign(match.szRefBegin, match.szRefEnd);
        }
        TELVARO_LOG_DEBUG(logger, "Parameter value: " << strReplacement);
        io_strOut.append(p, match.szRefBegin);
        io_strOut += strReplacement;
        p = match.szRefEnd;
        if (io_strOut.size() - uiStartSize > s_uiMaxSubstitutedLineLength) {
            TELVARO_LOG_ERROR(logger, "Unable to substitute line [" << quoteStart(in_strLine) << "]. Longer than "
                                                                    << s_uiMaxSubstitutedLineLength
                                                                    << " characters after substitution");
            // The line stays as written: it counts as unresolved.
            io_strOut.resize(uiStartSize);
            io_strOut += in_strLine;
            return false;
        }
    }
    io_strOut.append(p, pEnd);
    return bOK;
}

namespace {

// True when in_strLine is NAME (at its very start), blanks, "=", blanks and
// a value; the value (the rest of the line) goes to out_strValue.
bool lineDefines(const std::string& in_strLine, const std::string& in_strName, std::string& out_strValue) {
    if (in_strLine.compare(0, in_strName.size(), in_strName) != 0) return false;
    std::string::size_type uiPos = in_strName.size();
    while (uiPos < in_strLine.size() && in_strLine[uiPos] == ' ') ++uiPos;
    if (uiPos >= in_strLine.size() || in_strLine[uiPos] != '=') return false;
    ++uiPos;
    while (uiPos < in_strLine.size() && in_strLine[uiPos] == ' ') ++uiPos;
    out_strValue.assign(in_strLine, uiPos, std::string::npos);
    return true;
}

} // namespace

namespace Detail {

// The retry step shared by findKeyValueInVector and resolveInVector: the
// name it looked for is given back so that the caller can see a cycle.
// The reference looked for is the first one that neither the trie, the
// other configuration nor the environment can resolve (the first one of
// the line when all can).
bool findKeyValueInPendingLines(const ParameterTrie& in_trie, const ParameterTrie* in_pOther, std::string* in_pLine,
                                const std::string* in_pEnd, std::string*& out_pNext, std::string& out_strName,
                                const Logger& in_logger) {
    TELVARO_TRACE_SCOPE(in_logger, "ParameterTrie::findKeyInVector");
    out_pNext = in_pLine + 1;
    const char* const pBegin = in_pLine->data();
    const char* const pEnd = pBegin + in_pLine->size();
    ParameterTrie::KeyMatch match;
    bool bHaveKey = false;
    std::string strReplacement;
    for (const char* p = pBegin; ParameterTrie::getKey(p, pEnd, match); p = match.szRefEnd) {
        const std::string strName = match.name();
        if (!bHaveKey) {
            out_strName = strName;
            bHaveKey = true;
        }
        if (!lookUpReference(in_trie, in_pOther, strName, strReplacement, in_logger)) {
            out_strName = strName;
            break;
        }
    }
    if (!bHaveKey) {
        TELVARO_LOG_DEBUG(in_logger, "No parameter tag of form ${x.y.z} in config line: " << *in_pLine);
        return false;
    }
    std::string strValue;
    for (const std::string* pOther = in_pLine + 1; pOther < in_pEnd; ++pOther) {
        if (!lineDefines(*pOther, out_strName, strValue)) continue;
        const std::string strReference = "${" + out_strName + "}";
        if (!replaceAllBounded(*in_pLine, strReference, strValue, ParameterTrie::s_uiMaxSubstitutedLineLength)) {
            TELVARO_LOG_ERROR(in_logger, "Unable to substitute line [" << quoteStart(*in_pLine) << "]. Longer than "
                                                                       << ParameterTrie::s_uiMaxSubstitutedLineLength
                                                                       << " characters after substitution");
            return false;
        }
        out_pNext = in_pLine;
        return true;
    }
    TELVARO_LOG_DEBUG(in_logger, "Value of parameter: " << out_strName
                                                        << " not defined yet. Value might in an other configuration file");
    return false;
}

} // namespace Detail

bool ParameterTrie::findKeyValueInVector(std::string* in_pLine, const std::string* in_pEnd, std::string*& out_pNext) {
    if (!in_pLine) return false;
    std::string strName;
    return Detail::findKeyValueInPendingLines(*this, nullptr, in_pLine, in_pEnd, out_pNext, strName,
                                              *fileScopeLogger());
}

bool ParameterTrie::resolveInVector(std::string* in_pLine, const std::string* in_pEnd, std::string& out_strResolved,
                                    const ParameterTrie* in_pOther) {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "ParameterTrie::resolveInVector");
    if (!in_pLine) return false;
    // Each replacement takes out every reference to one name; a name that
    // comes back means that its value leads to itself.
    std::vector<std::string> vTried;
    std::string* pLine = in_pLine;
    std::string strName;
    while (true) {
        out_strResolved.clear();
        if (substituteVars(*pLine, out_strResolved, in_pOther)) return true;
        std::string* pNext = nullptr;
        if (!Detail::findKeyValueInPendingLines(*this, in_pOther, pLine, in_pEnd, pNext, strName, logger)) return false;
        if (std::find(vTried.begin(), vTried.end(), strName) != vTried.end()) {
            TELVARO_LOG_ERROR(logger, "Reference cycle through ${" << strName << "} in config line: " << *pLine);
            return false;
        }
        vTried.push_back(strName);
        pLine = pNext;
    }
}

// ---------------------------------------------------------------------------
// Resolving the pending lines
//
// Each pending line is tried once, in order, against the trie as it is at
// that moment (earlier pending lines already stored), the other
// configuration and the environment; a reference none of them resolves
// takes the value text of the first later pending line that defines the
// name ("NAME = value" at the very start of the line), whose own references
// are resolved in the same way.  The value a later line gives a name is
// worked out once and kept (a memo per pending line), so a chain of forward
// references costs one pass instead of one walk of the chain per line.
//
// A memo is worked out for the line being resolved and stays right while
// nothing it looked at changes: it is dropped when a line is stored under a
// name some memo looked up (the trie now answers for it) and when the
// resolution passes a line some memo took a value from (later lines no
// longer see it).  Both are rare; they only cost a new computation, and the
// value text a memo goes through counts toward the read's substitution
// budget, so a file made to force recomputation after recomputation still
// ends in bounded time.

namespace {

const std::size_t s_uiNone = static_cast<std::size_t>(-1);

// The trie node a name leads to, as a text: every component followed by
// ".", so that names reaching the same node ("a" and "a.") give the same
// text and the root ("") differs from a child named "".
std::string nodeKey(const std::string& in_strName) {
    std::string strKey;
    const char* const szName = in_strName.c_str();
    const char* pStart = szName;
    for (const char* p = szName;; ++p) {
        if (*p != '.' && *p != '\0') continue;
        if (*p == '\0' && p == pStart) break;
        strKey.append(pStart, p);
        strKey += '.';
        if (*p == '\0') break;
        pStart = p + 1;
    }
    return strKey;
}

// The pending lines by the name they define for a reference: NAME at the
// very start of the line, blanks, "=", blanks, then the value.  A line is
// filed under the text before its first "=" less its trailing blanks; a
// reference name with k trailing blanks matches a line with at least k
// blanks there.  A name holding "=" is never the name of a line.
class PendingDefinitions {
public:
    explicit PendingDefinitions(const ParameterTrie::LineVector& in_vLines) {
        for (std::size_t i = 0; i < in_vLines.size(); ++i) {
            const std::string& strLine = in_vLines[i];
            const std::string::size_type uiEquals = strLine.find('=');
            if (uiEquals == std::string::npos) continue;
            std::string::size_type uiNameEnd = uiEquals;
            while (uiNameEnd > 0 && strLine[uiNameEnd - 1] == ' ') --uiNameEnd;
            std::string::size_type uiValue = uiEquals + 1;
            while (uiValue < strLine.size() && strLine[uiValue] == ' ') ++uiValue;
            m_lines[strLine.substr(0, uiNameEnd)].vEntries.push_back(Entry{i, uiEquals - uiNameEnd, uiValue});
        }
        for (auto& name : m_lines) name.second.buildTree();
    }

    // The first line after in_uiAfter defining the name (s_uiNone when
    // none), with the position of its value.  Logarithmic in the lines of
    // the name, however many of them have too few blanks.
    std::size_t firstAfter(const std::string& in_strName, std::size_t in_uiAfter, std::size_t& out_uiValue) const {
        if (in_strName.find('=') != std::string::npos) return s_uiNone;
        std::string::size_type uiNameEnd = in_strName.size();
        while (uiNameEnd > 0 && in_strName[uiNameEnd - 1] == ' ') --uiNameEnd;
        const std::size_t uiBlanks = in_strName.size() - uiNameEnd;
        const auto it = m_lines.find(uiBlanks ? in_strName.substr(0, uiNameEnd) : in_strName);
        if (it == m_lines.end()) return s_uiNone;
        const NameLines& lines = it->second;
        const auto entry =
            std::upper_bound(lines.vEntries.begin(), lines.vEntries.end(), in_uiAfter,
                             [](std::size_t in_uiLine, const Entry& in_entry) { return in_uiLine < in_entry.uiLine; });
        const std::size_t uiFound =
            lines.firstWithBlanks(static_cast<std::size_t>(entry - lines.vEntries.begin()), uiBlanks);
        if (uiFound == s_uiNone) return s_uiNone;
        out_uiValue = lines.vEntries[uiFound].uiValue;
        return lines.vEntries[uiFound].uiLine;
    }

private:
    struct Entry {
        std::size_t uiLine;
        std::size_t uiBlanks;
        std::size_t uiValue;
    };

    // The lines of one name in line order, and a tree of the most blanks
    // over ranges of them (leaves padded to a power of two hold 0 and stand
    // for no line: blanks are stored plus one).
    struct NameLines {
        std::vector<Entry> vEntries;
        std::vector<std::size_t> vMostBlanks;
        std::size_t uiLeaves = 0;

        void buildTree() {
            uiLeaves = 1;
            while (uiLeaves < vEntries.size()) uiLeaves *= 2;
            vMostBlanks.assign(2 * uiLeaves, 0);
            for (std::size_t i = 0; i < vEntries.size(); ++i) vMostBlanks[uiLeaves + i] = vEntries[i].uiBlanks + 1;
            for (std::size_t i = uiLeaves - 1; i > 0; --i)
                vMostBlanks[i] = std::max(vMostBlanks[2 * i], vMostBlanks[2 * i + 1]);
        }

        // The first entry at or after in_uiFrom with at least in_uiBlanks
        // blanks (s_uiNone when none).
        std::size_t firstWithBlanks(std::size_t in_uiFrom, std::size_t in_uiBlanks) const {
            if (in_uiFrom >= vEntries.size()) return s_uiNone;
            return search(1, 0, uiLeaves, in_uiFrom, in_uiBlanks + 1);
        }

    private:
        std::size_t search(std::size_t in_uiNode, std::size_t in_uiBegin, std::size_t in_uiEnd, std::size_t in_uiFrom,
                           std::size_t in_uiNeeded) const {
            if (in_uiEnd <= in_uiFrom || vMostBlanks[in_uiNode] < in_uiNeeded) return s_uiNone;
            if (in_uiEnd - in_uiBegin == 1) return in_uiBegin;
            const std::size_t uiMiddle = in_uiBegin + (in_uiEnd - in_uiBegin) / 2;
            const std::size_t uiLeft = search(2 * in_uiNode, in_uiBegin, uiMiddle, in_uiFrom, in_uiNeeded);
            if (uiLeft != s_uiNone) return uiLeft;
            return search(2 * in_uiNode + 1, uiMiddle, in_uiEnd, in_uiFrom, in_uiNeeded);
        }
    };
    std::unordered_map<std::string, NameLines> m_lines;
};

} // namespace

class ParameterTrie::PendingResolver {
public:
    enum Result { RESOLVED, UNRESOLVED, OVER_BUDGET };

    PendingResolver(const ParameterTrie& in_trie, const ParameterTrie* in_pOther, const LineVector& in_vLines,
                    SubstitutionBudget& io_budget, const Logger& in_logger)
        : m_trie(in_trie), m_pOther(in_pOther), m_vLines(in_vLines), m_definitions(in_vLines), m_budget(io_budget),
          m_logger(in_logger), m_vMemos(in_vLines.size()), m_vTakenFrom(in_vLines.size(), 0) {}

    // Resolves line in_uiLine; the lines before it have been dealt with.
    Result resolve(std::size_t in_uiLine, std::string& out_strResolved) {
        Memo& own = m_vMemos[in_uiLine];
        if (own.state == Memo::OK || own.state == Memo::FAILED) forget(own);
        own.state = Memo::UNUSED;
        // From now on no line sees this one as a later line.
        if (m_vTakenFrom[in_uiLine] != 0) dropAll();
        return expand(in_uiLine, out_strResolved);
    }

    // A resolved line was stored under in_strName.
    void stored(const std::string& in_strName) {
        if (m_looked.find(nodeKey(in_strName)) != m_looked.end()) dropAll();
    }

private:
    struct Memo {
        enum State { NONE, BUSY, OK, FAILED, UNUSED };
        Memo() : state(NONE) {}
        State state;
        std::string strText;              // the value, references resolved
        std::vector<std::string> vLooked; // node keys of the names looked up
        std::vector<std::size_t> vTakenFrom; // lines a value was taken from
    };

    struct Frame {
        std::size_t uiMemo; // s_uiNone for the line being resolved
        std::size_t uiPos;
        std::string strOut;
    };

    void forget(Memo& io_memo) {
        for (const std::string& strKey : io_memo.vLooked) {
            const auto it = m_looked.find(strKey);
            if (it != m_looked.end() && --it->second == 0) m_looked.erase(it);
        }
        for (std::size_t uiLine : io_memo.vTakenFrom) --m_vTakenFrom[uiLine];
        io_memo = Memo();
    }

    void dropAll() {
        for (std::size_t uiMemo : m_vComputed) {
            Memo& memo = m_vMemos[uiMemo];
            for (std::size_t uiLine : memo.vTakenFrom) m_vTakenFrom[uiLine] = 0;
            if (memo.state != Memo::UNUSED) memo = Memo();
        }
        m_vComputed.clear();
        m_looked.clear();
    }

    void failFrames(std::vector<Frame>& io_vFrames) {
        for (const Frame& frame : io_vFrames) {
            if (frame.uiMemo == s_uiNone) continue;
            Memo& memo = m_vMemos[frame.uiMemo];
            memo.state = Memo::FAILED;
            memo.strText.clear();
        }
    }

    bool tooLong(const std::string& in_strOut, std::size_t in_uiLine) const {
        if (in_strOut.size() <= s_uiMaxSubstitutedLineLength) return false;
        TELVARO_LOG_ERROR(m_logger, "Unable to substitute line [" << quoteStart(m_vLines[in_uiLine]) << "]. Longer than "
                                                                  << s_uiMaxSubstitutedLineLength
                                                                  << " characters after substitution");
        return true;
    }

    Result expand(std::size_t in_uiLine, std::string& out_strResolved) {
        std::vector<Frame> vFrames;
        vFrames.push_back(Frame{s_uiNone, 0, std::string()});
        std::string strName;
        std::string strReplacement;
        while (true) {
            const std::size_t uiTop = vFrames.size() - 1;
            const std::string& strText = vFrames[uiTop].uiMemo == s_uiNone ? m_vLines[in_uiLine] : m_vLines[vFrames[uiTop].uiMemo];
            const char* const pBegin = strText.data();
            const char* const pEnd = pBegin + strText.size();
            const char* const pPos = pBegin + vFrames[uiTop].uiPos;
            KeyMatch match;
            if (!getKey(pPos, pEnd, match)) {
                // This text is done.
                Frame& frame = vFrames[uiTop];
                frame.strOut.append(pPos, pEnd);
                if (!m_budget.take(frame.strOut.size())) {
                    failFrames(vFrames);
                    return OVER_BUDGET;
                }
                if (frame.uiMemo == s_uiNone) {
                    out_strResolved.swap(frame.strOut);
                    return RESOLVED;
                }
                Memo& memo = m_vMemos[frame.uiMemo];
                memo.state = Memo::OK;
                memo.strText.swap(frame.strOut);
                vFrames.pop_back();
                Frame& parent = vFrames.back();
                parent.strOut += memo.strText;
                if (tooLong(parent.strOut, in_uiLine)) {
                    failFrames(vFrames);
                    return UNRESOLVED;
                }
                continue;
            }

            Frame& frame = vFrames[uiTop];
            frame.strOut.append(pPos, match.szRefBegin);
            frame.uiPos = static_cast<std::size_t>(match.szRefEnd - pBegin);
            strName.assign(match.szNameBegin, match.szNameEnd);
            Memo* const pMemo = frame.uiMemo == s_uiNone ? nullptr : &m_vMemos[frame.uiMemo];
            if (pMemo) {
                std::string strKey = nodeKey(strName);
                ++m_looked[strKey];
                pMemo->vLooked.push_back(std::move(strKey));
            }
            if (lookUpReference(m_trie, m_pOther, strName, strReplacement, m_logger)) {
                TELVARO_LOG_DEBUG(m_logger, "Parameter value: " << strReplacement);
                frame.strOut += strReplacement;
                if (tooLong(frame.strOut, in_uiLine)) {
                    failFrames(vFrames);
                    return UNRESOLVED;
                }
                continue;
            }

            std::size_t uiValue = 0;
            const std::size_t uiDefining = m_definitions.firstAfter(strName, in_uiLine, uiValue);
            if (uiDefining == s_uiNone) {
                TELVARO_LOG_DEBUG(m_logger, "Value of parameter: "
                                                << strName
                                                << " not defined yet. Value might in an other configuration file");
                failFrames(vFrames);
                return UNRESOLVED;
            }
            if (pMemo) {
                ++m_vTakenFrom[uiDefining];
                pMemo->vTakenFrom.push_back(uiDefining);
            }
            Memo& defining = m_vMemos[uiDefining];
            switch (defining.state) {
            case Memo::OK:
                frame.strOut += defining.strText;
                if (tooLong(frame.strOut, in_uiLine)) {
                    failFrames(vFrames);
                    return UNRESOLVED;
                }
                continue;
            case Memo::BUSY:
                TELVARO_LOG_ERROR(m_logger, "Reference cycle through ${" << strName << "} in config line: "
                                                                         << quoteStart(m_vLines[in_uiLine]));
                failFrames(vFrames);
                return UNRESOLVED;
            case Memo::NONE:
                defining.state = Memo::BUSY;
                m_vComputed.push_back(uiDefining);
                vFrames.push_back(Frame{uiDefining, uiValue, std::string()});
                // The value text is gone through once more for this memo.
                if (!m_budget.take(m_vLines[uiDefining].size() - uiValue)) {
                    failFrames(vFrames);
                    return OVER_BUDGET;
                }
                continue;
            case Memo::FAILED:
            case Memo::UNUSED:
            default:
                failFrames(vFrames);
                return UNRESOLVED;
            }
        }
    }

    const ParameterTrie& m_trie;
    const ParameterTrie* m_pOther;
    const LineVector& m_vLines;
    const PendingDefinitions m_definitions;
    SubstitutionBudget& m_budget;
    const Logger& m_logger;
    std::vector<Memo> m_vMemos;
    // Per line: how many live memos took a value from it.
    std::vector<std::size_t> m_vTakenFrom;
    // Per node key: how many lookups of live memos asked for it.
    std::unordered_map<std::string, std::size_t> m_looked;
    // The memos worked out since they were last all dropped.
    std::vector<std::size_t> m_vComputed;
};

ParameterTrie::PendingResult ParameterTrie::resolvePendingLines(const ParameterInfoDB* in_pDefinitions,
                                                               LineVector& io_vPending,
                                        const ParameterTrie* in_pOther, SubstitutionBudget& io_budget) {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "ParameterTrie::processUnresolvedConfigLines");
    LineVector vWork;
    vWork.swap(io_vPending);
    PendingResolver resolver(*this, in_pOther, vWork, io_budget, logger);
    std::string strResolved;
    Parameter stored;
    for (std::size_t i = 0; i < vWork.size(); ++i) {
        TELVARO_LOG_DEBUG(logger, "Trying to resolve param: " << vWork[i]);
        strResolved.clear();
        switch (resolver.resolve(i, strResolved)) {
        case PendingResolver::OVER_BUDGET:
            // Nothing more is tried: this line and the rest stay pending.
            for (std::size_t j = i; j < vWork.size(); ++j) io_vPending.push_back(vWork[j]);
            return PENDING_OVER_BUDGET;
        case PendingResolver::UNRESOLVED:
            io_vPending.push_back(vWork[i]);
            break;
        case PendingResolver::RESOLVED:
            if (!addToTrie(in_pDefinitions, strResolved)) {
                // As for a line read in order: the load fails here, and the
                // lines not tried stay pending.
                TELVARO_LOG_ERROR(logger, "parse error. failed to parse : " << strResolved);
                for (std::size_t j = i + 1; j < vWork.size(); ++j) io_vPending.push_back(vWork[j]);
                return PENDING_REFUSED;
            }
            {
                const char* szCursor = strResolved.c_str();
                if (stored.initNameFromText(szCursor)) resolver.stored(stored.getName());
            }
            break;
        }
    }
    return PENDING_DONE;
}

void ParameterTrie::processUnresolvedConfigLines(const ParameterInfoDB* in_pDefinitions, LineVector* io_pPending,
                                                 const ParameterTrie* in_pOther) {
    if (!io_pPending) return;
    SubstitutionBudget budget;
    if (resolvePendingLines(in_pDefinitions, *io_pPending, in_pOther, budget) == PENDING_OVER_BUDGET) {
        SubstitutionBudget::report(*fileScopeLogger(), 0);
    }
}

// ---------------------------------------------------------------------------
// Environment substitution over a built trie

bool ParameterTrie::substituteEnvVarsInValues() {
    std::string strResult;
    for (iterator it = begin(); it != end(); ++it) {
        ParameterValue& value = it.getValue();
        if (value.getType() != ParameterValue::STRING_TYPE) continue;
        const char* szText = value;
        const std::string strText(szText ? szText : "");
        if (!substituteEnvironmentVariables(strText, strResult)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to substitute environment variables in " << strText);
            return false;
        }
        if (strResult != strText) value = strResult.c_str();
    }
    return true;
}

bool ParameterTrie::substituteEnvVarsInKeys() {
    ParameterTrie substituted;
    std::vector<std::string> vParts;
    for (const_iterator it = begin(); it != end(); ++it) {
        const ParameterValue& value = it.getValue();
        if (value.getType() == ParameterValue::UNDEF_TYPE) continue;
        const std::vector<std::string>& vPath = it.getPath();
        vParts.resize(vPath.size());
        for (std::size_t i = 0; i < vPath.size(); ++i) {
            if (!substituteEnvironmentVariables(vPath[i], vParts[i])) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to substitute environment variables in " << vPath[i]);
                return false;
            }
        }
        // The first of two names that become equal is kept; a node made
        // earlier only on the way to a longer name takes the value.
        std::pair<iterator, bool> r = substituted.ParameterValueTrie::insert(vParts.begin(), vParts.end(), value);
        if (!r.second && !r.first.isEnd() && r.first.getValue().getType() == ParameterValue::UNDEF_TYPE) {
            r.first.getNode()->setValue(value);
        }
    }
    *this = substituted;
    return true;
}

} // namespace Telvaro
