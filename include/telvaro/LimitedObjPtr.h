// LimitedObjPtr: a non-owning pointer for references whose lifetime the
// holder guarantees (observers, allocators, back references).  Never
// deletes; copies copy the address; two are equal when they point to the
// same object.
#ifndef TELVARO_LIMITEDOBJPTR_H
#define TELVARO_LIMITEDOBJPTR_H

#include <cstddef>
#include <functional>
#include <type_traits>

namespace Telvaro {

template <class T>
class LimitedObjPtr {
public:
    typedef T element_type;

    LimitedObjPtr() noexcept : m_pObject(nullptr) {}
    LimitedObjPtr(std::nullptr_t) noexcept : m_pObject(nullptr) {}
    LimitedObjPtr(T* in_pObject) noexcept : m_pObject(in_pObject) {}
    template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    LimitedObjPtr(const LimitedObjPtr<U>& in_other) noexcept : m_pObject(in_other.get()) {}

    LimitedObjPtr& operator=(T* in_pObject) noexcept {
        m_pObject = in_pObject;
        return *this;
    }

    bool isNull() const noexcept { return m_pObject == nullptr; }
    T* get() const noexcept { return m_pObject; }
    T* operator->() const noexcept { return m_pObject; }
    typename std::add_lvalue_reference<T>::type operator*() const noexcept { return *m_pObject; }

private:
    T* m_pObject;
};

template <class T, class U>
bool operator==(const LimitedObjPtr<T>& in_a, const LimitedObjPtr<U>& in_b) noexcept {
    return in_a.get() == in_b.get();
}
template <class T, class U>
bool operator!=(const LimitedObjPtr<T>& in_a, const LimitedObjPtr<U>& in_b) noexcept {
    return in_a.get() != in_b.get();
}
// An order by address, for sorted containers of observers.
template <class T>
bool operator<(const LimitedObjPtr<T>& in_a, const LimitedObjPtr<T>& in_b) noexcept {
    return std::less<T*>()(in_a.get(), in_b.get());
}

} // namespace Telvaro

#endif
