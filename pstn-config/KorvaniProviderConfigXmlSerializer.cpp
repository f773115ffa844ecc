// The "korvani" provider element and its thread groups.
#include <telvaro/pstn/KorvaniProviderConfig.h>
#include <telvaro/pstn/ProviderConfigXmlSerializer.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

TELVARO_PSTN_READER_LOGGER(providerLogger, "voxmantle.pstn.config.KorvaniProviderConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(threadGroupLogger, "voxmantle.pstn.config.KorvaniThreadGroupConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Passed to the XML error macros to say which kind of element a logged problem belongs to.
const char* const s_szProviderKind = "] for korvani provider  ";
const char* const s_szThreadGroupKind = "] for thread group ";

// "TxMediaStreams"/"RxMediaStreams": the optional "reverseBits" flag.
bool readReverseBits(xmlNode* in_pProvider, const char* in_szChild, bool& out_bReverse) {
    out_bReverse = false;
    xmlNode* pChild = firstChildElement(in_pProvider, in_szChild);
    if (!pChild) return true;
    XmlString value = getAttribute(pChild, "reverseBits");
    if (value.isNull()) return true;
    if (!XmlWords::valueOf(XmlWords::s_trueFalse, value.get(), out_bReverse)) {
        TELVARO_PSTN_XML_INVALID(*providerLogger(), pChild, "reverseBits", value.get(), s_szProviderKind,
                                 s_szTrueFalseHint);
        return false;
    }
    return true;
}
} // namespace

ProviderConfigXmlSerializer::~ProviderConfigXmlSerializer() {}

KorvaniProviderConfigXmlSerializer::~KorvaniProviderConfigXmlSerializer() {}

// Reads both thread-group children, then the Tx and Rx bit-reversal flags, in that order. Any
// missing or invalid part returns nullptr, and the unique_ptr frees the partly built provider. On
// success the caller owns the returned pointer.
ProviderConfig* KorvaniProviderConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    std::unique_ptr<KorvaniProviderConfig> pProvider(new KorvaniProviderConfig());
    KorvaniThreadGroupConfigXmlSerializer groupReader;
    // Pairs each child element name with its setter, so both thread groups share one
    // read-and-store loop. Adding a group means adding a row here.
    const struct {
        const char* szChild;
        void (KorvaniProviderConfig::*set)(const KorvaniThreadGroupConfig&);
    } groups[] = {{"BChannelsThreads", &KorvaniProviderConfig::setBChannelsThreads},
                  {"DChannelsThreads", &KorvaniProviderConfig::setDChannelsThreads}};
    for (const auto& group : groups) {
        xmlNode* pGroup = firstChildElement(in_pElement, group.szChild);
        if (!pGroup) {
            TELVARO_PSTN_XML_MISSING(*providerLogger(), in_pElement, group.szChild, s_szProviderKind);
            return nullptr;
        }
        // The group reader returns a new object owned here. The setter gets a reference, and pRead
        // frees the group when the iteration ends.
        std::unique_ptr<KorvaniThreadGroupConfig> pRead(groupReader.read(pGroup, io_config));
        if (!pRead) return nullptr;
        ((*pProvider).*group.set)(*pRead);
    }
    bool bTx = false;
    if (!readReverseBits(in_pElement, "TxMediaStreams", bTx)) return nullptr;
    pProvider->setTxMediaStreamsReverseBits(bTx);
    bool bRx = false;
    if (!readReverseBits(in_pElement, "RxMediaStreams", bRx)) return nullptr;
    pProvider->setRxMediaStreamsReverseBits(bRx);
    return pProvider.release();
}

// Writing is not supported; the result is whatever TELVARO_PSTN_NOT_IMPLEMENTED yields.
bool KorvaniProviderConfigXmlSerializer::write(xmlNode*, const ProviderConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*providerLogger(), "KorvaniProviderConfigXmlSerializer::write");
}

KorvaniThreadGroupConfigXmlSerializer::~KorvaniThreadGroupConfigXmlSerializer() {}

// Both the "count" and "priority" attributes are required. Count must parse as an unsigned 32-bit
// number, and priority must name a supported Priority. Any failure logs and returns nullptr; on
// success the caller owns the result.
KorvaniThreadGroupConfig* KorvaniThreadGroupConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig&) {
    std::unique_ptr<KorvaniThreadGroupConfig> pGroup(new KorvaniThreadGroupConfig());
    XmlString count = getAttribute(in_pElement, "count");
    if (count.isNull()) {
        TELVARO_PSTN_XML_MISSING(*threadGroupLogger(), in_pElement, "count", s_szThreadGroupKind);
        return nullptr;
    }
    std::uint32_t uiCount = 0;
    if (!readUnsigned32(count.get(), uiCount)) {
        TELVARO_PSTN_XML_INVALID(*threadGroupLogger(), in_pElement, "count", count.get(), s_szThreadGroupKind,
                                 s_szDecimalHint);
        return nullptr;
    }
    pGroup->setCount(uiCount);
    XmlString priorityText = getAttribute(in_pElement, "priority");
    if (priorityText.isNull()) {
        TELVARO_PSTN_XML_MISSING(*threadGroupLogger(), in_pElement, "priority", s_szThreadGroupKind);
        return nullptr;
    }
    // A Priority is built from the text and checked with isValid. If it is not valid, the error
    // hint lists the names given by getSupportedPrioritiesDescription.
    const Priority priority(priorityText.get());
    if (!priority.isValid()) {
        std::string strNames;
        Priority::getSupportedPrioritiesDescription(strNames);
        const std::string strHint = "Please specify one of the following prioritie values: " + strNames;
        TELVARO_PSTN_XML_INVALID(*threadGroupLogger(), in_pElement, "priority", priorityText.get(),
                                 s_szThreadGroupKind, strHint.c_str());
        return nullptr;
    }
    pGroup->setPriority(priority);
    return pGroup.release();
}

bool KorvaniThreadGroupConfigXmlSerializer::write(xmlNode*, const KorvaniThreadGroupConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*threadGroupLogger(), "KorvaniThreadGroupConfigXmlSerializer::write");
}

} // namespace Pstn
} // namespace Telvaro
