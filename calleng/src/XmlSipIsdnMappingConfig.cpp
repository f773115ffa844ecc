// The reader of the SIP <--> ISDN mapping file: the raw file logged,
// schema validation (no network, no document type declarations, so no
// entity expansion), then both sections read into the table's staging maps
// with every value range-checked.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/FileUtil.h>

#include "XmlSipIsdnMappingConfig.h"

#include <xml/XmlUtil.h>

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.XmlSipIsdnMappingConfig")

namespace Telvaro {

namespace {

// Both parameters are required; load(const ROConfiguration&) fails when either one is absent.
const char kFileParam[] = "voxmantle.sipIsdnMessageMapping.config.file";
const char kSchemaParam[] = "voxmantle.sipIsdnMessageMapping.config.schemaFile";
// No network access; line numbers past 65535 kept.  The parse refuses
// document type declarations itself, so no DTD is loaded and no entity
// substituted.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;


// libxml2 stores names as unsigned char (xmlChar); the cast only lets them be streamed as text.
const char* nameOf(const xmlNode* in_pNode) { return reinterpret_cast<const char*>(in_pNode->name); }

// Returns an empty string when the node has no document or the document has no URL, so the log
// lines never stream a null char pointer.
const char* fileOf(const xmlNode* in_pNode) {
    return in_pNode->doc && in_pNode->doc->URL ? reinterpret_cast<const char*>(in_pNode->doc->URL) : "";
}

// Routes libxml2's structured errors of this thread to the logger while it
// lives (parse errors of the mapping file).
class StructuredErrorsToLogger {
public:
    // io_target is passed to libxml2 as the handler's context, so it must outlive this object.
    explicit StructuredErrorsToLogger(XML::LoggerAndLevel& io_target) {
        xmlSetStructuredErrorFunc(&io_target, &XML::xmlStructuredLogFuncToTvroLogger);
    }
    // Clears the handler rather than restoring one, so errors raised after the scope no longer
    // reach the target.
    ~StructuredErrorsToLogger() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
};

enum ParseResult { PARSE_OK, PARSE_NOT_A_NUMBER, PARSE_OUT_OF_RANGE };

// An unsigned decimal number: leading white space skipped, a "+" allowed,
// characters after the digits ignored.  A "-" is no number (never wrapped).
ParseResult parseCode(const char* in_szText, unsigned int in_uiMin, unsigned int in_uiMax, unsigned int& out_uiValue) {
    // Examples with range 0..max: " +42x" parses as 42; "-5", "" and "++5" are not numbers. "0042"
    // is 42, and a value below in_uiMin or above in_uiMax is out of range.
    const char* p = in_szText;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return PARSE_NOT_A_NUMBER;
    unsigned long long ullValue = 0;
    bool bTooLarge = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        ullValue = ullValue * 10 + static_cast<unsigned>(*p - '0');
        // With in_uiMax 127, "999" goes 9, 99, then 999 > 127, so it is pinned to 128. Each later
        // digit gives at most 1289 and is pinned back to 128, so a digit string of any length
        // cannot overflow.
        if (ullValue > in_uiMax) bTooLarge = true;
        if (bTooLarge) ullValue = in_uiMax + 1ULL;  // stays bounded for any length
    }
    if (bTooLarge || ullValue < in_uiMin) return PARSE_OUT_OF_RANGE;
    // The value is at most in_uiMax here, so it fits an unsigned int.
    out_uiValue = static_cast<unsigned int>(ullValue);
    return PARSE_OK;
}

// The names of one section and the ranges of its two attributes.
struct SectionSpec {
    // Used both as the trace scope name and as the prefix of the debug line that counts loaded
    // entries.
    const char* szTraceName;
    const char* szSection;
    const char* szEntry;
    // The key is always read from the attribute "value"; this names the attribute holding the
    // mapped-to value.
    const char* szOtherAttribute;
    // The key ranges match the bounds of the dense arrays built in SipIsdnMappingConfig::load, so
    // every accepted key indexes inside them.
    unsigned int uiKeyMin, uiKeyMax;
    unsigned int uiValueMin, uiValueMax;
    // Selects insertIsdnToSipMapping (true) or insertSipToIsdnMapping (false).
    bool bIsdnToSip;
};

// Reads entries such as <sipResponseCode value="…" isdnCause="…"/> inside SipToIsdnMapping. The
// key must be a SIP code in [kMinSipResponseCode, kMaxSipResponseCode] and the value a cause in
// [0, kMaxIsdnCause].
const SectionSpec kSipToIsdn = {"SipIsdnMappingConfig::loadSipToIsdnMappingConfig",
                                "SipToIsdnMapping",
                                "sipResponseCode",
                                "isdnCause",
                                SipIsdnMappingConfig::kMinSipResponseCode,
                                SipIsdnMappingConfig::kMaxSipResponseCode,
                                0,
                                SipIsdnMappingConfig::kMaxIsdnCause,
                                false};
// The mirror of kSipToIsdn: <isdnCause value="…" sipResponseCode="…"/> entries inside
// IsdnToSipMapping, with the two ranges swapped.
const SectionSpec kIsdnToSip = {"SipIsdnMappingConfig::loadIsdnToSipMappingConfig",
                                "IsdnToSipMapping",
                                "isdnCause",
                                "sipResponseCode",
                                0,
                                SipIsdnMappingConfig::kMaxIsdnCause,
                                SipIsdnMappingConfig::kMinSipResponseCode,
                                SipIsdnMappingConfig::kMaxSipResponseCode,
                                true};

// Reads one attribute of an entry; false (logged) when it is missing or no
// number in range.
bool readAttribute(xmlNode* in_pSection, xmlNode* in_pEntry, const char* in_szAttribute, const char* in_szEnding,
                   unsigned int in_uiMin, unsigned int in_uiMax, unsigned int& out_uiValue) {
    // xmlGetProp returns null when the attribute is absent, which is the isNull case below.
    XML::OwnedText value(xmlGetProp(in_pEntry, reinterpret_cast<const xmlChar*>(in_szAttribute)));
    if (value.isNull()) {
        // Names the section element, as the users of this file know it.
        XML::OwnedText path(xmlGetNodePath(in_pSection));
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Missing attribute " << path.c_str() << "/" << in_szAttribute
                                                                   << "] for sip <--> isdn mapping  "
                                                                   << nameOf(in_pSection) << " declared in file "
                                                                   << fileOf(in_pSection) << " at line "
                                                                   << xmlGetLineNo(in_pSection) << ". ");
        return false;
    }
    // A text that is not a number gets only in_szEnding. An out-of-range value also gets its
    // bounds: an isdnCause above kMaxIsdnCause reads "It must lie between 0 and kMaxIsdnCause."
    const ParseResult result = parseCode(value.c_str(), in_uiMin, in_uiMax, out_uiValue);
    if (result == PARSE_OK) return true;
    XML::OwnedText path(xmlGetNodePath(in_pEntry));
    std::ostringstream message;
    message << "Invalid attribute  [" << path.c_str() << "/" << in_szAttribute << "=" << value.c_str()
            << "] for sip <--> isdn mapping  " << nameOf(in_pEntry) << " declared in file " << fileOf(in_pEntry)
            << " at line " << xmlGetLineNo(in_pEntry) << ". " << in_szEnding;
    if (result == PARSE_OUT_OF_RANGE) message << " It must lie between " << in_uiMin << " and " << in_uiMax << ".";
    TELVARO_LOG_ERROR(*fileScopeLogger(), message.str());
    return false;
}

