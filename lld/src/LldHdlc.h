// The HDLC (D-channel) driver base and the kit's HDLC entries.
#ifndef LLD_LLDHDLC_H
#define LLD_LLDHDLC_H

#include "Lld.h"

namespace Telvaro {

// Lld and both communicator interfaces are virtual bases, so a driver that reaches them by more
// than one path has one copy of each.
class LldHdlc : public virtual Lld, public virtual Layer2Communicator, public virtual ManagementEntityCommunicator {
public:
    // These are the four C entry points the kit calls, as filled in by getCwrapper.
    struct Cwrapper {
        lld_chan_fn m_pfnSetup;
        lld_chan_fn m_pfnTeardown;
        lld_me_cmd_fn m_pfnFromMeCmd;
        lld_l2_cmd_fn m_pfnFromL2Cmd;
    };
    static const Cwrapper& getCwrapper();

    // The channel id packs interface and channel the same way as makeChannelId. For example,
    // interface 2 and channel 0 give 0x0200. The class name is not stored.
    LldHdlc(const char* in_szClassName, unsigned char in_ucInterface, unsigned char in_ucChannel)
        : m_ucInterface(in_ucInterface), m_ucChannel(in_ucChannel),
          m_usChannelId(static_cast<unsigned short>(in_ucInterface << 8 | in_ucChannel)) {
        (void)in_szClassName;
    }
    ~LldHdlc() override {}
    virtual void setup() = 0;
    virtual void teardown() = 0;
    virtual int getServiceType() = 0;
    unsigned char getChannel() const { return m_ucChannel; }
    unsigned char getInterface() const { return m_ucInterface; }
    unsigned short getChannelId() const { return m_usChannelId; }

protected:
    unsigned char m_ucInterface;
    unsigned char m_ucChannel;
    unsigned short m_usChannelId;
};

} // namespace Telvaro

#endif
