// The XML tone-set loader: schema validation with libxml2, then the tones
// through the tone-definition parser and the detection rules.
#include <telvaro/media/XmlToneDefSetLoader.h>

#include <telvaro/Assertion.h>
#include <telvaro/FileUtil.h>
#include <telvaro/StringUtil.h>
#include <telvaro/StringVector.h>
#include <telvaro/media/ToneDefParser.h>

#include <mathxpr/MathXpr.h>
#include <xml/XmlUtil.h>

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.tone.XmlToneDefSetLoader")

namespace Telvaro {
namespace Media {

// These are the configuration keys for the tone set directory and for the schema file name, which
// is taken relative to that directory.
const char* const XmlToneDefSetLoader::s_szMEDIA_TONEDB_DIR_PARAM = "voxmantle.media.toneDB.dir";
const char* const XmlToneDefSetLoader::s_szMEDIA_TONEDB_SCHEMAFILE_PARAM = "voxmantle.media.toneDB.schemaFile";

namespace {

// No network; libxml2's own limits on depth and text size stay in force (no
// XML_PARSE_HUGE).  The parse refuses document type declarations itself.
const int s_iParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;


// Accepts ASCII letters and '_' anywhere; digits are accepted only when the character is not the
// first.
bool isIdentifierChar(char in_c, bool in_bFirst) {
    return (in_c >= 'A' && in_c <= 'Z') || (in_c >= 'a' && in_c <= 'z') || in_c == '_' ||
           (!in_bFirst && in_c >= '0' && in_c <= '9');
}

const char* name(const xmlNode* in_pNode) { return reinterpret_cast<const char*>(in_pNode->name); }

} // namespace

// Accepts letters, digits, '_' and '-' at every position, including the first. load builds a file
// path from this name, so neither '/' nor '.' can reach that path.
bool XmlToneDefSetLoader::isValidSetName(const char* in_szName) {
    if (!in_szName || !*in_szName) return false;
    for (const char* p = in_szName; *p; ++p)
        if (!isIdentifierChar(*p, false) && *p != '-') return false;
    return true;
}

// A tone name is an identifier that does not start with a digit, such as "_a1" but not "2tone",
// and it must not match a MathXpr built-in function name.
bool XmlToneDefSetLoader::isValidToneName(const char* in_szName) {
    if (!in_szName || !*in_szName) return false;
    for (const char* p = in_szName; *p; ++p)
        if (!isIdentifierChar(*p, p == in_szName)) return false;
    return !Math::Xpr::isBuiltinFunctionName(in_szName);
}

// ---------------------------------------------------------------------------
class XmlToneDefSetLoader::Impl {
public:
    // Each Impl initializes the XML library. Its destructor frees the schema before closing the
    // library, because the schema objects belong to that library.
    Impl() : m_logger(*fileScopeLogger()), m_pSchema(nullptr), m_pValidCtxt(nullptr),
             m_loggerAndLevel(*fileScopeLogger(), ERROR_LOG_LEVEL) {
        XML::initializeLibrary();
    }
    ~Impl() {
        releaseRelaxNGSchema();
        XML::closeLibrary();
    }

    // The configuration handle is kept for the lazy path getters, then the schema is loaded at
    // once. A false result leaves the Impl without a validation context.
    bool configure(const TSHandle<ROConfiguration>& in_config) {
        m_config = in_config;
        return loadRelaxNGSchema();
    }

    // The directory is read once and cached. The returned pointer points into the member and stays
    // valid while the Impl lives. An empty configured value is not cached, so it is read again
    // each time.
    const char* getDBDirectory() {
        if (!m_strDirectory.empty()) return m_strDirectory.c_str();
        std::string strDirectory;
        if (m_config.isNull() || !m_config->getStringParameter(s_szMEDIA_TONEDB_DIR_PARAM, strDirectory)) {
            TELVARO_LOG_ERROR(m_logger, "can't find configuration parameter: " << s_szMEDIA_TONEDB_DIR_PARAM << ".");
            return nullptr;
        }
        m_strDirectory = strDirectory;
        TELVARO_LOG_DEBUG(m_logger, "loading tone definition DB from: \"" << m_strDirectory << "\"");
        return m_strDirectory.c_str();
    }