// Only the first section element under the root and its entries of the expected name are read. The
// first bad attribute or duplicate key stops the section with false. Entries staged before that
// stay in the staging maps until the table's load clears them.
bool loadSection(SipIsdnMappingConfig& io_table, xmlNode* in_pRoot, const SectionSpec& in_spec) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), in_spec.szTraceName);
    // A null root is handled as a missing section rather than dereferenced.
    xmlNode* const pSection = XML::findFirstElement(in_pRoot ? in_pRoot->children : nullptr, in_spec.szSection);
    xmlNode* pEntry = pSection ? XML::findFirstElement(pSection->children, in_spec.szEntry) : nullptr;
    if (!pEntry) {
        // An empty direction would leave every look-up of it a broken
        // contract: refused, even when a schema allows it.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping section " << in_spec.szSection
                                                                             << " is missing or empty in file "
                                                                             << (in_pRoot ? fileOf(in_pRoot) : ""));
        return false;
    }
    unsigned long ulLoaded = 0;
    for (; pEntry; pEntry = XML::findNextElement(pEntry, in_spec.szEntry)) {
        unsigned int uiKey = 0;
        unsigned int uiValue = 0;
        // Both attributes are checked before anything is inserted, so a half-valid entry stages
        // nothing.
        if (!readAttribute(pSection, pEntry, "value", "The value must be a positive interger.", in_spec.uiKeyMin,
                           in_spec.uiKeyMax, uiKey))
            return false;
        if (!readAttribute(pSection, pEntry, in_spec.szOtherAttribute, "The value must be a positive integer.",
                           in_spec.uiValueMin, in_spec.uiValueMax, uiValue))
            return false;
        // A key already staged makes insert return false. A repeated key is an error, never an
        // override.
        if (in_spec.bIsdnToSip) {
            if (!io_table.insertIsdnToSipMapping(uiKey, uiValue)) {
                TELVARO_LOG_ERROR(*fileScopeLogger(),
                                  "Could not map isdn cuase " << uiKey << " to sip response code " << uiValue
                                                              << ". Make sure that this isdn cause is not already "
                                                                 "mapped in your configuration file.");
                return false;
            }
        } else if (!io_table.insertSipToIsdnMapping(uiKey, uiValue)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Could not map sip response code " << uiKey << " to isdn cause " << uiValue
                                                                 << ". Make sure that this SIP response code is not "
                                                                    "already mapped in your configuration file.");
            return false;
        }
        ++ulLoaded;
    }
    // Only entries that were actually inserted are counted.
    TELVARO_LOG_DEBUG(*fileScopeLogger(), in_spec.szTraceName << " : " << "Loaded " << ulLoaded << " elements");
    return true;
}

} // namespace

