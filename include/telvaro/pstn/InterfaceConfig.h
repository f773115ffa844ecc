// One line of a board: the common part of a digital span and of an analog
// line.  Every other part of the system names an interface by its unique id
// text (see getUniqueId).
#ifndef TELVARO_PSTN_INTERFACECONFIG_H
#define TELVARO_PSTN_INTERFACECONFIG_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {

class BoardConfig;

class InterfaceConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("InterfaceConfig")

    InterfaceConfig();
    ~InterfaceConfig() override;

    // The id of this interface:
    //   short (true):  "b" board ID "di"|"ai" interface ID          (b1di2)
    //   long  (false): "b" board ID "(" board name ")" "di"|"ai"
    //                  interface ID "(" interface name ")"          (b1(Main)di2(Span 2))
    // Built on the first call for each form and cached; later renames do
    // not change it.  Null (and nothing cached) while the interface has no
    // board.  The text lives as long as the interface.
    virtual const char* getUniqueId(bool in_bShort) const = 0;

    std::uint32_t getID() const { return m_uiID; }
    void setID(std::uint32_t in_uiID) { m_uiID = in_uiID; }

    const std::string& getDisplayName() const { return m_strDisplayName; }
    // Accepts only ASCII letters, digits, blank, '-' and '_' (the empty
    // name included); a refused name leaves the display name empty.
    bool setDisplayName(const char* in_szDisplayName);

    // Set by the board that accepts the interface; null refused.
    bool setBoardConfig(const LimitedObjPtr<const BoardConfig>& in_pBoardConfig);
    LimitedObjPtr<const BoardConfig> getBoardConfig() const { return m_pBoardConfig; }

protected:
    // Builds (once per form) the id with in_szKind ("di" or "ai") between
    // the board part and the interface part.
    const char* buildUniqueId(bool in_bShort, const char* in_szKind) const;

private:
    InterfaceConfig(const InterfaceConfig&) = delete;
    InterfaceConfig& operator=(const InterfaceConfig&) = delete;

    std::uint32_t m_uiID;
    std::string m_strDisplayName;
    mutable std::string m_strLongUniqueId;
    mutable std::string m_strShortUniqueId;
    LimitedObjPtr<const BoardConfig> m_pBoardConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