    // The schema path is the directory, a '/', then the configured file name. For example,
    // "/opt/tones" and "tones.rng" give "/opt/tones/tones.rng".
    const char* getRelaxNGSchemaFilePath() {
        if (!m_strSchemaPath.empty()) return m_strSchemaPath.c_str();
        std::string strSchema;
        if (m_config.isNull() || !m_config->getStringParameter(s_szMEDIA_TONEDB_SCHEMAFILE_PARAM, strSchema)) {
            TELVARO_LOG_ERROR(m_logger, "can't find configuration parameter: " << s_szMEDIA_TONEDB_SCHEMAFILE_PARAM
                                                                               << ".");
            return nullptr;
        }
        const char* szDirectory = getDBDirectory();
        if (!szDirectory) return nullptr;
        m_strSchemaPath = std::string(szDirectory) + "/" + strSchema;
        TELVARO_LOG_DEBUG(m_logger, "tone DB will be validated using schema: \"" << m_strSchemaPath << "\"");
        return m_strSchemaPath.c_str();
    }

    // The validation context is freed before the schema it was built from. Both pointers are
    // nulled, so calling this twice does nothing more.
    void releaseRelaxNGSchema() {
        if (m_pValidCtxt) xmlRelaxNGFreeValidCtxt(m_pValidCtxt);
        m_pValidCtxt = nullptr;
        if (m_pSchema) xmlRelaxNGFree(m_pSchema);
        m_pSchema = nullptr;
    }

    // Reading, parsing and compiling the schema each fail with a log message. On success both
    // m_pSchema and m_pValidCtxt are set, and on failure both are left null.
    bool loadRelaxNGSchema() {
        const char* szPath = getRelaxNGSchemaFilePath();
        if (!szPath) return false;
        releaseRelaxNGSchema();
        TELVARO_LOG_DEBUG(m_logger, "Validating Relax-NG file (" << szPath << ")...");
        TELVARO_LOG_DEBUG(m_logger, "Creating RelaxNG parser context...");
        // The schema is read as the tone sets are: a regular file of bounded
        // size, no document type declaration.
        // A schema that cannot be read or parsed is reported as one that
        // does not compile.
        std::string strSchema;
        std::string strError;
        bool bDocumentType = false;
        xmlRelaxNGParserCtxtPtr pParser = nullptr;
        if (File::readRegular(szPath, s_ulMAX_FILE_SIZE, strSchema, strError) != File::eREAD_OK)
            TELVARO_LOG_ERROR(m_logger, "schema file " << szPath << ": " << strError);
        else
            pParser = XML::newRelaxNGParserCtxtWithoutDtd(strSchema.data(), strSchema.size(), szPath, s_iParseOptions,
                                                          bDocumentType);
        // Messages libxml2 collected while parsing are written to the log here, before this
        // loader's own error lines.
        m_loggerAndLevel.flush();
        if (bDocumentType)
            TELVARO_LOG_ERROR(m_logger, "schema file " << szPath
                                                       << " holds a document type declaration, which is refused");
        if (!pParser) {
            TELVARO_LOG_ERROR(m_logger, "failed to parse RelaxNG schema file " << szPath);
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, "Compiling RelaxNG schema file " << szPath << "....");
        // The files the schema pulls in are read as it is.
        m_pSchema = XML::compileRelaxNG(pParser, m_logger, s_ulMAX_FILE_SIZE, m_loggerAndLevel, false);
        // The parser context is freed whether or not compilation succeeded; only the compiled
        // schema is kept.
        xmlRelaxNGFreeParserCtxt(pParser);
        if (!m_pSchema) {
            TELVARO_LOG_ERROR(m_logger, "failed to parse RelaxNG schema file " << szPath);
            return false;
        }
        m_pValidCtxt = xmlRelaxNGNewValidCtxt(m_pSchema);
        if (!m_pValidCtxt) {
            TELVARO_LOG_ERROR(m_logger,
                              "failed to create a XML validation context to validate to validate tone definition files");
            // Without a context the schema is freed too, so validation never finds one pointer set
            // without the other.
            releaseRelaxNGSchema();
            return false;
        }
        // Validation errors and warnings go through the same logger, at the level held in
        // m_loggerAndLevel.
        xmlRelaxNGSetValidErrors(m_pValidCtxt, &XML::xmlGenericLogFuncToTvroLogger, &XML::xmlGenericLogFuncToTvroLogger,
                                 &m_loggerAndLevel);
        return true;
    }

