// The base of a board provider's settings, filed in the root under the
// provider's name.
#ifndef TELVARO_PSTN_PROVIDERCONFIG_H
#define TELVARO_PSTN_PROVIDERCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <string>

namespace Telvaro {
namespace Pstn {

class ProviderConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ProviderConfig")

    // Empty name: each provider kind names itself in its constructor.
    ProviderConfig();
    ~ProviderConfig() override;

    const char* getName() const { return m_strName.c_str(); }

protected:
    void setName(const char* in_szName) { m_strName = in_szName ? in_szName : ""; }

private:
    ProviderConfig(const ProviderConfig&) = delete;
    ProviderConfig& operator=(const ProviderConfig&) = delete;

    std::string m_strName;
};

} // namespace Pstn
} // namespace Telvaro

#endif
