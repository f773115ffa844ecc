// The configuration record a board channel hands to its media endpoint:
// the call-recording settings plus the board's identity of the B-channel.
#ifndef NETIF_KORVANIMEDIAENDPOINTCONFIG_H
#define NETIF_KORVANIMEDIAENDPOINTCONFIG_H

#include <korvani/Korvani.h>
#include <media/MediaEndpoint.h>

namespace Telvaro {
namespace KorvaniMediaEndpoint {

class Config : public CallRecordConfig {
public:
    Config() : CallRecordConfig(), m_boardChannel() {}
    explicit Config(const KorvaniBoardManager::Channel& in_boardChannel)
        : CallRecordConfig(), m_boardChannel(in_boardChannel) {}
    // The parameters, the call-record texts and the board channel.
    Config(const Config&) = default;
    ~Config() override {}

    // A new record equal to this one, owned by the caller.
    Cloneable* clone() const override { return new Config(*this); }
    // Writes only the parameters (as ParameterHashMap does).

    const KorvaniBoardManager::Channel& getBoardChannel() const { return m_boardChannel; }

private:
    KorvaniBoardManager::Channel m_boardChannel;
};

} // namespace KorvaniMediaEndpoint
} // namespace Telvaro

#endif
