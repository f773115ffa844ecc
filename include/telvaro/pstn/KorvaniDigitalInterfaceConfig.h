// A span of a Korvani digital board.
#ifndef TELVARO_PSTN_KORVANIDIGITALINTERFACECONFIG_H
#define TELVARO_PSTN_KORVANIDIGITALINTERFACECONFIG_H

#include <telvaro/pstn/DigitalInterfaceConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class KorvaniDigitalInterfaceConfig : public DigitalInterfaceConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalInterfaceConfig")

    // Linkbay 0 until the reader sets it; not the primary clock reference.
    KorvaniDigitalInterfaceConfig();
    ~KorvaniDigitalInterfaceConfig() override;

    // The span's number in the board driver package.
    std::uint32_t getLinkbay() const { return m_uiLinkbay; }
    void setLinkbay(std::uint32_t in_uiLinkbay) { m_uiLinkbay = in_uiLinkbay; }
    // True on the one span whose line clock the board follows.
    bool getPrimaryClockReference() const { return m_bPrimaryClockReference; }
    void setPrimaryClockReference(bool in_bPrimary) { m_bPrimaryClockReference = in_bPrimary; }

private:
    std::uint32_t m_uiLinkbay;
    bool m_bPrimaryClockReference;
};

} // namespace Pstn
} // namespace Telvaro

#endif
