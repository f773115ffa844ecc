// A Korvani analog card.
#ifndef TELVARO_PSTN_KORVANIANALOGBOARDCONFIG_H
#define TELVARO_PSTN_KORVANIANALOGBOARDCONFIG_H

#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class KorvaniAnalogBoardConfig : public AnalogBoardConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogBoardConfig")

    // 0 until the reader sets it.
    KorvaniAnalogBoardConfig();
    ~KorvaniAnalogBoardConfig() override;

    // The card's number in the board driver package.
    std::uint32_t getLinkbay() const { return m_uiLinkbay; }
    void setLinkbay(std::uint32_t in_uiLinkbay) { m_uiLinkbay = in_uiLinkbay; }

private:
    std::uint32_t m_uiLinkbay;
};

} // namespace Pstn
} // namespace Telvaro

#endif
