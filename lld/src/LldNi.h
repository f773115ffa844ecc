// The NI driver base and the kit's NI entries (LldSetup, LldFromMeCmd).
#ifndef LLD_LLDNI_H
#define LLD_LLDNI_H

#include "Lld.h"

namespace Telvaro {

class LldNi : public virtual Lld, public virtual ManagementEntityCommunicator {
public:
    // The functions the kit's NI table holds for every NI driver.
    struct Cwrapper {
        lld_ni_setup_fn m_pfnSetup;
        lld_me_cmd_fn m_pfnFromMeCmd;
    };
    static const Cwrapper& getCwrapper();

    LldNi(const char* in_szClassName, unsigned short in_usInterface)
        : m_ucInterface(static_cast<unsigned char>(in_usInterface & 0xFF)) {
        (void)in_szClassName;
    }
    ~LldNi() override {}
    virtual void setup() = 0;
    unsigned char getInterface() const { return m_ucInterface; }

protected:
    unsigned char m_ucInterface;
};

} // namespace Telvaro

#endif
