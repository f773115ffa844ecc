// Handle<T, RefCntClass> and TSHandle<T>: the counted pointers written in
// signatures (see <telvaro/CountedObjPtr.h> for the rules).  TSHandle is the
// one for objects shared between threads.
#ifndef TELVARO_HANDLE_H
#define TELVARO_HANDLE_H

#include <telvaro/CountedObjPtr.h>

namespace Telvaro {

template <class T, class RefCntClass = ReferenceCount>
class Handle : public CountedObjPtr<T, RefCntClass, DeleteCountedObjDeleter<T>> {
    typedef CountedObjPtr<T, RefCntClass, DeleteCountedObjDeleter<T>> Base;

public:
    using Base::Base;
    using Base::operator=;
    Handle() noexcept {}
};

// Not final: a class may add a base to it (an exit-time clean-up, say).
template <class T>
class TSHandle : public Handle<T, TSReferenceCount> {
    typedef Handle<T, TSReferenceCount> Base;

public:
    using Base::Base;
    using Base::operator=;
    TSHandle() noexcept {}
};

} // namespace Telvaro

#endif
