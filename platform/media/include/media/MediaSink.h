// MediaSink: what audio is written into (a tone detector, a recorder).
#ifndef MEDIA_MEDIASINK_H
#define MEDIA_MEDIASINK_H

#include <media/Format.h>

#include <telvaro/Object.h>

namespace Telvaro {

class MediaSink : public virtual Object {
public:
    ~MediaSink() override {}
    // Takes in_ulLength bytes of audio in the given format.  The second
    // length is the sink's own business (detectors do not read it).
    virtual bool writeData(const unsigned char* in_pData, unsigned long in_ulLength, unsigned long in_ulSecond,
                           const ::Media::Format& in_format) = 0;
};

} // namespace Telvaro

#endif
