// Writes a PSTN configuration model as the XML file its readers read: the
// same model comes back from the file.
#include <telvaro/pstn/XmlConfig.h>

#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderPaths.h"
#include "XmlReaderSupport.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

// Turns a PSTN configuration model into a libxml2 document whose root holds the providers, boards,
// physicalInterfaceConfigs and callControl sections, always in that order. Each section writer
// walks the model, adds elements and attributes through the XmlSupport helpers, and maps
// enumerations to words through the XmlWords tables. If a value has no word, or an object is of a
// kind the file cannot hold, the writer logs the fault through unexpressible and returns false,
// and writeXml stops at once. Physical configurations shared by several interfaces are written
// once, each with an applyTo list. B-channel ranges are written under the ISDN span or FXO line
// they belong to, not under their channel group. writeXml then dumps the document as indented
// UTF-8 text, and writeXmlFile stores that text in a file.
TELVARO_PSTN_READER_LOGGER(writerLogger, "voxmantle.pstn.config.XmlConfigWriter")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {

// A model value the file has no word for.
bool unexpressible(const char* in_szWhat, long long in_llValue) {
    // Always returns false, so callers can write "return unexpressible(...)". Enumerations and IDs
    // arrive as long long, so the log shows their numbers.
    TELVARO_LOG_ERROR(*writerLogger(), "cannot write the PSTN configuration: " << in_szWhat << " " << in_llValue
                                                                               << " has no text in the file");
    return false;
}

template <class E, std::size_t N>
bool setWord(xmlNode* in_pElement, const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N], E in_eValue) {
    // A null word means the table has no entry for this value. The attribute is then left unset
    // and the fault is logged with the value's number.
    const char* szWord = XmlWords::wordOf(in_table, in_eValue);
    if (!szWord) return unexpressible(in_szAttribute, static_cast<long long>(in_eValue));
    setAttribute(in_pElement, in_szAttribute, szWord);
    return true;
}

// in_vecNames comes sorted from writeXml, so providers appear in name order. A name whose provider
// is missing or not the vendor class fails the whole write.
bool writeProviders(xmlNode* in_pRoot, const Config& in_config, const std::vector<std::string>& in_vecNames) {
    xmlNode* pProviders = addChildElement(in_pRoot, "providers");
    for (const std::string& strName : in_vecNames) {
        const TSHandle<ProviderConfig> hProvider = in_config.getProviderConfig(strName.c_str());
        const KorvaniProviderConfig* pKorvani = dynamic_cast<const KorvaniProviderConfig*>(hProvider.get());
        if (!pKorvani) {
            TELVARO_LOG_ERROR(*writerLogger(), "cannot write the PSTN configuration: provider " << strName
                                                                                               << " is not known");
            return false;
        }
        xmlNode* pElement = addChildElement(pProviders, "korvani");
        // Pairs each element name with its thread group, so both groups are written by the same
        // loop below.
        const struct {
            const char* szName;
            const KorvaniThreadGroupConfig& group;
        } groups[] = {{"BChannelsThreads", pKorvani->getBChannelsThreads()},
                      {"DChannelsThreads", pKorvani->getDChannelsThreads()}};
        for (const auto& group : groups) {
            xmlNode* pGroup = addChildElement(pElement, group.szName);
            setAttribute(pGroup, "count", static_cast<std::uint64_t>(group.group.getCount()));
            setAttribute(pGroup, "priority", group.group.getPriority().toText());
        }
        setWord(addChildElement(pElement, "TxMediaStreams"), "reverseBits", XmlWords::s_trueFalse,
                pKorvani->getTxMediaStreamsReverseBits());
        setWord(addChildElement(pElement, "RxMediaStreams"), "reverseBits", XmlWords::s_trueFalse,
                pKorvani->getRxMediaStreamsReverseBits());
    }
    return true;
}

// Shared by digital, virtual digital and analog board elements.
void setBoardAttributes(xmlNode* in_pElement, const BoardConfig& in_board) {
    setAttribute(in_pElement, "ID", static_cast<std::uint64_t>(in_board.getID()));
    setAttribute(in_pElement, "displayName", in_board.getDisplayName());
    setAttribute(in_pElement, "model", in_board.getModel());
}

// Returns the new element so the caller can add attributes that belong to one kind of interface.
xmlNode* addInterfaceElement(xmlNode* in_pBoard, const InterfaceConfig& in_interface) {
    xmlNode* pElement = addChildElement(in_pBoard, "interface");
    setAttribute(pElement, "ID", static_cast<std::uint64_t>(in_interface.getID()));
    setAttribute(pElement, "displayName", in_interface.getDisplayName());
    return pElement;
}

