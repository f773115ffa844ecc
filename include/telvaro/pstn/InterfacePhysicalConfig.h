// Line settings shared by the interfaces they are applied to; owns the audio
// configuration of the B-channels it governs.
#ifndef TELVARO_PSTN_INTERFACEPHYSICALCONFIG_H
#define TELVARO_PSTN_INTERFACEPHYSICALCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {

class AudioConfig;

class InterfacePhysicalConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("InterfacePhysicalConfig")

    InterfacePhysicalConfig();
    ~InterfacePhysicalConfig() override;

    std::uint32_t getID() const { return m_uiID; }
    void setID(std::uint32_t in_uiID) { m_uiID = in_uiID; }

    // Free text, stored unchanged (no character check).
    const std::string& getDisplayName() const { return m_strDisplayName; }
    void setDisplayName(const char* in_szDisplayName) { m_strDisplayName = in_szDisplayName ? in_szDisplayName : ""; }

    // Takes ownership and replaces the audio configuration held; null is
    // refused.
    bool setAudioConfig(AudioConfig* pAudioConfig);
    const TSHandle<AudioConfig>& getAudioConfig() const { return m_hAudioConfig; }

private:
    InterfacePhysicalConfig(const InterfacePhysicalConfig&) = delete;
    InterfacePhysicalConfig& operator=(const InterfacePhysicalConfig&) = delete;

    std::uint32_t m_uiID;
    std::string m_strDisplayName;
    TSHandle<AudioConfig> m_hAudioConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
