// What FXO and FXS call-control configurations have in common.
#ifndef TELVARO_PSTN_ANALOGCALLCONTROLCOMMONCONFIG_H
#define TELVARO_PSTN_ANALOGCALLCONTROLCOMMONCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {

class Logger;

namespace Pstn {

class AnalogInterfaceConfig;
struct ModelSourceLocation;

class AnalogCallControlCommonConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogCallControlCommonConfig")

    AnalogCallControlCommonConfig();
    ~AnalogCallControlCommonConfig() override;

    std::uint32_t getID() const { return m_uiID; }
    void setID(std::uint32_t in_uiID) { m_uiID = in_uiID; }
    // Free text, stored unchanged.
    const std::string& getDisplayName() const { return m_strDisplayName; }
    void setDisplayName(const char* in_szDisplayName) { m_strDisplayName = in_szDisplayName ? in_szDisplayName : ""; }
    std::uint32_t getMinimumOnHookDurationMs() const { return m_uiMinimumOnHookDurationMs; }
    void setMinimumOnHookDurationMs(std::uint32_t in_uiMs) { m_uiMinimumOnHookDurationMs = in_uiMs; }

protected:
    typedef std::vector<TSHandle<AnalogInterfaceConfig>> AppliedInterfaceVector;

    // Appends a line of a board to io_vecApplied (no duplicate check),
    // logging "adding board= <b>, interface= <i>" + in_szToConfigText + ID
    // on in_logger; a null line or one without a board is refused.
    bool applyToAnalogInterface(const Logger& in_logger, AppliedInterfaceVector& io_vecApplied,
                                const TSHandle<AnalogInterfaceConfig>& in_hAnalogInterface,
                                const char* in_szToConfigText, const ModelSourceLocation& in_where) const;
    // One line of in_vecApplied has exactly this long unique id; a null text
    // raises the assertion "in_szInterfaceuniqueId != NULL".
    static bool isAppliedToOneOf(const Logger& in_logger, const AppliedInterfaceVector& in_vecApplied,
                                 const char* in_szInterfaceuniqueId, const ModelSourceLocation& in_where);

private:
    AnalogCallControlCommonConfig(const AnalogCallControlCommonConfig&) = delete;
    AnalogCallControlCommonConfig& operator=(const AnalogCallControlCommonConfig&) = delete;

    std::uint32_t m_uiID;
    std::string m_strDisplayName;
    std::uint32_t m_uiMinimumOnHookDurationMs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
