// A vector of strings whose element array comes from the pooled allocator
// under the account "StringVector".
#ifndef TELVARO_STRINGVECTOR_H
#define TELVARO_STRINGVECTOR_H

#include <telvaro/MemAllocator.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace Telvaro {

// Standard allocator over DefaultStaticMemAllocator: n elements take
// n * sizeof(T) bytes from the account "StringVector" and go back with the
// same size and account.
template <class T>
class StringVectorAllocatorT {
public:
    typedef T value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;
    // Every instance draws on the same static allocator, so memory taken through one can be given
    // back through any other, and containers may swap or move buffers without comparing
    // allocators.
    typedef std::true_type is_always_equal;
    typedef std::true_type propagate_on_container_move_assignment;

    StringVectorAllocatorT() noexcept {}
    // The allocator holds no state, so the converting constructor copies nothing; it lets
    // containers rebind to other element types.
    template <class U>
    StringVectorAllocatorT(const StringVectorAllocatorT<U>&) noexcept {}

    T* allocate(size_type in_uiCount) {
        // A request for zero elements never reaches the pooled allocator; the null check in
        // deallocate matches this.
        if (in_uiCount == 0) return nullptr;
        // Checked before multiplying so the byte count cannot wrap: with 32-byte elements, any
        // count above max() / 32 would overflow to a small size.
        if (in_uiCount > max_size()) throw std::bad_array_new_length();
        void* p = DefaultStaticMemAllocator::allocate(in_uiCount * sizeof(T), "StringVector");
        // Standard containers expect a failed allocate to throw rather than return null.
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    // in_uiCount must be the count given to allocate, because the byte size handed back to the
    // account is recomputed from it.
    void deallocate(T* in_p, size_type in_uiCount) noexcept {
        if (in_p) DefaultStaticMemAllocator::deallocate(in_p, in_uiCount * sizeof(T), "StringVector");
    }
    size_type max_size() const noexcept { return std::numeric_limits<size_type>::max() / sizeof(T); }

    template <class U>
    struct rebind {
        typedef StringVectorAllocatorT<U> other;
    };
};

template <class T, class U>
bool operator==(const StringVectorAllocatorT<T>&, const StringVectorAllocatorT<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const StringVectorAllocatorT<T>&, const StringVectorAllocatorT<U>&) noexcept {
    return false;
}

class StringVector : public std::vector<std::string, StringVectorAllocatorT<std::string>> {
public:
    typedef std::vector<std::string, StringVectorAllocatorT<std::string>> Base;

    StringVector();
    // in_uiCount empty strings.
    explicit StringVector(size_type in_uiCount);
    StringVector(size_type in_uiCount, const std::string& in_strValue);
    StringVector(std::initializer_list<std::string> in_list);
    // The defaulted template argument removes this constructor from overload resolution for
    // non-iterator types such as integers.
    template <class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
    StringVector(InputIt in_first, InputIt in_last) : Base(in_first, in_last) {}
    StringVector(const StringVector& in_other);
    StringVector(StringVector&& in_other) noexcept;
    ~StringVector();

    StringVector& operator=(const StringVector& in_other);
    StringVector& operator=(StringVector&& in_other) noexcept;

    using Base::push_back;
    void reserve(size_type in_uiCount);
    // Declaring this overload hides every base push_back; the using-declaration above keeps the
    // others, such as the move overload, callable.
    void push_back(const std::string& in_strValue);
    void clear() noexcept;
    void resize(size_type in_uiCount);
    void resize(size_type in_uiCount, const std::string& in_strValue);
};

// The elements separated by single blanks (nothing for an empty vector).
std::ostream& operator<<(std::ostream& out, const StringVector& in_vStrings);

} // namespace Telvaro

#endif
