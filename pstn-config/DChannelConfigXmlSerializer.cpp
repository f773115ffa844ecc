// The D-channel element of a digital line.
#include <telvaro/pstn/DChannelConfigXmlSerializer.h>

#include <telvaro/GlobalConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"
#include "XmlReaderPaths.h"

#include <memory>

// Every message of the D-channel reader goes through this logger.
TELVARO_PSTN_READER_LOGGER(dchannelLogger, "voxmantle.pstn.config.DChannelConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Appended after the attribute path in messages; its leading "]" closes the bracket that the path
// opened.
const char* const s_szDChannelKind = "] for DChannel  ";

// Reads a required unsigned 32-bit decimal attribute. It logs either a missing-attribute or an
// invalid-value message before returning false.
bool readNumber(xmlNode* in_pElement, const char* in_szAttribute, std::uint32_t& out_uiValue) {
    XmlString text = getAttribute(in_pElement, in_szAttribute);
    if (text.isNull()) {
        TELVARO_PSTN_XML_MISSING(*dchannelLogger(), in_pElement, in_szAttribute, s_szDChannelKind);
        return false;
    }
    if (!readUnsigned32(text.get(), out_uiValue)) {
        TELVARO_PSTN_XML_INVALID(*dchannelLogger(), in_pElement, in_szAttribute, text.get(), s_szDChannelKind,
                                 s_szDecimalHint);
        return false;
    }
    return true;
}
} // namespace

// Used when "PcapFilesFolder" is absent. Because it starts with '/', it is made relative to the
// installation directory unless that directory is itself an absolute prefix of it.
const char* const s_szDefaultPcapFilesFolder = "/logs/DChannelPcapFiles/";

// Fails only when there is no GlobalConfig instance. A missing or empty
// "voxmantle.Installation.Directory" parameter yields ".".
bool installationDirectory(std::string& out_strDirectory) {
    const TSHandle<GlobalConfig> hConfig = GlobalConfig::getInstance();
    if (hConfig.isNull()) return false;
    std::string strDirectory;
    if (!hConfig->getStringParameter("voxmantle.Installation.Directory", strDirectory) || strDirectory.empty())
        strDirectory = ".";
    out_strDirectory = strDirectory;
    return true;
}

namespace {
// Trailing slashes are dropped, but never the last character, so "/opt/app/" becomes "/opt/app".
// That prefix must then end at a path component: "/opt/app/logs" and "/opt/app" match,
// "/opt/apple" does not. A relative directory such as "." never contains anything, and "/"
// contains every path.
bool isInsideDirectory(const std::string& in_strDir, const std::string& in_strPath) {
    std::string strDir(in_strDir);
    while (strDir.size() > 1 && strDir.back() == '/') strDir.pop_back();
    if (strDir.empty() || strDir[0] != '/') return false;
    if (strDir == "/") return true;
    return in_strPath.compare(0, strDir.size(), strDir) == 0 &&
           (in_strPath.size() == strDir.size() || in_strPath[strDir.size()] == '/');
}
} // namespace

bool resolveCaptureFolder(const Logger& in_logger, const std::string& in_strInstallDir, const char* in_szText,
                          std::string& out_strFolder) {
    std::string strText(in_szText ? in_szText : "");
    // An absolute path inside the installation directory stands as it is;
    // any other leading '/' means the top of the installation directory.
    if (!strText.empty() && strText[0] == '/' && !isInsideDirectory(in_strInstallDir, strText)) {
        // All leading slashes go: "/logs/x" becomes "logs/x", and "///" becomes an empty string.
        const std::size_t uiFirst = strText.find_first_not_of('/');
        strText = uiFirst == std::string::npos ? std::string() : strText.substr(uiFirst);
    }
    // resolveInstallationPath builds the final folder from the installation directory and the
    // adjusted text, and it decides whether the read succeeds.
    return resolveInstallationPath(in_logger, in_strInstallDir, "PcapFilesFolder", strText.c_str(), out_strFolder,
                                   TELVARO_PSTN_HERE);
}

DChannelConfigXmlSerializer::~DChannelConfigXmlSerializer() {}

// Reads the attributes in order: "channelIndex" and "mtuSize" are required, "RecordToPcapFile" is
// optional, then the capture folder. Any failure returns null, and the unique_ptr deletes the
// partly filled object.
DChannelConfig* DChannelConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig&) {
    // The object comes from the newDChannelConfig member and not from a direct new.
    std::unique_ptr<DChannelConfig> pDChannel(newDChannelConfig());
    if (!pDChannel) {
        TELVARO_PSTN_CHECK_FAILED(*dchannelLogger(), "!pDChannelConfig.isNull()");
        return nullptr;
    }
    std::uint32_t uiValue = 0;
    if (!readNumber(in_pElement, "channelIndex", uiValue)) return nullptr;
    pDChannel->setChannelIndex(uiValue);
    if (!readNumber(in_pElement, "mtuSize", uiValue)) return nullptr;
    pDChannel->setMtuSize(uiValue);
    XmlString record = getAttribute(in_pElement, "RecordToPcapFile");
    bool bRecord = false;
    // An absent attribute leaves recording off. A present one must be a word in s_yesNo, or the
    // read fails.
    if (!record.isNull() && !XmlWords::valueOf(XmlWords::s_yesNo, record.get(), bRecord)) {
        TELVARO_PSTN_CHECK_FAILED(*dchannelLogger(), "strcmp( \"YES\", XML_CSTR(pPcapRec) ) == 0 || strcmp( \"NO\", "
                                                     "XML_CSTR(pPcapRec) ) == 0");
        return nullptr;
    }
    pDChannel->setRecordToPcapFile(bRecord);
    // The capture files go below the installation directory, whether the
    // folder is given or the default one.
    XmlString folder = getAttribute(in_pElement, "PcapFilesFolder");
    std::string strInstallDir;
    // Without a GlobalConfig the read fails here, and this function logs nothing about it.
    if (!installationDirectory(strInstallDir)) return nullptr;
    std::string strFolder;
    if (!resolveCaptureFolder(*dchannelLogger(), strInstallDir, folder.isNull() ? s_szDefaultPcapFilesFolder : folder.get(),
                              strFolder)) {
        // The message names "PcapFilesFolder" even when the default folder was the one being
        // resolved.
        TELVARO_PSTN_XML_INVALID(*dchannelLogger(), in_pElement, "PcapFilesFolder", folder.c_str(), s_szDChannelKind,
                                 "The folder must lie inside the installation directory.");
        return nullptr;
    }
    pDChannel->setPcapFilesFolder(strFolder.c_str());
    return pDChannel.release();
}

bool DChannelConfigXmlSerializer::write(xmlNode*, const DChannelConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*dchannelLogger(), "DChannelConfigXmlSerializer::write");
}

DChannelConfig* DChannelConfigXmlSerializer::newDChannelConfig() { return new DChannelConfig(); }

} // namespace Pstn
} // namespace Telvaro