// All digital boards, physical and virtual, are written before any analog board.
bool writeBoards(xmlNode* in_pRoot, const Config& in_config) {
    xmlNode* pBoards = addChildElement(in_pRoot, "boards");
    for (const auto& entry : in_config.getDigitalBoardConfigMap()) {
        const DigitalBoardConfig& board = *entry.second;
        DigitalBoardConfig::DigitalInterfaceConfigVector vecInterfaces;
        board.getDigitalInterfacesConfig(vecInterfaces);
        // Only two digital board classes are known here. A virtual board gets its own element
        // name, and any other class fails.
        const bool bVirtual = dynamic_cast<const KorvaniDigitalVirtualBoardConfig*>(&board) != nullptr;
        if (!bVirtual && !dynamic_cast<const KorvaniDigitalBoardConfig*>(&board))
            return unexpressible("digital board of an unknown kind, ID", board.getID());
        xmlNode* pBoard = addChildElement(pBoards, bVirtual ? "korvaniVirtualDigitalBoard" : "korvaniDigitalBoard");
        setBoardAttributes(pBoard, board);
        for (const auto& hInterface : vecInterfaces) {
            xmlNode* pElement = addInterfaceElement(pBoard, *hInterface);
            if (const auto* pSpan = dynamic_cast<const KorvaniDigitalInterfaceConfig*>(hInterface.get())) {
                setAttribute(pElement, "linkbay", static_cast<std::uint64_t>(pSpan->getLinkbay()));
                // The clock reference is written on the board element, not the interface, as the
                // ID of the span that holds the flag.
                if (pSpan->getPrimaryClockReference())
                    setAttribute(pBoard, "primaryClockReference", static_cast<std::uint64_t>(pSpan->getID()));
            } else if (const auto* pVirtual =
                           dynamic_cast<const KorvaniDigitalVirtualInterfaceConfig*>(hInterface.get())) {
                setAttribute(pElement, "peerVirtualInterfaceID",
                             static_cast<std::uint64_t>(pVirtual->getPeerVirtualInterfaceID()));
                setAttribute(pElement, "peerVirtualBoardID",
                             static_cast<std::uint64_t>(pVirtual->getPeerVirtualBoardID()));
            } else {
                return unexpressible("digital interface of an unknown kind, ID", hInterface->getID());
            }
        }
    }
    for (const auto& entry : in_config.getAnalogBoardConfigMap()) {
        const auto* pBoard = dynamic_cast<const KorvaniAnalogBoardConfig*>(entry.second.get());
        // The map key gives the ID, because the cast left no board to ask.
        if (!pBoard) return unexpressible("analog board of an unknown kind, ID", entry.first);
        xmlNode* pElement = addChildElement(pBoards, "korvaniAnalogBoard");
        setBoardAttributes(pElement, *pBoard);
        setAttribute(pElement, "linkbay", static_cast<std::uint64_t>(pBoard->getLinkbay()));
        AnalogBoardConfig::AnalogInterfaceConfigVector vecLines;
        pBoard->getAnalogInterfacesConfig(vecLines);
        for (const auto& hLine : vecLines) {
            const auto* pLine = dynamic_cast<const KorvaniAnalogInterfaceConfig*>(hLine.get());
            if (!pLine) return unexpressible("analog interface of an unknown kind, ID", hLine->getID());
            xmlNode* pLineElement = addInterfaceElement(pElement, *pLine);
            // An analog line type with no word fails the write. The linkbayInterface attribute is
            // written only after the type succeeds.
            if (!setWord(pLineElement, "type", XmlWords::s_analogType, pLine->getType())) return false;
            setAttribute(pLineElement, "linkbayInterface", static_cast<std::uint64_t>(pLine->getLinkbayInterface()));
        }
    }
    return true;
}