// --- XmlSipIsdnMappingConfig ------------------------------------------------------------------

bool XmlSipIsdnMappingConfig::load(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlSipIsdnMappingConfig::load");
    // A fresh implementation for each load through the configuration, bound back to this reader
    // for getTable.
    m_pImpl = CountedBuiltInPtr<XmlSipIsdnMappingConfigImpl, ReferenceCount>(new XmlSipIsdnMappingConfigImpl(*this));
    if (m_pImpl.isNull()) {
        Assertion(false, "!m_pImpl.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    std::string strFile;
    // Both parameters are looked up before any file is touched; a missing one fails with nothing
    // staged.
    if (!in_config.getStringParameter(kFileParam, strFile)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Can't find global configuration parameter: " << kFileParam << ".");
        return false;
    }
    std::string strSchema;
    if (!in_config.getStringParameter(kSchemaParam, strSchema)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Can't find global configuration parameter: " << kSchemaParam << ".");
        return false;
    }
    return load(strFile.c_str(), strSchema.c_str());
}

bool XmlSipIsdnMappingConfig::load(const char* in_szXmlFile, const char* in_szSchemaFile) {
    // This overload can be called directly with file names, so it creates the implementation when
    // load(const ROConfiguration&) has not done so.
    if (m_pImpl.isNull())
        m_pImpl = CountedBuiltInPtr<XmlSipIsdnMappingConfigImpl, ReferenceCount>(new XmlSipIsdnMappingConfigImpl(*this));
    XML::initializeLibrary();
    bool bResult = false;
    {
        // The inner scope frees the document before XML::closeLibrary is called.
        XML::DocPtr pDoc(m_pImpl->loadAndValidateXmlDocument(in_szXmlFile, in_szSchemaFile));
        if (pDoc) {
            xmlNode* const pRoot = xmlDocGetRootElement(pDoc.get());
            if (!pRoot) {
                Assertion(false, "pRootNode", *fileScopeLogger(), __FILE__, __LINE__);
            } else {
                // The SipToIsdnMapping section is read first. Because of &&, IsdnToSipMapping is
                // not read once the first section fails, and both sections must succeed.
                bResult = m_pImpl->loadSipToIsdnMappingConfig(pRoot) && m_pImpl->loadIsdnToSipMappingConfig(pRoot);
            }
        }
    }
    XML::closeLibrary();
    return bResult;
}

// --- XmlSipIsdnMappingConfigImpl --------------------------------------------------------------

bool XmlSipIsdnMappingConfigImpl::logRawXmlDocument(const char* in_szXmlFile, const std::string& in_strBytes) {
    // Always returns true, so the caller never depends on it. Nothing is built when INFO is off.
    if (!fileScopeLogger()->isEnabledFor(INFO_LOG_LEVEL)) return true;
    std::istringstream in(in_strBytes);
    // Lines of any length: a long line is shown in rows of kRawLineChunk
    // characters, each numbered; at most kMaxRawLogBytes are shown.
    std::ostringstream text;
    std::size_t uiRow = 0;
    std::size_t uiShown = 0;
    std::string strLine;
    bool bTruncated = false;
    // Example: a 5000-character line becomes rows of 2047, 2047 and 906 characters, each with its
    // own row number. uiShown counts each row's characters plus one for its newline.
    while (std::getline(in, strLine)) {
        for (std::size_t uiPos = 0;;) {
            const std::string strPiece = strLine.substr(uiPos, kRawLineChunk);
            text << std::setw(6) << ++uiRow << ": " << strPiece << '\n';
            uiShown += strPiece.size() + 1;
            uiPos += kRawLineChunk;
            // A single long line can stop the output in the middle once the byte limit is passed.
            if (uiPos >= strLine.size() || uiShown > kMaxRawLogBytes) break;
        }
        if (uiShown > kMaxRawLogBytes) {
            // The output is marked cut only when input is left after the last line read.
            bTruncated = !in.eof();
            break;
        }
    }
    // The row where the end was reached (often empty), without a newline.
    if (!bTruncated && uiShown <= kMaxRawLogBytes) text << std::setw(6) << ++uiRow << ": ";
    if (bTruncated) text << "... (the rest of the file is not shown)";
    TELVARO_LOG_INFO(*fileScopeLogger(),
                     "sip <--> isdn mapping configuration: " << in_szXmlFile << "\n" << text.str());
    return true;
}

// Steps: read the file once, log it raw, build and compile the schema, parse the file from memory,
// then validate. The schema and validation context are freed on every path. Only a document that
// is both parsed and valid is returned, and ownership passes to the caller.
xmlDoc* XmlSipIsdnMappingConfigImpl::loadAndValidateXmlDocument(const char* in_szXmlFile, const char* in_szSchemaFile) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::loadAndValidateXmlDocument");
    // The file is read once, a regular file only and up to the bound: a FIFO
    // would block and a device never end.
    std::string strData, strReadError;
    // The read status is kept: an open failure is reported at once, while the other read failures
    // are reported only after the schema is ready.
    const File::ReadStatus eRead = File::readRegular(in_szXmlFile, kMaxFileBytes, strData, strReadError);
    if (eRead == File::eREAD_OPEN_FAILED)
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "failed to open sip <--> isdn mapping configuration file: " << in_szXmlFile);
    else if (eRead == File::eREAD_OK)
        logRawXmlDocument(in_szXmlFile, strData);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "loading sip <--> isdn mapping configuration "
                                              << "\n"
                                              << "sip <--> isdn mapping Configuration XML file: " << in_szXmlFile
                                              << "\n"
                                              << "RelaxNG schema file: " << in_szSchemaFile);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Validating Relax-NG file (" << in_szSchemaFile << ")...");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Creating RelaxNG parser context...");

    // libxml2 messages from the schema and the file are sent to this logger at ERROR level.
    // errors.flush() is called after each libxml stage, before this function's own error line for
    // that stage.
    XML::LoggerAndLevel errors(*fileScopeLogger(), ERROR_LOG_LEVEL);
    // The schema is read like the file: no network, no document type
    // declaration.
    xmlRelaxNGParserCtxtPtr pParser = nullptr;
    {
        std::string strSchema, strSchemaError;
        // Set by the helper when the schema text holds a document type declaration.
        bool bDocumentType = false;
        if (File::readRegular(in_szSchemaFile, kMaxFileBytes, strSchema, strSchemaError) == File::eREAD_OK) {
            StructuredErrorsToLogger route(errors);
            pParser = XML::newRelaxNGParserCtxtWithoutDtd(strSchema.data(), strSchema.size(), in_szSchemaFile,
                                                          kParseOptions, bDocumentType);
        } else {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping schema file " << in_szSchemaFile << ": "
                                                                                       << strSchemaError);
        }
        errors.flush();
        if (bDocumentType)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping schema file "
                                                      << in_szSchemaFile
                                                      << " holds a document type declaration, which is refused");
    }
    // Covers an unreadable schema file, a refused declaration and a schema parse error alike.
    if (!pParser) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load the schema file : " << in_szSchemaFile);
        return nullptr;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Compiling RelaxNG schema file " << in_szSchemaFile << "...");
    // The files the schema pulls in are read as it is.
    xmlRelaxNGPtr pSchema = XML::compileRelaxNG(pParser, *fileScopeLogger(), kMaxFileBytes, errors, false);
    // The parser context is no longer needed once compiling has finished, whether or not it
    // succeeded.
    xmlRelaxNGFreeParserCtxt(pParser);
    if (!pSchema) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to parse RelaxNG schema file " << in_szSchemaFile);
        return nullptr;
    }
    xmlRelaxNGValidCtxtPtr pValid = xmlRelaxNGNewValidCtxt(pSchema);
    if (!pValid) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "failed to create a XML validation context to validate file " << in_szXmlFile);
        xmlRelaxNGFree(pSchema);
        return nullptr;
    }
    // Both errors and warnings found during validation go to the same logger.
    xmlRelaxNGSetValidErrors(pValid, &XML::xmlGenericLogFuncToTvroLogger, &XML::xmlGenericLogFuncToTvroLogger,
                             &errors);

    XML::DocPtr pDoc;
    // eREAD_NOT_REGULAR covers a FIFO or device; strReadError gives the reason.
    if (eRead == File::eREAD_NOT_REGULAR) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping configuration file " << in_szXmlFile
                                                  << " is refused: " << strReadError);
    } else if (eRead != File::eREAD_OK) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping configuration file " << in_szXmlFile
                                                  << " cannot be read or is larger than " << kMaxFileBytes
                                                  << " bytes");
    } else {
        // Parse errors reach the logger only while this parse runs.
        StructuredErrorsToLogger route(errors);
        bool bDocumentType = false;
        pDoc.reset(XML::readMemoryWithoutDtd(strData.data(), strData.size(), in_szXmlFile, kParseOptions,
                                             bDocumentType));
        // No document type declarations: no entity can be declared, so none
        // is expanded.
        if (bDocumentType)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "sip <--> isdn mapping configuration file "
                                                      << in_szXmlFile
                                                      << " holds a document type declaration, which is refused");
    }
    errors.flush();
    // A null document covers a read failure, a parse error and a refused declaration. The schema
    // objects are freed before returning.
    if (!pDoc) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to parse XML file " << in_szXmlFile);
        xmlRelaxNGFreeValidCtxt(pValid);
        xmlRelaxNGFree(pSchema);
        return nullptr;
    }
    // libxml2 returns 0 for a valid document and a nonzero value for an invalid one or an internal
    // error; any nonzero result rejects the file. On rejection, pDoc frees the document when the
    // function returns.
    const int iResult = xmlRelaxNGValidateDoc(pValid, pDoc.get());
    xmlRelaxNGFreeValidCtxt(pValid);
    xmlRelaxNGFree(pSchema);
    errors.flush();
    if (iResult != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to validate sip <--> isdn mapping configuration file "
                                                  << in_szXmlFile << " against schema " << in_szSchemaFile);
        return nullptr;
    }
    // Ownership moves to the caller, which holds it in its own XML::DocPtr.
    return pDoc.release();
}

bool XmlSipIsdnMappingConfigImpl::loadSipToIsdnMappingConfig(xmlNode* in_pRoot) {
    // Fills the staging maps of the table that the reader was built for.
    return loadSection(m_pReader->getTable(), in_pRoot, kSipToIsdn);
}

bool XmlSipIsdnMappingConfigImpl::loadIsdnToSipMappingConfig(xmlNode* in_pRoot) {
    return loadSection(m_pReader->getTable(), in_pRoot, kIsdnToSip);
}

} // namespace Telvaro
