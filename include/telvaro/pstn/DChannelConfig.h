// The D-channel of a digital span.  A channel index of 0 means no D-channel.
#ifndef TELVARO_PSTN_DCHANNELCONFIG_H
#define TELVARO_PSTN_DCHANNELCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {

class DChannelConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DChannelConfig")

    DChannelConfig();
    ~DChannelConfig() override;

    std::uint32_t getChannelIndex() const { return m_uiChannelIndex; }
    // Stores any value without a check, 0 included.
    void setChannelIndex(std::uint32_t in_uiChannelIndex) { m_uiChannelIndex = in_uiChannelIndex; }

    std::uint32_t getMtuSize() const { return m_uiMtuSize; }
    void setMtuSize(std::uint32_t in_uiMtuSize) { m_uiMtuSize = in_uiMtuSize; }

    bool getRecordToPcapFile() const { return m_bRecordToPcapFile; }
    // Kept apart from the folder, so setting one never changes the other: a folder may be held
    // while recording is off.
    void setRecordToPcapFile(bool in_bRecordToPcapFile) { m_bRecordToPcapFile = in_bRecordToPcapFile; }

    const std::string& getPcapFilesFolder() const { return m_strPcapFilesFolder; }
    void setPcapFilesFolder(const char* in_szPcapFilesFolder) {
        // A null pointer stores the empty string, so the getter never has null to return.
        m_strPcapFilesFolder = in_szPcapFilesFolder ? in_szPcapFilesFolder : "";
    }

private:
    // Copy and assignment are deleted, so a D-channel is passed by reference or pointer, never
    // duplicated.
    DChannelConfig(const DChannelConfig&) = delete;
    DChannelConfig& operator=(const DChannelConfig&) = delete;

    std::uint32_t m_uiChannelIndex;
    std::uint32_t m_uiMtuSize;
    bool m_bRecordToPcapFile;
    std::string m_strPcapFilesFolder;
};

} // namespace Pstn
} // namespace Telvaro

#endif
