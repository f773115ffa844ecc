// A line of a Korvani analog card.
#ifndef TELVARO_PSTN_KORVANIANALOGINTERFACECONFIG_H
#define TELVARO_PSTN_KORVANIANALOGINTERFACECONFIG_H

#include <telvaro/pstn/AnalogInterfaceConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class KorvaniAnalogInterfaceConfig : public AnalogInterfaceConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogInterfaceConfig")

    // 0 until the reader sets it.
    KorvaniAnalogInterfaceConfig();
    ~KorvaniAnalogInterfaceConfig() override;

    // The line's number on its card in the board driver package.
    std::uint32_t getLinkbayInterface() const { return m_uiLinkbayInterface; }
    void setLinkbayInterface(std::uint32_t in_uiLinkbayInterface) { m_uiLinkbayInterface = in_uiLinkbayInterface; }

private:
    std::uint32_t m_uiLinkbayInterface;
};

} // namespace Pstn
} // namespace Telvaro

#endif
