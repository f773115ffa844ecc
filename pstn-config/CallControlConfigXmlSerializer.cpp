// The "callControl" section and its channel groups.
#include <telvaro/pstn/CallControlConfigXmlSerializer.h>

#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogCallControlConfigXmlSerializer.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnConfigXmlSerializer.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

// Each of the two reader classes in this file logs under its own logger, so messages about a
// single channel group carry the group reader's logger name and not the call control one.
TELVARO_PSTN_READER_LOGGER(callControlLogger, "voxmantle.pstn.config.CallControlConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(channelGroupLogger, "voxmantle.pstn.config.ChannelGroupConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// The channel group's own message forms.
std::string missingGroupAttribute(const xmlNode* in_pElement, const char* in_szAttribute) {
    // Builds a message such as "Missing attribute [<path>/ID] for channel group
    // <element><location>" from the element's path, its name and where it was declared.
    return "Missing attribute [" + nodePath(in_pElement) + "/" + in_szAttribute + "] for channel group " +
           elementName(in_pElement) + declaredAt(in_pElement);
}
// Like the message above, but it puts "=<value>" inside the brackets and ends with ". ".
// in_szValue goes into a std::string concatenation, so both callers pass it only after the
// attribute has been found non-null.
std::string invalidGroupAttribute(const xmlNode* in_pElement, const char* in_szAttribute, const char* in_szValue) {
    return "Invalid attribute value [" + nodePath(in_pElement) + "/" + in_szAttribute + "=" + in_szValue +
           "] for channel group " + elementName(in_pElement) + declaredAt(in_pElement) + ". ";
}
} // namespace

CallControlConfigXmlSerializer::~CallControlConfigXmlSerializer() {}

// Reads the call control element in a fixed order: the required channel groups, then the optional
// "isdn" and "analog" children. Any failure returns an empty handle, so the caller never gets a
// partly read configuration.
TSHandle<CallControlConfig> CallControlConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    TSHandle<CallControlConfig> hCallControl(new CallControlConfig());
    if (hCallControl.isNull()) {
        TELVARO_PSTN_CHECK_FAILED(*callControlLogger(), "!hCallControlConfig.isNull()");
        return TSHandle<CallControlConfig>();
    }
    // The "channelGroups" child is required even though "isdn" and "analog" are optional; without
    // it nothing else is read.
    xmlNode* pGroups = firstChildElement(in_pElement, "channelGroups");
    if (!pGroups) {
        TELVARO_LOG_ERROR(*callControlLogger(), "Missing element " << nodePath(in_pElement) << "/channelGroups"
                                                                   << " for call control config "
                                                                   << elementName(in_pElement)
                                                                   << declaredAt(in_pElement) << ". ");
        return TSHandle<CallControlConfig>();
    }
    ChannelGroupConfigXmlSerializer groupReader;
    // Every child element of "channelGroups" is read as a channel group, whatever its name. The
    // first group that fails stops the whole read.
    for (xmlNode* pGroup = firstChildElement(pGroups); pGroup; pGroup = XML::findNextElement(pGroup)) {
        ChannelGroupConfig* pNew = groupReader.read(pGroup, io_config);
        // A group fails the read both when the group reader returns null (it has already logged
        // why) and when the call control config refuses it.
        if (!pNew || !hCallControl->addChannelGroupConfig(pNew)) return TSHandle<CallControlConfig>();
    }
    // The ISDN reader and the analog reader below are handed the config as built so far, with all
    // channel groups already added.
    if (xmlNode* pIsdn = firstChildElement(in_pElement, "isdn")) {
        IsdnConfigXmlSerializer isdnReader;
        IsdnConfig* pIsdnConfig = isdnReader.read(hCallControl, pIsdn, io_config);
        if (!pIsdnConfig) return TSHandle<CallControlConfig>();
        if (!hCallControl->setIsdnConfig(pIsdnConfig)) {
            TELVARO_LOG_ERROR(*callControlLogger(), "could not set Isdn call control config.");
            return TSHandle<CallControlConfig>();
        }
    }
    if (xmlNode* pAnalog = firstChildElement(in_pElement, "analog")) {
        AnalogCallControlConfigXmlSerializer analogReader;
        AnalogCallControlConfig* pAnalogConfig = analogReader.read(hCallControl, pAnalog, io_config);
        if (!pAnalogConfig) return TSHandle<CallControlConfig>();
        if (!hCallControl->setAnalogConfig(pAnalogConfig)) {
            TELVARO_LOG_ERROR(*callControlLogger(), "Could not set analog call control config.");
            return TSHandle<CallControlConfig>();
        }
    }
    return hCallControl;
}

// Writing is not implemented: the result is whatever the not-implemented macro yields.
bool CallControlConfigXmlSerializer::write(xmlNode*, const CallControlConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*callControlLogger(), "CallControlConfigXmlSerializer::write");
}

ChannelGroupConfigXmlSerializer::~ChannelGroupConfigXmlSerializer() {}

// Requires "ID" and "direction". "outboundHuntingScheme" is required and read only for a direction
// other than eIN. The unique_ptr deletes the group on every early return, and on success the raw
// pointer goes to the caller.
ChannelGroupConfig* ChannelGroupConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig&) {
    TELVARO_TRACE_SCOPE(*channelGroupLogger(), "ChannelGroupConfigXmlSerializer::read");
    std::unique_ptr<ChannelGroupConfig> pGroup(new ChannelGroupConfig());
    XmlString id = getAttribute(in_pElement, "ID");
    if (id.isNull()) {
        TELVARO_LOG_ERROR(*channelGroupLogger(), missingGroupAttribute(in_pElement, "ID"));
        return nullptr;
    }
    pGroup->setID(id.get());
    XmlString direction = getAttribute(in_pElement, "direction");
    if (direction.isNull()) {
        TELVARO_LOG_ERROR(*channelGroupLogger(), missingGroupAttribute(in_pElement, "direction"));
        return nullptr;
    }
    // Value-initialized so the variable holds a defined value before valueOf fills it.
    ChannelGroupConfig::Direction eDirection{};
    if (!XmlWords::valueOf(XmlWords::s_channelGroupDirection, direction.get(), eDirection)) {
        TELVARO_LOG_ERROR(*channelGroupLogger(), invalidGroupAttribute(in_pElement, "direction", direction.get()));
        return nullptr;
    }
    pGroup->setDirection(eDirection);
    // An inbound group needs no hunting scheme. Such an attribute is not even looked at, so a
    // wrong value there goes unnoticed.
    if (eDirection == ChannelGroupConfig::eIN) return pGroup.release();
    XmlString scheme = getAttribute(in_pElement, "outboundHuntingScheme");
    if (scheme.isNull()) {
        TELVARO_LOG_ERROR(*channelGroupLogger(), missingGroupAttribute(in_pElement, "outboundHuntingScheme"));
        return nullptr;
    }
    ChannelGroupConfig::OutboundHuntingScheme eScheme{};
    if (!XmlWords::valueOf(XmlWords::s_outboundHuntingScheme, scheme.get(), eScheme)) {
        TELVARO_LOG_ERROR(*channelGroupLogger(),
                          invalidGroupAttribute(in_pElement, "outboundHuntingScheme", scheme.get()));
        return nullptr;
    }
    pGroup->setOutboundHuntingScheme(eScheme);
    return pGroup.release();
}

bool ChannelGroupConfigXmlSerializer::write(xmlNode*, const ChannelGroupConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*channelGroupLogger(), "ChannelGroupConfigXmlSerializer::write");
}

} // namespace Pstn
} // namespace Telvaro