// Writes the audio element of one physical configuration. It fails unless the audio settings and
// all five processing settings are of the hardware kinds the file knows.
bool writeAudio(xmlNode* in_pConfig, const AudioConfig* in_pAudio) {
    const auto* pAudio = dynamic_cast<const KorvaniAudioConfig*>(in_pAudio);
    if (!pAudio) return unexpressible("physical configuration without audio settings of the board vendor", 0);
    xmlNode* pElement = addChildElement(in_pConfig, "audio");
    if (!setWord(pElement, "defaultPcmLaw", XmlWords::s_pcmLaw, pAudio->getDefaultPcmLaw().getType())) return false;
    setAttribute(pElement, "toneSetName", pAudio->getToneSetName());
    const Media::Format& format = pAudio->getDefaultPcmLaw();
    // The model keeps the voice packet size in bytes, but the file keeps it in milliseconds. Bytes
    // per millisecond is the sampling rate divided by 1000, times bytes per sample. At 8000 Hz
    // with 1 byte per sample that is 8, so 160 bytes become 20 ms.
    const std::uint64_t uiBytesPerMs =
        static_cast<std::uint64_t>(format.getSamplingRate() / 1000) * format.getBytesPerSample();
    // A zero rate would make the modulo below divide by zero, so it is rejected first. A size that
    // is not a whole number of milliseconds is also rejected, for example 164 bytes at 8 bytes per
    // ms.
    if (uiBytesPerMs == 0 || pAudio->getVoicePacketSize() % uiBytesPerMs != 0)
        return unexpressible("voice packet size", static_cast<long long>(pAudio->getVoicePacketSize()));
    setAttribute(pElement, "voicePacketLengthInMs", pAudio->getVoicePacketSize() / uiBytesPerMs);

    const auto* pEc = dynamic_cast<const HardwareEchoCancellationConfig*>(pAudio->getEchoCancellationConfig().get());
    const auto* pAec =
        dynamic_cast<const HardwareAcousticEchoCancellationConfig*>(pAudio->getAcousticEchoCancellationConfig().get());
    const auto* pLc = dynamic_cast<const HardwareLevelControlConfig*>(pAudio->getLevelControlConfig().get());
    const auto* pBna = dynamic_cast<const HardwareBackgroundNoiseAttenuationConfig*>(
        pAudio->getBackgroundNoiseAttenuationConfig().get());
    const auto* pDr = dynamic_cast<const HardwareDtmfRemovalConfig*>(pAudio->getDtmfRemovalConfig().get());
    if (!pEc || !pAec || !pLc || !pBna || !pDr) return unexpressible("audio settings without hardware processing", 0);
    // Adds one processing child element, marked with the hardware type word.
    const auto sub = [&](const char* in_szName) {
        xmlNode* p = addChildElement(pElement, in_szName);
        setAttribute(p, "type", XmlWords::s_szHardwareType);
        return p;
    };
    xmlNode* p = sub("EchoCancellation");
    if (!setWord(p, "mode", XmlWords::s_echoCancellationMode, pEc->getMode()) ||
        !setWord(p, "comfortNoiseMode", XmlWords::s_comfortNoiseMode, pEc->getComfortNoiseMode()) ||
        !setWord(p, "doubleTalkBehavior", XmlWords::s_doubleTalkBehavior, pEc->getDoubleTalkBehavior()))
        return false;
    setAttribute(p, "tailDisplacementInMs", static_cast<std::uint64_t>(pEc->getTailDisplacementInMs()));
    if (!setWord(sub("AcousticEchoCancellation"), "mode", XmlWords::s_acousticEchoCancellationMode, pAec->getMode()))
        return false;
    p = sub("LevelControl");
    if (!setWord(p, "mode", XmlWords::s_levelControlMode, pLc->getMode()) ||
        !setWord(p, "direction", XmlWords::s_levelControlDirection, pLc->getDirection()))
        return false;
    // The gain is written only in manual mode and the target level only in automatic mode. Any
    // other mode writes neither.
    if (pLc->getMode() == HardwareLevelControlConfig::eMANUAL) setSignedAttribute(p, "gainIndB", pLc->getGainIndB());
    if (pLc->getMode() == HardwareLevelControlConfig::eAUTOMATIC)
        setSignedAttribute(p, "targetLevelIndBM0", pLc->getTargetLevelIndBM0());
    p = sub("BackgroundNoiseAttenuation");
    if (!setWord(p, "mode", XmlWords::s_noiseAttenuationMode, pBna->getMode()) ||
        !setWord(p, "direction", XmlWords::s_noiseAttenuationDirection, pBna->getDirection()))
        return false;
    setSignedAttribute(p, "attenuationIndB", pBna->getAttenuationIndB());
    p = sub("DTMFRemoval");
    return setWord(p, "mode", XmlWords::s_dtmfRemovalMode, pDr->getMode()) &&
           setWord(p, "direction", XmlWords::s_dtmfRemovalDirection, pDr->getDirection());
}

// Writes one D-channel element under the line element.
bool writeDChannel(xmlNode* in_pLine, const char* in_szName, const DChannelConfig& in_dchannel) {
    xmlNode* pElement = addChildElement(in_pLine, in_szName);
    setAttribute(pElement, "channelIndex", static_cast<std::uint64_t>(in_dchannel.getChannelIndex()));
    setAttribute(pElement, "mtuSize", static_cast<std::uint64_t>(in_dchannel.getMtuSize()));
    setWord(pElement, "RecordToPcapFile", XmlWords::s_yesNo, in_dchannel.getRecordToPcapFile());
    // The folder is written relative to the installation directory, where
    // the reader puts it back.
    std::string strInstallDir;
    if (!installationDirectory(strInstallDir)) return unexpressible("capture folder without an installation directory", 0);
    std::string strDir(strInstallDir);
    while (strDir.size() > 1 && strDir.back() == '/') strDir.pop_back();
    const std::string& strFolder = in_dchannel.getPcapFilesFolder();
    // The folder must start with the directory followed by "/". The text written keeps that slash.
    // For example, with the directory "/opt/tv/" and the folder "/opt/tv/pcap", the attribute is
    // "/pcap".
    if (strFolder.compare(0, strDir.size() + 1, strDir + "/") != 0) {
        TELVARO_LOG_ERROR(*writerLogger(), "cannot write the PSTN configuration: capture folder "
                                               << strFolder << " is not inside the installation directory "
                                               << strInstallDir);
        return false;
    }
    setAttribute(pElement, "PcapFilesFolder", strFolder.substr(strDir.size()));
    return true;
}