    // Reads, parses and validates one tone set file, and returns an empty pointer on any failure.
    // Each read status gets its own message. A failed read falls through to the parse failure
    // message below.
    XML::DocPtr loadAndValidateXmlDocument(const std::string& in_strPath) {
        // A regular file only, read up to the bound: a FIFO would block, a
        // device such as /dev/zero has no size and would never end.
        std::string strData, strError;
        const File::ReadStatus eRead = File::readRegular(in_strPath.c_str(), s_ulMAX_FILE_SIZE, strData, strError);
        if (eRead == File::eREAD_TOO_BIG) {
            TELVARO_LOG_ERROR(m_logger, "tone set file " << in_strPath << " is larger than " << s_ulMAX_FILE_SIZE
                                                         << " bytes");
            return XML::DocPtr();
        }
        if (eRead == File::eREAD_NOT_REGULAR) {
            TELVARO_LOG_ERROR(m_logger, "tone set file " << in_strPath << " is refused: " << strError);
            return XML::DocPtr();
        }
        if (eRead == File::eREAD_FAILED)
            TELVARO_LOG_ERROR(m_logger, "cannot read tone set file " << in_strPath << ": " << strError);
        bool bDocumentType = false;
        XML::DocPtr pDoc(eRead == File::eREAD_OK ? XML::readMemoryWithoutDtd(strData.data(), strData.size(),
                                                                             in_strPath.c_str(), s_iParseOptions,
                                                                             bDocumentType)
                                                 : nullptr);
        if (bDocumentType) {
            TELVARO_LOG_ERROR(m_logger, "tone set file " << in_strPath
                                                         << " holds a document type declaration, which is refused");
            return XML::DocPtr();
        }
        if (!pDoc) {
            TELVARO_LOG_ERROR(m_logger, "failed to parse XML file " << in_strPath);
            return XML::DocPtr();
        }
        // A failed configure leaves no context, so the document is refused here.
        if (!m_pValidCtxt) {
            Assertion(false, "m_pValidCtxt", m_logger, __FILE__, __LINE__);
            return XML::DocPtr();
        }
        const int iResult = xmlRelaxNGValidateDoc(m_pValidCtxt, pDoc.get());
        // Validation messages are flushed before the result is checked, so they appear in the log
        // whether validation passed or failed.
        m_loggerAndLevel.flush();
        if (iResult != 0) {
            TELVARO_LOG_ERROR(m_logger, "XML validation against schema failed on " << in_strPath);
            return XML::DocPtr();
        }
        return pDoc;
    }

    // The log line gives the element path, the attribute, the file name (empty when the document
    // has no URL) and the line number.
    void missingAttribute(xmlNode* in_pElement, const char* in_szAttribute) {
        XML::OwnedText path(xmlGetNodePath(in_pElement));
        TELVARO_LOG_ERROR(m_logger, "Missing attribute [" << path.c_str() << "/" << in_szAttribute << "] for element "
                                                          << name(in_pElement) << " declared in file "
                                                          << (in_pElement->doc && in_pElement->doc->URL
                                                                  ? reinterpret_cast<const char*>(in_pElement->doc->URL)
                                                                  : "")
                                                          << " at line " << xmlGetLineNo(in_pElement));
    }

    // A tolerance that does not parse is logged but does not stop loading, and the set receives
    // the tolerance value either way.
    void parseDefaultTolerance(ToneDefParser& io_parser, ToneDefSet& io_set, xmlNode* in_pTones,
                               const char* in_szAttribute, const XML::OwnedText& in_value, bool in_bFrequency) {
        Tolerance tolerance;
        if (!io_parser.parseTolerance(tolerance, in_value.c_str(), static_cast<unsigned long>(xmlGetLineNo(in_pTones))))
            TELVARO_LOG_ERROR(m_logger, "failed to parse " << in_szAttribute << " value specified in tone set "
                                                           << io_set.getName());
        if (in_bFrequency) io_set.setDefaultFrequencyTolerance(tolerance);
        else io_set.setDefaultDurationTolerance(tolerance);
    }

