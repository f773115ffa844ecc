// The media engine as the line drivers and the board channels reach it:
// endpoints and endpoint processors by endpoint id (the board channel's
// name) and call id.
#ifndef MEDIA_MEDIAENGINE_H
#define MEDIA_MEDIAENGINE_H

#include <media/MediaEndpoint.h>
#include <media/MediaEndpointProcessor.h>

namespace Telvaro {

class MediaEngineGetEndpointImpl : public virtual Object {
public:
    ~MediaEngineGetEndpointImpl() override {}
    // A new endpoint owned by the caller, or null.
    virtual MediaEndpoint* getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                                       const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) = 0;
    // A new processor owned by the caller, or null.  The call id may be
    // null (a processor without a call).
    virtual MediaEndpointProcessor* getEndpointProcessor(const char* in_szEndpointId, const char* in_szCallId) = 0;
};

} // namespace Telvaro

#endif