// The physical configurations in the order of the first interface that has
// each, with the interfaces that share it.
template <class Physical, class BoardMap, class Vector, class List>
std::vector<std::pair<const Physical*, std::vector<const InterfaceConfig*>>> collectPhysical(const BoardMap& in_boards,
                                                                                            List in_list) {
    // Physical configurations are matched by pointer with a linear search, so two equal but
    // distinct objects are written twice. Interfaces with no physical configuration are skipped
    // here.
    std::vector<std::pair<const Physical*, std::vector<const InterfaceConfig*>>> vecResult;
    for (const auto& entry : in_boards) {
        Vector vecInterfaces;
        in_list(*entry.second, vecInterfaces);
        for (const auto& hInterface : vecInterfaces) {
            const Physical* pPhysical = hInterface->getPhysicalConfig().get();
            if (!pPhysical) continue;
            auto ite = std::find_if(vecResult.begin(), vecResult.end(),
                                    [&](const auto& in_item) { return in_item.first == pPhysical; });
            if (ite == vecResult.end()) {
                vecResult.push_back({pPhysical, {}});
                ite = vecResult.end() - 1;
            }
            ite->second.push_back(hInterface.get());
        }
    }
    return vecResult;
}

// Each target is named by its board ID and interface ID.
void writeApplyTo(xmlNode* in_pConfig, const std::vector<const InterfaceConfig*>& in_vecInterfaces) {
    xmlNode* pApplyTo = addChildElement(in_pConfig, "applyTo");
    for (const InterfaceConfig* pInterface : in_vecInterfaces) {
        xmlNode* pRef = addChildElement(pApplyTo, "interface");
        setAttribute(pRef, "boardID", static_cast<std::uint64_t>(pInterface->getBoardConfig()->getID()));
        setAttribute(pRef, "interfaceID", static_cast<std::uint64_t>(pInterface->getID()));
    }
}

// Digital physical configurations are written before analog ones. Each is written in the order of
// the first interface that uses it.
bool writePhysicalConfigs(xmlNode* in_pRoot, const Config& in_config) {
    xmlNode* pSection = addChildElement(in_pRoot, "physicalInterfaceConfigs");
    const auto vecDigital =
        collectPhysical<DigitalInterfacePhysicalConfig, Config::DigitalBoardConfigMap,
                        DigitalBoardConfig::DigitalInterfaceConfigVector>(
            in_config.getDigitalBoardConfigMap(),
            [](const DigitalBoardConfig& in_board, DigitalBoardConfig::DigitalInterfaceConfigVector& out_vec) {
                in_board.getDigitalInterfacesConfig(out_vec);
            });
    for (const auto& item : vecDigital) {
        const DigitalInterfacePhysicalConfig& physical = *item.first;
        if (!dynamic_cast<const KorvaniDigitalInterfacePhysicalConfig*>(&physical))
            return unexpressible("digital physical configuration of an unknown kind, ID", physical.getID());
        xmlNode* pElement = addChildElement(pSection, "korvaniDigitalConfig");
        setAttribute(pElement, "ID", static_cast<std::uint64_t>(physical.getID()));
        setAttribute(pElement, "displayName", physical.getDisplayName());
        if (!writeAudio(pElement, physical.getAudioConfig().get())) return false;
        const char* szLine = XmlWords::wordOf(XmlWords::s_lineType, physical.getLineType());
        if (!szLine) return unexpressible("line type", physical.getLineType());
        // The line type's word is used as the element name of the child that holds the line
        // settings.
        xmlNode* pLine = addChildElement(pElement, szLine);
        if (!setWord(pLine, "framing", XmlWords::s_framing, physical.getFraming()) ||
            !setWord(pLine, "lineEncoding", XmlWords::s_lineEncoding, physical.getLineEncoding()) ||
            !setWord(pLine, "clocking", XmlWords::s_clocking, physical.getClocking()) ||
            !setWord(pLine, "loopbackMode", XmlWords::s_loopbackMode, physical.getLoopbackMode()) ||
            !setWord(pLine, "receiverSensitivity", XmlWords::s_receiverSensitivity,
                     physical.getReceiverSensitivity()) ||
            !setWord(pLine, "highImpedance", XmlWords::s_enabledDisabled, physical.getHighImpedance()))
            return false;
        // A T1 line writes LBO. Any other line type writes the E1 signaling and termination words
        // instead. The D-channel element name also follows this choice.
        const bool bT1 = physical.getLineType() == DigitalInterfacePhysicalConfig::eT1;
        if (bT1 && !setWord(pLine, "LBO", XmlWords::s_lbo, physical.getLBO())) return false;
        if (!bT1 && (!setWord(pLine, "E1Signaling", XmlWords::s_e1Signaling, physical.getE1Signaling()) ||
                     !setWord(pLine, "E1Termination", XmlWords::s_e1Termination, physical.getE1Termination())))
            return false;
        if (!physical.getDChannelConfig().isNull() &&
            !writeDChannel(pLine, bT1 ? "DChannelT1" : "DChannelE1", *physical.getDChannelConfig()))
            return false;
        writeApplyTo(pElement, item.second);
    }
    const auto vecAnalog = collectPhysical<AnalogInterfacePhysicalConfig, Config::AnalogBoardConfigMap,
                                           AnalogBoardConfig::AnalogInterfaceConfigVector>(
        in_config.getAnalogBoardConfigMap(),
        [](const AnalogBoardConfig& in_board, AnalogBoardConfig::AnalogInterfaceConfigVector& out_vec) {
            in_board.getAnalogInterfacesConfig(out_vec);
        });
    for (const auto& item : vecAnalog) {
        const AnalogInterfacePhysicalConfig& physical = *item.first;
        if (!dynamic_cast<const KorvaniAnalogInterfacePhysicalConfig*>(&physical))
            return unexpressible("analog physical configuration of an unknown kind, ID", physical.getID());
        xmlNode* pElement = addChildElement(pSection, "korvaniAnalogConfig");
        setAttribute(pElement, "ID", static_cast<std::uint64_t>(physical.getID()));
        setAttribute(pElement, "displayName", physical.getDisplayName());
        if (!writeAudio(pElement, physical.getAudioConfig().get())) return false;
        // An invalid variant has no text and fails the write.
        if (!physical.getVariant().isValid()) return unexpressible("analog variant", physical.getVariant().getValue());
        setAttribute(addChildElement(pElement, "analog"), "variant", physical.getVariant().c_str());
        writeApplyTo(pElement, item.second);
    }
    return true;
}

