// One telephony board: its ID, display name and model.  The digital and the
// analog board (DigitalBoardConfig.h, AnalogBoardConfig.h) add their
// interfaces.
#ifndef TELVARO_PSTN_BOARDCONFIG_H
#define TELVARO_PSTN_BOARDCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {

class BoardConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("BoardConfig")

    BoardConfig();
    ~BoardConfig() override;

    // Unique across all boards of the root.
    std::uint32_t getID() const { return m_uiID; }
    void setID(std::uint32_t in_uiID) { m_uiID = in_uiID; }

    const std::string& getDisplayName() const { return m_strDisplayName; }
    // Accepts only ASCII letters, digits, blank, '-' and '_' (the empty name
    // included); a refused name (or null) leaves the display name empty.
    bool setDisplayName(const char* in_szDisplayName);

    // Stored as written, not interpreted.
    const std::string& getModel() const { return m_strModel; }
    void setModel(const char* in_szModel) { m_strModel = in_szModel ? in_szModel : ""; }

private:
    BoardConfig(const BoardConfig&) = delete;
    BoardConfig& operator=(const BoardConfig&) = delete;

    std::uint32_t m_uiID;
    std::string m_strDisplayName;
    std::string m_strModel;
};

} // namespace Pstn
} // namespace Telvaro

#endif
