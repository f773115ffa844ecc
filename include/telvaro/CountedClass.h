// Live-instance counters per class, and a limit on live instances.
#ifndef TELVARO_COUNTEDCLASS_H
#define TELVARO_COUNTEDCLASS_H

#include <cstdint>

namespace Telvaro {

class CountedClassNoT {
public:
    static void assertCountLargerThanZero(unsigned in_uiCount, const char* in_szFile, int in_iLine);
};

// Counts the live instances of T (derive T from CountedClass<T>).  The
// counter is not guarded: construction and destruction of T must be
// serialised by its owner.
template <class T>
class CountedClass : public CountedClassNoT {
public:
    CountedClass() { ++s_uiCount; }
    CountedClass(const CountedClass&) : CountedClassNoT() { ++s_uiCount; }
    CountedClass& operator=(const CountedClass&) { return *this; }
    ~CountedClass() {
        if (s_uiCount > 0) --s_uiCount;
        else assertCountLargerThanZero(0, __FILE__, __LINE__);
    }
    static std::uint32_t getCount() { return s_uiCount; }

private:
    static std::uint32_t s_uiCount;
};

template <class T>
std::uint32_t CountedClass<T>::s_uiCount = 0;

class MaxCountClassNoT {
public:
    static void maxCountExceeded(unsigned in_uiCurrentCount, unsigned in_uiMaxCount);
};

// At most N live instances of T; one more is reported and built all the same.
template <class T, unsigned N>
class MaxCountClass : public CountedClass<T>, public MaxCountClassNoT {
public:
    MaxCountClass() { check(); }
    MaxCountClass(const MaxCountClass& in_other) : CountedClass<T>(in_other), MaxCountClassNoT() { check(); }
    MaxCountClass& operator=(const MaxCountClass&) { return *this; }

private:
    static void check() {
        const unsigned uiCount = CountedClass<T>::getCount();
        if (uiCount > N) maxCountExceeded(uiCount, N);
    }
};

} // namespace Telvaro

#endif