// The ranges of the channel groups that belong to an ISDN group (or an FXO
// configuration) and one interface, as (channel group ID, range).
template <class Match>
std::vector<std::pair<std::string, const BChannelRangeConfig*>> rangesOf(const CallControlConfig& in_callControl,
                                                                         Match&& in_match) {
    // Scans every range of every channel group, in the order of the channel group map, and keeps
    // those accepted by in_match, paired with the group's key.
    std::vector<std::pair<std::string, const BChannelRangeConfig*>> vecResult;
    for (const auto& entry : in_callControl.getChannelGroupConfigs())
        for (const auto& hRange : entry.second->getBChannelRangeConfigs())
            if (in_match(*hRange)) vecResult.push_back({entry.first, hRange.get()});
    return vecResult;
}

bool writeRanges(xmlNode* in_pParent, const CallControlConfig& in_callControl, const IsdnCommonConfig* in_pGroup,
                 const InterfaceConfig* in_pInterface) {
    // A range belongs here only if it matches both the ISDN group and the span, compared as
    // pointers.
    const auto vecRanges = rangesOf(in_callControl, [&](const BChannelRangeConfig& in_range) {
        return in_range.getIsdnCommonConfig().get() == in_pGroup && in_range.getInterfaceConfig().get() == in_pInterface;
    });
    // A span in a group that has no range at all cannot be written.
    if (vecRanges.empty())
        return unexpressible("ISDN group span without B-channel range, group ID", in_pGroup->getID());
    for (const auto& range : vecRanges) {
        xmlNode* pRange = addChildElement(in_pParent, "range");
        setAttribute(pRange, "channelGroupID", range.first);
        setAttribute(pRange, "firstChannel", static_cast<std::uint64_t>(range.second->getFirstChannel()));
        setAttribute(pRange, "lastChannel", static_cast<std::uint64_t>(range.second->getLastChannel()));
    }
    return true;
}

// Shared by NFAS groups and FAS configurations. The wait-facility delay is written only when the
// caller-name location is not disabled.
bool setCommonIsdn(xmlNode* in_pElement, const IsdnCommonConfig& in_group) {
    setAttribute(in_pElement, "ID", static_cast<std::uint64_t>(in_group.getID()));
    if (!setWord(in_pElement, "termination", XmlWords::s_termination, in_group.getTermination()) ||
        !setWord(in_pElement, "switchVariant", XmlWords::s_switchVariant, in_group.getSwitchVariant()) ||
        !setWord(in_pElement, "BChannelNegotiation", XmlWords::s_bChannelNegotiation,
                 in_group.getBChannelNegotiation()) ||
        !setWord(in_pElement, "initiateRestartProcedure", XmlWords::s_yesNo, in_group.getInitiateRestartProcedure()) ||
        !setWord(in_pElement, "inbandProgressTonesGeneration", XmlWords::s_inbandProgressTonesGeneration,
                 in_group.getInbandProgressTonesGeneration()) ||
        !setWord(in_pElement, "inbandProgressTonesIndicator", XmlWords::s_inbandProgressTonesIndicator,
                 in_group.getInbandProgressTonesIndicator()) ||
        !setWord(in_pElement, "callerNameLocation", XmlWords::s_callerNameLocation, in_group.getCallerNameLocation()))
        return false;
    if (in_group.getCallerNameLocation() != IsdnCommonConfig::eDISABLED)
        setAttribute(in_pElement, "waitFacilityDelayMs", static_cast<std::uint64_t>(in_group.getWaitFacilityDelayMs()));
    return true;
}

