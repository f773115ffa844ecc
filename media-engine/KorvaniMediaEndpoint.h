// The media endpoint of one board B-channel (of a digital span or an analog
// line).  The framework's Endpoint base does the generic work; this class
// binds to the B-channel named by the endpoint id, answers what the
// channel's audio configuration says (media format, packet size, tone set)
// and makes the channel's real-time device.  The engine keeps these
// endpoints in a pool and reuses them.
#ifndef VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENDPOINT_H
#define VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENDPOINT_H

#include <hostmedia/HostMedia.h>
#include <korvani/Korvani.h>

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>

namespace Telvaro {

class KorvaniMediaEndpoint : public Media::Host::Endpoint {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniMediaEndpoint")

    KorvaniMediaEndpoint();
    ~KorvaniMediaEndpoint() override;

    // The channel's tone-set name (owned by its audio configuration), or
    // null; works bound or unbound.
    const char* getToneSetName(const char* in_szEptId) override;
    const char* getType() const override { return "pstn"; }
    ::Media::Format getMediaFormat(const char* in_szEptId) const override;
    unsigned long getTransmitterPacketSize() const override;
    unsigned long getReceiverPacketSize() const override;

    bool isBound() const { return !m_pBChannel.isNull(); }

protected:
    bool initialize_i(TSHandle<ROConfiguration> in_hConfig) override;
    void reset_i() override;
    bool isInFinalState_i() override;
    bool fillEptCapacity_i(Direction in_direction, MediaEndpointCapacity& io_capacity) override;
    bool getEndpointProperties_i(Media::Host::EndpointProperties& out_properties) const override;
    Media::Host::EndpointRealTime::Device* createNewDevice_i(const char* in_szCallId, const CallLogger& in_logger) override;

private:
    unsigned long packetSize(const char* in_szErrorText) const;

    TSHandle<KorvaniBChannel> m_pBChannel;
};

} // namespace Telvaro

#endif
