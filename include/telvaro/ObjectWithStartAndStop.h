// Start and stop mixins of objects that must be started before use.
#ifndef TELVARO_OBJECTWITHSTARTANDSTOP_H
#define TELVARO_OBJECTWITHSTARTANDSTOP_H

#include <telvaro/Object.h>

namespace Telvaro {

class ObjectWithStart : public virtual Object {
public:
    ~ObjectWithStart() override {}
    virtual bool start() = 0;
    virtual bool isStarted() const = 0;
};

class ObjectWithStop : public virtual Object {
public:
    ~ObjectWithStop() override {}
    virtual bool stop() = 0;
};

class ObjectWithStartAndStop : public virtual ObjectWithStart, public virtual ObjectWithStop {
public:
    ~ObjectWithStartAndStop() override {}
};

} // namespace Telvaro

#endif