// NFAS groups are written before FAS configurations. Each NFAS member and each FAS span carries
// its own range elements.
bool writeIsdn(xmlNode* in_pCallControl, const CallControlConfig& in_callControl, const IsdnConfig& in_isdn) {
    xmlNode* pIsdn = addChildElement(in_pCallControl, "isdn");
    for (const auto& entry : in_isdn.getNfasConfigs()) {
        const IsdnNfasConfig& group = *entry.second;
        xmlNode* pGroup = addChildElement(pIsdn, "nfasGroup");
        if (!setCommonIsdn(pGroup, group)) return false;
        xmlNode* pMembers = addChildElement(pGroup, "members");
        for (const auto& member : group.getMembers()) {
            const IsdnNfasGroupMemberConfig& config = *member.second;
            const DigitalInterfaceConfig* pSpan = config.getInterfaceMember().get();
            xmlNode* pMember = addChildElement(pMembers, "member");
            setAttribute(pMember, "nfasInterfaceID", config.getNfasInterfaceID());
            if (!setWord(pMember, "DChannelMode", XmlWords::s_dChannelMode, config.getDChannelMode())) return false;
            setAttribute(pMember, "boardID", static_cast<std::uint64_t>(pSpan->getBoardConfig()->getID()));
            setAttribute(pMember, "interfaceID", static_cast<std::uint64_t>(pSpan->getID()));
            if (!writeRanges(pMember, in_callControl, &group, pSpan)) return false;
        }
    }
    for (const auto& entry : in_isdn.getFasConfigs()) {
        const IsdnFasConfig& group = *entry.second;
        xmlNode* pGroup = addChildElement(pIsdn, "fasConfig");
        if (!setCommonIsdn(pGroup, group)) return false;
        xmlNode* pApplyTo = addChildElement(pGroup, "applyTo");
        for (const auto& hSpan : group.getApplyToDigitalInterfaces()) {
            xmlNode* pRef = addChildElement(pApplyTo, "interface");
            setAttribute(pRef, "boardID", static_cast<std::uint64_t>(hSpan->getBoardConfig()->getID()));
            setAttribute(pRef, "interfaceID", static_cast<std::uint64_t>(hSpan->getID()));
            if (!writeRanges(pRef, in_callControl, &group, hSpan.get())) return false;
        }
    }
    return true;
}

// Joins the pairs with commas, each written as "first/second". The slash is left out when second
// is empty, unless first is empty too. For example, ("A","B"),("C","") gives "A/B,C", and a single
// ("","") gives "/".
std::string sequenceText(const AnalogDisconnectDetectorConfig::SequenceVector& in_vecSequence) {
    std::string strText;
    for (std::size_t i = 0; i < in_vecSequence.size(); ++i) {
        if (i) strText += ",";
        const auto& member = in_vecSequence[i];
        strText += member.first;
        if (!member.second.empty() || member.first.empty()) strText += "/" + member.second;
    }
    return strText;
}

