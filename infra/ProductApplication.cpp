// The product application frame.
#include <telvaro/ProductApplication.h>

#include <cctype>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ProductApplication")

namespace po = boost::program_options;

namespace Telvaro {

namespace {

const char* const s_szFAMILY_WORD = "voxmantle";
const char* const s_szEDITION_WORD = "trovane";

// The unsigned char cast keeps toupper defined for bytes above 127; only the first character
// changes.
std::string capitalized(const char* in_szWord) {
    std::string strWord(in_szWord);
    if (!strWord.empty()) strWord[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(strWord[0])));
    return strWord;
}

} // namespace

// The base gets no name; the branded product name is built here, and the two options are bool
// switches writing straight into m_bProductName and m_bVersion.
ProductApplicationImpl::ProductApplicationImpl(const char* in_szName)
    : ApplicationImpl(static_cast<const char*>(nullptr)), m_bProductName(false), m_bVersion(false) {
    setProductNameWithBrand(in_szName);
    m_allowedOptions.add_options()
        ("product-name", po::bool_switch(&m_bProductName), "output the product name")
        ("version", po::bool_switch(&m_bVersion), "output the product version");
}

ProductApplicationImpl::~ProductApplicationImpl() {}

void ProductApplicationImpl::setProductNameWithBrand(const char* in_szName) {
    m_strProductName = capitalized(s_szFAMILY_WORD) + ' ' + capitalized(s_szEDITION_WORD) + ' ' +
                       (in_szName ? in_szName : "???Application???");
}

// Returns whatever initFrom reports, so callers learn when the revision text was not accepted.
bool ProductApplicationImpl::setDottedRevision(const char* in_szText) { return m_productVersion.initFrom(in_szText); }

const char* ProductApplicationImpl::getProductName() const { return m_strProductName.c_str(); }

DottedRevision::Component ProductApplicationImpl::getProductMajorVersion() const {
    const std::vector<DottedRevision::Component>& vComponents = m_productVersion.getComponents();
    // Missing components read as 0: revision "7" gives major 7 and, below, minor 0.
    return vComponents.empty() ? 0 : vComponents[0];
}

DottedRevision::Component ProductApplicationImpl::getProductMinorVersion() const {
    const std::vector<DottedRevision::Component>& vComponents = m_productVersion.getComponents();
    return vComponents.size() < 2 ? 0 : vComponents[1];
}

void ProductApplicationImpl::outputProductName() const {
    // Logs only when the --product-name switch was given; outputVersion follows the same rule for
    // --version.
    if (!m_bProductName) return;
    getAppLogger().forcedLog(INFO_LOG_LEVEL, std::string("Product name : ") + getProductName(), nullptr, -1);
}

void ProductApplicationImpl::outputVersion() const {
    if (!m_bVersion) return;
    std::ostringstream text;
    text << "Product version : ";
    m_productVersion.write(text);
    getAppLogger().forcedLog(INFO_LOG_LEVEL, text.str(), nullptr, -1);
}

} // namespace Telvaro
