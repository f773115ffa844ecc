/*
 * Turns the type names found in the configuration into new serializer objects. Each method
 * compares its argument with fixed names, exactly and case-sensitively, and returns a newly
 * allocated serializer of the matching concrete class, keeping no pointer to it. A null or
 * unmatched name logs an error followed by the name on this file's logger and returns null, so
 * callers must check the result. The five signal-processing methods accept only
 * XmlWords::s_szHardwareType.
 */
#include <telvaro/pstn/XmlSerializerObjectFactory.h>

#include <telvaro/Logger.h>

#include <telvaro/pstn/AudioConfigXmlSerializer.h>
#include <telvaro/pstn/BoardConfigXmlSerializer.h>
#include <telvaro/pstn/InterfacePhysicalConfigXmlSerializer.h>
#include <telvaro/pstn/ProviderConfigXmlSerializer.h>

#include "XmlEnumerationTables.h"

#include <cstring>

// Defines fileScopeLogger(), which unknown() writes to, so every refusal in this file is logged
// under this one logger name.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.XmlSerializerObjectFactory")

namespace Telvaro {
namespace Pstn {

namespace {
// A null name matches nothing, so each method reaches its error branch instead of handing null to
// strcmp.
bool is(const char* in_szName, const char* in_szAccepted) {
    return in_szName && std::strcmp(in_szName, in_szAccepted) == 0;
}

// Returns null already typed as T*, so each factory method can return the call directly. A null
// name is logged as an empty string after the text.
template <class T>
T* unknown(const char* in_szText, const char* in_szName) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), in_szText << (in_szName ? in_szName : ""));
    return nullptr;
}
} // namespace

XmlSerializerObjectFactory::XmlSerializerObjectFactory() {}

XmlSerializerObjectFactory::~XmlSerializerObjectFactory() {}

ProviderConfigXmlSerializer* XmlSerializerObjectFactory::newProviderConfigXmlSerializer(const char* in_szName) const {
    // Only "korvani" is known. "Korvani", for example, fails the case-sensitive compare, is logged
    // after the text and gives null.
    if (is(in_szName, "korvani")) return new KorvaniProviderConfigXmlSerializer();
    return unknown<ProviderConfigXmlSerializer>("unkown provider: ", in_szName);
}

BoardConfigXmlSerializer* XmlSerializerObjectFactory::newBoardConfigXmlSerializer(const char* in_szName) const {
    // Three board names, each with its own serializer class. The names differ, so the order of the
    // tests does not change the result.
    if (is(in_szName, "korvaniDigitalBoard")) return new KorvaniDigitalBoardConfigXmlSerializer();
    if (is(in_szName, "korvaniAnalogBoard")) return new KorvaniAnalogBoardConfigXmlSerializer();
    if (is(in_szName, "korvaniVirtualDigitalBoard")) return new KorvaniDigitalVirtualBoardConfigXmlSerializer();
    return unknown<BoardConfigXmlSerializer>("unkown board config type: ", in_szName);
}

InterfacePhysicalConfigXmlSerializer* XmlSerializerObjectFactory::newInterfacePhysicalConfigXmlSerializer(
    const char* in_szName) const {
    // Digital and analog physical configurations only. The virtual board has no name of its own
    // here.
    if (is(in_szName, "korvaniDigitalConfig")) return new KorvaniDigitalInterfacePhysicalConfigXmlSerializer();
    if (is(in_szName, "korvaniAnalogConfig")) return new KorvaniAnalogInterfacePhysicalConfigXmlSerializer();
    return unknown<InterfacePhysicalConfigXmlSerializer>("unkown physical config type: ", in_szName);
}

EchoCancellationConfigXmlSerializer* XmlSerializerObjectFactory::newEchoCancellationConfigXmlSerializer(
    const char* in_szType) const {
    // The type must equal XmlWords::s_szHardwareType exactly. Any other type, or null, gives null
    // and an error.
    if (is(in_szType, XmlWords::s_szHardwareType)) return new HardwareEchoCancellationConfigXmlSerializer();
    return unknown<EchoCancellationConfigXmlSerializer>("unkown echo cancellation config type: ", in_szType);
}

AcousticEchoCancellationConfigXmlSerializer* XmlSerializerObjectFactory::newAcousticEchoCancellationConfigXmlSerializer(
    const char* in_szType) const {
    // Same single hardware type as the echo cancellation method, with its own serializer class and
    // message.
    if (is(in_szType, XmlWords::s_szHardwareType)) return new HardwareAcousticEchoCancellationConfigXmlSerializer();
    return unknown<AcousticEchoCancellationConfigXmlSerializer>("unkown acoustic echo cancellation config type: ",
                                                                in_szType);
}

LevelControlConfigXmlSerializer* XmlSerializerObjectFactory::newLevelControlConfigXmlSerializer(
    const char* in_szType) const {
    // Hardware level control only; other types are logged and refused.
    if (is(in_szType, XmlWords::s_szHardwareType)) return new HardwareLevelControlConfigXmlSerializer();
    return unknown<LevelControlConfigXmlSerializer>("unkown level control config type: ", in_szType);
}

BackgroundNoiseAttenuationConfigXmlSerializer*
XmlSerializerObjectFactory::newBackgroundNoiseAttenuationConfigXmlSerializer(const char* in_szType) const {
    // Hardware background noise attenuation only; other types are logged and refused.
    if (is(in_szType, XmlWords::s_szHardwareType)) return new HardwareBackgroundNoiseAttenuationConfigXmlSerializer();
    return unknown<BackgroundNoiseAttenuationConfigXmlSerializer>("unkown background noise attenuation config type: ",
                                                                  in_szType);
}

DtmfRemovalConfigXmlSerializer* XmlSerializerObjectFactory::newDtmfRemovalConfigXmlSerializer(
    const char* in_szType) const {
    // Hardware DTMF removal only; other types, including null, give null.
    if (is(in_szType, XmlWords::s_szHardwareType)) return new HardwareDtmfRemovalConfigXmlSerializer();
    return unknown<DtmfRemovalConfigXmlSerializer>("unkown DTMF removal config type: ", in_szType);
}

} // namespace Pstn
} // namespace Telvaro
