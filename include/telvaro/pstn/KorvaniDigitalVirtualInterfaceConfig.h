// A span of a Korvani virtual digital board, naming its peer virtual span.
#ifndef TELVARO_PSTN_KORVANIDIGITALVIRTUALINTERFACECONFIG_H
#define TELVARO_PSTN_KORVANIDIGITALVIRTUALINTERFACECONFIG_H

#include <telvaro/pstn/DigitalInterfaceConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class KorvaniDigitalVirtualInterfaceConfig : public DigitalInterfaceConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalVirtualInterfaceConfig")

    // Both peer IDs 0 until the reader sets them.
    KorvaniDigitalVirtualInterfaceConfig();
    ~KorvaniDigitalVirtualInterfaceConfig() override;

    std::uint32_t getPeerVirtualBoardID() const { return m_uiPeerVirtualBoardID; }
    void setPeerVirtualBoardID(std::uint32_t in_uiID) { m_uiPeerVirtualBoardID = in_uiID; }
    std::uint32_t getPeerVirtualInterfaceID() const { return m_uiPeerVirtualInterfaceID; }
    void setPeerVirtualInterfaceID(std::uint32_t in_uiID) { m_uiPeerVirtualInterfaceID = in_uiID; }

private:
    std::uint32_t m_uiPeerVirtualBoardID;
    std::uint32_t m_uiPeerVirtualInterfaceID;
};

} // namespace Pstn
} // namespace Telvaro

#endif