    // Reads the root element first. implemented is false only when that attribute is exactly "NO",
    // and missing counts as implemented. The root must have a valid name and a tones child with
    // both default tolerances. Each element child of tones is then one tone, whose text goes to
    // ToneDefParser.
    bool loadAllToneDefinitions(ToneDefSet& io_set, xmlDoc* in_pDoc) {
        xmlNode* pRoot = xmlDocGetRootElement(in_pDoc);
        if (!pRoot) return false;
        {
            XML::OwnedText implemented(xmlGetProp(pRoot, BAD_CAST "implemented"));
            io_set.setImplemented(implemented.isNull() || std::strcmp(implemented.c_str(), "NO") != 0);
        }
        XML::OwnedText setName(xmlGetProp(pRoot, BAD_CAST "name"));
        if (setName.isNull()) {
            missingAttribute(pRoot, "name");
            return false;
        }
        if (!XmlToneDefSetLoader::isValidSetName(setName.c_str())) {
            TELVARO_LOG_ERROR(m_logger, "invalid tone set name \"" << setName.c_str()
                                                                   << "\": only letters, digits, '_' and '-' are allowed");
            return false;
        }
        io_set.setName(setName.c_str());
        xmlNode* pTones = XML::findFirstElement(pRoot->children, "tones");
        if (!pTones) {
            TELVARO_LOG_ERROR(m_logger, "tone set " << io_set.getName() << " has no element tones");
            return false;
        }
        ToneDefParser parser;
        static const char* const s_aszTolerances[2] = {"defaultFrequencyTolerance", "defaultDurationTolerance"};
        // Index 0 is the frequency tolerance and index 1 the duration tolerance, matching the
        // array order.
        for (int i = 0; i < 2; ++i) {
            XML::OwnedText value(xmlGetProp(pTones, BAD_CAST s_aszTolerances[i]));
            if (value.isNull()) {
                missingAttribute(pTones, s_aszTolerances[i]);
                return false;
            }
            parseDefaultTolerance(parser, io_set, pTones, s_aszTolerances[i], value, i == 0);
        }
        for (xmlNode* pTone = XML::findFirstElement(pTones->children); pTone; pTone = XML::findNextElement(pTone)) {
            // The unique_ptr frees the tone on every early return, up to the point where addTone
            // receives it.
            std::unique_ptr<ToneDefImpl> pNewTone(new ToneDefImpl);
            XML::OwnedText toneName(xmlGetProp(pTone, BAD_CAST "name"));
            if (toneName.isNull()) {
                missingAttribute(pTone, "name");
                return false;
            }
            if (!XmlToneDefSetLoader::isValidToneName(toneName.c_str())) {
                TELVARO_LOG_ERROR(m_logger, "invalid tone name \"" << toneName.c_str() << "\" in tone set "
                                                                   << io_set.getName()
                                                                   << ": a tone name is an identifier and not the name "
                                                                      "of a built-in function");
                return false;
            }
            pNewTone->setName(toneName.c_str());
            // The element's full text content, including that of any descendants, is the tone
            // definition, and the element's line number is passed to the parser for its messages.
            XML::OwnedText text(xmlNodeGetContent(pTone));
            if (!parser.parse(io_set, *pNewTone, text.c_str(), static_cast<unsigned long>(xmlGetLineNo(pTone)))) {
                TELVARO_LOG_ERROR(m_logger, "tone " << toneName.c_str() << " of tone set " << io_set.getName()
                                                    << " is malformed.");
                return false;
            }
            if (!io_set.addTone(pNewTone.release())) {
                TELVARO_LOG_ERROR(m_logger, "tone " << toneName.c_str() << " is already defined in tone set "
                                                    << io_set.getName() << "."
                                                    << "A given tone name can be used only once in a "
                                                    << "tone set. Make sure to use unique tone name");
                return false;
            }
        }
        return true;
    }

    // Each element child of detection_rules is one rule, named after the element. Its text is a
    // '|'-separated list of tone names, such as "a|b", and each name must be a tone already in the
    // set. This is why tones are loaded before rules.
    bool loadAllDetectionRules(ToneDefSet& io_set, xmlDoc* in_pDoc) {
        xmlNode* pRoot = xmlDocGetRootElement(in_pDoc);
        xmlNode* pRules = pRoot ? XML::findFirstElement(pRoot->children, "detection_rules") : nullptr;
        if (!pRules) {
            TELVARO_LOG_ERROR(m_logger, "tone set " << io_set.getName() << " has no element detection_rules");
            return false;
        }
        for (xmlNode* pElement = XML::findFirstElement(pRules->children); pElement;
             pElement = XML::findNextElement(pElement)) {
            std::unique_ptr<ToneDefSetImpl::DetectionRuleImpl> pRule(new ToneDefSetImpl::DetectionRuleImpl(name(pElement)));
            TELVARO_LOG_DEBUG(m_logger, "reading rule: " << pRule->getDetectionRuleName());
            XML::OwnedText text(xmlNodeGetContent(pElement));
            StringVector vPieces;
            strTokenize(text.c_str(), vPieces, '|');
            for (const std::string& strPiece : vPieces) {
                const ConstToneDefPtr pTone = io_set.findTone(strPiece.c_str());
                if (pTone.isNull()) {
                    XML::OwnedText path(xmlGetNodePath(pElement));
                    TELVARO_LOG_ERROR(m_logger,
                                      "Invalid value for element [" << path.c_str() << "]"
                                                                    << " declared in file "
                                                                    << reinterpret_cast<const char*>(in_pDoc->URL)
                                                                    << " at line " << xmlGetLineNo(pElement) << ". "
                                                                    << "Tone detection rules contains a '|'  delimited "
                                                                       "list of tone defined on the current tone set. "
                                                                       "Tone ["
                                                                    << strPiece << "] is not defined for this tone "
                                                                    << "set.");
                    return false;
                }
                TELVARO_LOG_DEBUG(m_logger, "adding tone: " << pTone->getName() << " to rule: "
                                                            << pRule->getDetectionRuleName());
                pRule->addTone(pTone);
            }
            // A rule the set does not take is treated as an internal error.
            if (!io_set.addDetectionRule(pRule.release())) {
                Assertion(false, "inout_ToneSet.addDetectionRule(pRule.releaseControl())", m_logger, __FILE__, __LINE__);
                return false;
            }
        }
        return true;
    }