// An FXO configuration missing its inbound, outbound or disconnect-supervision part fails the
// write before any child element is added.
bool writeFxo(xmlNode* in_pAnalog, const CallControlConfig& in_callControl, const AnalogFxoConfig& in_fxo) {
    typedef AnalogFxoConfig::OutboundCallHandlingConfig Out;
    xmlNode* pElement = addChildElement(in_pAnalog, "analogFxoConfig");
    setAttribute(pElement, "ID", static_cast<std::uint64_t>(in_fxo.getID()));
    setAttribute(pElement, "displayName", in_fxo.getDisplayName());
    setAttribute(pElement, "minimumOnHookDurationMs", static_cast<std::uint64_t>(in_fxo.getMinimumOnHookDurationMs()));
    const auto* pIn = in_fxo.getInboundCallHandlingConfig().get();
    const auto* pOut = in_fxo.getOutboundCallHandlingConfig().get();
    const auto* pSupervision = in_fxo.getDisconnectSupervisionConfig().get();
    if (!pIn || !pOut || !pSupervision) return unexpressible("incomplete FXO configuration, ID", in_fxo.getID());

    xmlNode* pInbound = addChildElement(pElement, "inboundCallHandling");
    xmlNode* pNotify = addChildElement(pInbound, "notifyOutboundSide");
    if (!setWord(pNotify, "condition", XmlWords::s_notifyOutboundSideCondition, pIn->getNotifyOutboundSideCondition()))
        return false;
    // The ring count is written only for the after-N-rings condition.
    if (pIn->getNotifyOutboundSideCondition() == AnalogFxoConfig::InboundCallHandlingConfig::eAFTER_N_RING)
        setAttribute(pNotify, "numberOfRings", static_cast<std::uint64_t>(pIn->getNumberOfRings()));
    setAttribute(pNotify, "delayInMs", static_cast<std::uint64_t>(pIn->getNotifyOutboundSideDelayInMs()));
    if (!setWord(addChildElement(pInbound, "connect"), "condition", XmlWords::s_inboundConnectCondition,
                 pIn->getConnectCondition()) ||
        !setWord(addChildElement(pInbound, "callerID"), "type", XmlWords::s_callerIdType, pIn->getCallerIDType()))
        return false;

    xmlNode* pOutbound = addChildElement(pElement, "outboundCallHandling");
    xmlNode* pDial = addChildElement(pOutbound, "dial");
    setWord(pDial, "active", XmlWords::s_yesNo, pOut->getDialActive());
    setWord(pDial, "waitForDialTone", XmlWords::s_yesNo, pOut->getWaitForDialTone());
    setAttribute(pDial, "preDialDelayInMs", static_cast<std::uint64_t>(pOut->getPreDialDelayInMs()));
    setAttribute(pDial, "interDigitDelayInMs", static_cast<std::uint64_t>(pOut->getInterDigitDelayInMs()));
    setAttribute(pDial, "DTMFDigitDurationInMs", static_cast<std::uint64_t>(pOut->getDTMFDigitDurationInMs()));
    xmlNode* pSupervisionElement = addChildElement(pOutbound, "connectSupervision");
    xmlNode* pLineSide = addChildElement(pSupervisionElement, "connectOutboundSide");
    const Out::ConnectOutBoundSideCondition eLineSide = pOut->getConnectOutBoundSideCondition();
    if (!setWord(pLineSide, "condition", XmlWords::s_connectOutboundSideCondition, eLineSide)) return false;
    // The disconnect timeout is written for every condition except
    // after-dialing-destination-number. The no-remote-ring timeout is written only when the
    // condition is on-remote-ring-cadence-stopped.
    if (eLineSide != Out::eAFTER_DIALING_DESTINATION_NUMBER)
        setAttribute(pLineSide, "disconnectTimeoutMs", static_cast<std::uint64_t>(pOut->getDisconnectTimeoutMs()));
    if (eLineSide == Out::eON_REMOTE_RING_CADENCE_STOPPED)
        setAttribute(pLineSide, "connectOnNoRemoteRingTimeoutMs",
                     static_cast<std::uint64_t>(pOut->getConnectOnNoRemoteRingTimeoutMs()));
    xmlNode* pConnect = addChildElement(pSupervisionElement, "connect");
    if (!setWord(pConnect, "condition", XmlWords::s_outboundConnectCondition, pOut->getConnectCondition())) return false;
    setAttribute(pConnect, "delayInMs", static_cast<std::uint64_t>(pOut->getConnectDelayInMs()));

    xmlNode* pDetectors = addChildElement(addChildElement(pElement, "disconnectSupervision"), "disconnectDetectors");
    xmlNode* pRing = addChildElement(pDetectors, "ringCadenceDetector");
    setWord(pRing, "active", XmlWords::s_yesNo, pSupervision->getRingCadenceDetectorActive());
    // The off-delay is written only when the ring cadence detector is active.
    if (pSupervision->getRingCadenceDetectorActive())
        setAttribute(pRing, "ringCadenceOffDelayMs", static_cast<std::uint64_t>(pSupervision->getRingCadenceOffDelayMs()));
    // The detectors are copied into a std::map so that they are written sorted by name.
    std::map<std::string, const AnalogDisconnectDetectorConfig*> mapDetectors;
    for (const auto& entry : pSupervision->getDisconnectDetectors()) mapDetectors[entry.first] = entry.second.get();
    for (const auto& entry : mapDetectors) {
        xmlNode* pDetector = addChildElement(pDetectors, "detector");
        setAttribute(pDetector, "name", entry.first);
        setAttribute(pDetector, "sequence", sequenceText(entry.second->getSequence()));
    }

    // Each applied line with the channel group holding its range; a line
    // applied twice is in two groups, taken in the order of their IDs.
    xmlNode* pApplyTo = addChildElement(pElement, "applyTo");
    // Counts the times each line has appeared so far. Its k-th appearance takes the k-th matching
    // range. For example, a line applied twice, with ranges in groups g1 and g2, gets g1 and then
    // g2. A third appearance gives index 2, which is not below 2, so the write fails.
    std::map<const InterfaceConfig*, std::size_t> mapSeen;
    for (const auto& hLine : in_fxo.getApplyToAnalogInterfaces()) {
        const auto vecRanges = rangesOf(in_callControl, [&](const BChannelRangeConfig& in_range) {
            return in_range.getFxoConfig().get() == &in_fxo && in_range.getInterfaceConfig().get() == hLine.get();
        });
        const std::size_t uiIndex = mapSeen[hLine.get()]++;
        if (uiIndex >= vecRanges.size())
            return unexpressible("FXO line without channel group, interface ID", hLine->getID());
        xmlNode* pRef = addChildElement(pApplyTo, "line");
        setAttribute(pRef, "boardID", static_cast<std::uint64_t>(hLine->getBoardConfig()->getID()));
        setAttribute(pRef, "interfaceID", static_cast<std::uint64_t>(hLine->getID()));
        setAttribute(pRef, "channelGroupID", vecRanges[uiIndex].first);
    }
    return true;
}

