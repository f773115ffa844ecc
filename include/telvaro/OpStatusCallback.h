// Outcome report of an asynchronous operation.
#ifndef TELVARO_OPSTATUSCALLBACK_H
#define TELVARO_OPSTATUSCALLBACK_H

namespace Telvaro {

class OpStatusCallback {
public:
    virtual ~OpStatusCallback() {}
    virtual bool opSuccess() = 0;
    virtual bool opFailure() = 0;
};

} // namespace Telvaro

#endif