    // Checks the name, then builds the file path from the lowercased name: "Busy-EU" becomes
    // "<dir>/busy-eu.xml". Tones are loaded before rules. A set marked as not implemented is still
    // returned, with a warning.
    ToneDefSetPtr load(const char* in_szName) {
        if (!XmlToneDefSetLoader::isValidSetName(in_szName)) {
            TELVARO_LOG_ERROR(m_logger, "invalid tone set name \"" << (in_szName ? in_szName : "(null)")
                                                                   << "\": only letters, digits, '_' and '-' are allowed");
            return ToneDefSetPtr();
        }
        const char* szDirectory = getDBDirectory();
        if (!szDirectory) return ToneDefSetPtr();
        std::string strLower = in_szName;
        strToLower(strLower);
        const std::string strPath = std::string(szDirectory) + "/" + strLower + ".xml";
        TELVARO_LOG_DEBUG(m_logger, "loading tone definition set \"" << in_szName << "\" from \"" << strPath << "\"");
        XML::DocPtr pDoc = loadAndValidateXmlDocument(strPath);
        if (!pDoc) {
            TELVARO_LOG_ERROR(m_logger, "failed to loaded XML file: " << strPath);
            return ToneDefSetPtr();
        }
        ToneDefSetPtr pSet(new ToneDefSetImpl);
        if (!loadAllToneDefinitions(*pSet, pDoc.get())) {
            TELVARO_LOG_ERROR(m_logger, "failed to load tone definition set " << in_szName);
            return ToneDefSetPtr();
        }
        if (!pSet->isImplemented()) {
            TELVARO_LOG_WARN(m_logger, "Tone definition \""
                                           << in_szName
                                           << "\" is not implemented for the current version of this product. Please edit "
                                           << "the file \"" << strPath << "\" to provide the proper tone definition and "
                                           << "remove the implemented attribute from the "
                                           << "root element \"toneSet\"");
        }
        if (!loadAllDetectionRules(*pSet, pDoc.get())) {
            TELVARO_LOG_ERROR(m_logger, "failed to load tone detection rules for tone definition set " << in_szName);
            return ToneDefSetPtr();
        }
        return pSet;
    }

private:
    Logger m_logger;
    TSHandle<ROConfiguration> m_config;
    std::string m_strDirectory;
    std::string m_strSchemaPath;
    xmlRelaxNGPtr m_pSchema;
    xmlRelaxNGValidCtxtPtr m_pValidCtxt;
    XML::LoggerAndLevel m_loggerAndLevel;
};

// ---------------------------------------------------------------------------
XmlToneDefSetLoader::XmlToneDefSetLoader() {}

XmlToneDefSetLoader::~XmlToneDefSetLoader() {}

// The old Impl, with its schema and XML library reference, is destroyed before the new one is
// made. If configure fails, m_pImpl stays set without a schema, and each later load fails at
// validation.
bool XmlToneDefSetLoader::configure(const TSHandle<ROConfiguration>& in_config) {
    m_pImpl.reset();  // the former schema goes before the new one is read
    m_pImpl.reset(new Impl);
    return m_pImpl->configure(in_config);
}

// load before any configure is asserted and returns an empty pointer.
ToneDefSetPtr XmlToneDefSetLoader::load(const char* in_szName) const {
    if (!m_pImpl) {
        Assertion(false,
                  "!m_pImpl.isNull() && \"Please configure the tone loader prior to call \" \"the load method\"",
                  *fileScopeLogger(), __FILE__, __LINE__);
        return ToneDefSetPtr();
    }
    return m_pImpl->load(in_szName);
}

} // namespace Media
} // namespace Telvaro