// A model with no call control cannot be written. Channel groups come first, then ISDN, then
// analog.
bool writeCallControl(xmlNode* in_pRoot, const Config& in_config) {
    const TSHandle<CallControlConfig>& hCallControl = in_config.getCallControlConfig();
    if (hCallControl.isNull()) return unexpressible("configuration without call control", 0);
    xmlNode* pCallControl = addChildElement(in_pRoot, "callControl");
    xmlNode* pGroups = addChildElement(pCallControl, "channelGroups");
    for (const auto& entry : hCallControl->getChannelGroupConfigs()) {
        const ChannelGroupConfig& group = *entry.second;
        xmlNode* pGroup = addChildElement(pGroups, "channelGroup");
        setAttribute(pGroup, "ID", group.getID());
        if (!setWord(pGroup, "direction", XmlWords::s_channelGroupDirection, group.getDirection())) return false;
        // Inbound-only groups have no outbound hunting scheme attribute.
        if (group.getDirection() != ChannelGroupConfig::eIN &&
            !setWord(pGroup, "outboundHuntingScheme", XmlWords::s_outboundHuntingScheme,
                     group.getOutboundHuntingScheme()))
            return false;
    }
    if (!hCallControl->getIsdnConfig().isNull() &&
        !writeIsdn(pCallControl, *hCallControl, *hCallControl->getIsdnConfig()))
        return false;
    if (const AnalogCallControlConfig* pAnalog = hCallControl->getAnalogConfig().get()) {
        // Any FXS configuration fails the write, because only FXO configurations are written.
        if (!pAnalog->getFxsConfigs().empty()) return unexpressible("FXS configurations, count", pAnalog->getFxsConfigs().size());
        xmlNode* pAnalogElement = addChildElement(pCallControl, "analog");
        for (const auto& entry : pAnalog->getFxoConfigs())
            if (!writeFxo(pAnalogElement, *hCallControl, *entry.second)) return false;
    }
    return true;
}

} // namespace

// The library is initialized here and closed on every path, after the document is freed.
bool XmlConfig::writeXml(std::string& out_strDocument) const {
    XML::initializeLibrary();
    xmlDoc* pDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlNode* pRoot = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("pstnConfiguration"));
    xmlDocSetRootElement(pDoc, pRoot);
    // Providers are kept by name only; the one kind known is "korvani".
    std::vector<std::string> vecProviders;
    if (!getProviderConfigMap().empty())
        for (const auto& entry : getProviderConfigMap()) vecProviders.push_back(entry.first);
    std::sort(vecProviders.begin(), vecProviders.end());
    // The && chain stops at the first section that fails, so the later sections are not written.
    bool bWritten = writeProviders(pRoot, *this, vecProviders) && writeBoards(pRoot, *this) &&
                    writePhysicalConfigs(pRoot, *this) && writeCallControl(pRoot, *this);
    if (bWritten) {
        xmlChar* pText = nullptr;
        int iSize = 0;
        // The last argument asks for indented output. A null buffer counts as a failure, and
        // out_strDocument is assigned only when text was produced.
        xmlDocDumpFormatMemoryEnc(pDoc, &pText, &iSize, "UTF-8", 1);
        bWritten = pText != nullptr;
        if (pText) out_strDocument.assign(reinterpret_cast<const char*>(pText), static_cast<std::size_t>(iSize));
        XML::free(pText);
    }
    xmlFreeDoc(pDoc);
    XML::closeLibrary();
    return bWritten;
}

// The whole text is built before the file is opened, so a model that cannot be written never
// creates or truncates the file. A null file name returns false without logging.
bool XmlConfig::writeXmlFile(const char* in_szFileName) const {
    std::string strDocument;
    if (!in_szFileName || !writeXml(strDocument)) return false;
    FILE* pFile = std::fopen(in_szFileName, "w");
    if (!pFile) {
        TELVARO_LOG_ERROR(*writerLogger(), "cannot write the PSTN configuration to " << in_szFileName);
        return false;
    }
    const bool bWritten = std::fwrite(strDocument.data(), 1, strDocument.size(), pFile) == strDocument.size();
    // The file is closed whatever the write gave. Success needs both a full write and a clean
    // close.
    return std::fclose(pFile) == 0 && bWritten;
}

} // namespace Pstn
} // namespace Telvaro
