// DoubleVector: the vector of doubles passed around by every numeric
// interface (audio windows, feature vectors, network layers, ...).
//
// It is a std::vector<double> whose storage is 16-byte aligned and counted
// in the process-wide allocator under the account "\"DoubleVector\"", with
// element-wise arithmetic and reductions, a text form "(1,2.5)" and a
// Boost.Serialization form exported under the key "DoubleVector".
//
// Sizing without initialising: DoubleVector(n) and resize_i(n) leave new
// elements as the storage held them (callers write them).  No virtual
// functions; copies are deep.  Not locked.
#ifndef TELVARO_DOUBLEVECTOR_H
#define TELVARO_DOUBLEVECTOR_H

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Telvaro {

// Storage of DoubleVector: one block of bytes + 17 from
// DefaultStaticMemAllocator under the account "\"DoubleVector\""; the data
// start at the first 16-byte boundary at least 2 bytes into the block and
// the byte before the data holds that offset (2..17).
namespace DoubleVectorStorage {
void* allocate(std::size_t in_uiBytes);
void deallocate(void* in_pData, std::size_t in_uiBytes);
extern const char* const cACCOUNT_NAME;
} // namespace DoubleVectorStorage

template <class T>
class TelvaroDoubleVectorAllocatorT {
public:
    typedef T value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;
    typedef std::true_type is_always_equal;
    template <class U>
    struct rebind {
        typedef TelvaroDoubleVectorAllocatorT<U> other;
    };

    TelvaroDoubleVectorAllocatorT() noexcept {}
    template <class U>
    TelvaroDoubleVectorAllocatorT(const TelvaroDoubleVectorAllocatorT<U>&) noexcept {}

    T* allocate(std::size_t in_n) {
        if (in_n > max_size()) throw std::bad_alloc();
        return static_cast<T*>(DoubleVectorStorage::allocate(in_n * sizeof(T)));
    }
    void deallocate(T* in_p, std::size_t in_n) noexcept {
        DoubleVectorStorage::deallocate(in_p, in_n * sizeof(T));
    }
    std::size_t max_size() const noexcept {
        return (std::numeric_limits<std::size_t>::max() / 2 - 32) / sizeof(T);
    }

    // Default insertion leaves the element uninitialised (no zero-fill).
    template <class U>
    void construct(U* in_p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(in_p)) U;
    }
    template <class U, class... Args>
    void construct(U* in_p, Args&&... in_args) {
        ::new (static_cast<void*>(in_p)) U(std::forward<Args>(in_args)...);
    }
};

template <class T, class U>
bool operator==(const TelvaroDoubleVectorAllocatorT<T>&, const TelvaroDoubleVectorAllocatorT<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const TelvaroDoubleVectorAllocatorT<T>&, const TelvaroDoubleVectorAllocatorT<U>&) noexcept {
    return false;
}

namespace Math {

class DoubleVector : public std::vector<double, TelvaroDoubleVectorAllocatorT<double>> {
public:
    typedef std::vector<double, TelvaroDoubleVectorAllocatorT<double>> base_type;
    using base_type::insert;

    DoubleVector() noexcept {}
    // Size and capacity n; the elements are not initialised.
    explicit DoubleVector(unsigned long in_n) : base_type(in_n) {}
    DoubleVector(unsigned long in_n, const double& in_v) : base_type(in_n, in_v) {}
    DoubleVector(const double* in_first, const double* in_last) : base_type(in_first, in_last) {}
    DoubleVector(const std::vector<double>& in_v) : base_type(in_v.begin(), in_v.end()) {}
    DoubleVector(const base_type& in_v) : base_type(in_v) {}
    DoubleVector(std::initializer_list<double> in_list) : base_type(in_list) {}
    DoubleVector(const DoubleVector& in_other) : base_type(in_other) {}
    DoubleVector(DoubleVector&& in_other) noexcept : base_type(std::move(in_other)) {}

    DoubleVector& operator=(const DoubleVector& in_other) {
        if (this != &in_other) base_type::operator=(in_other);
        return *this;
    }
    DoubleVector& operator=(DoubleVector&& in_other) noexcept {
        base_type::operator=(std::move(in_other));
        return *this;
    }
    DoubleVector& operator=(const std::vector<double>& in_v) {
        assign(in_v.begin(), in_v.end());
        return *this;
    }

    // --- Element-wise arithmetic ---
    // Sizes must be equal; otherwise an assertion and no change.
    DoubleVector& operator+=(const DoubleVector& in_rhs);
    DoubleVector& operator-=(const DoubleVector& in_rhs);
    DoubleVector& operator*=(double d);
    // d == 0.0: an assertion and no change; else every element times 1/d.
    DoubleVector& operator/=(double d);
    // Elements below zero are negated (-0.0 and NaN stay).
    DoubleVector& absoluteValue();

    // --- Reductions: false (out untouched) for an empty vector ---
    bool sum(double& out_dSum) const;
    bool average(double& out_dAverage) const;
    bool norm(double& out_dNorm) const;
    bool averagePower(double& out_dPower) const;
    // First largest / smallest element; end() when empty.
    const double* max_element() const;
    const double* min_element() const;
    // First smallest into out_pMin, first largest into out_pMax, NaN never
    // chosen; an output with no candidate (empty vector, all NaN, ...) is end().
    void minmax_element(const double*& out_pMin, const double*& out_pMax) const;

    // --- Storage and composition ---
    // n within the capacity: only the size changes (storage untouched);
    // otherwise the capacity becomes exactly n.  New elements uninitialised.
    void resize_i(unsigned long in_n);
    // This vector becomes a followed by b (a and b are other vectors).
    DoubleVector& concatenate(const DoubleVector& in_a, const DoubleVector& in_b);
    // Copy of the range before pos; at the end the capacity grows to exactly
    // size + n when short.
    void insert(double* in_pos, const double* in_first, const double* in_last);
    template <class It, class = typename std::iterator_traits<It>::value_type>
    void insert(double* in_pos, It in_first, It in_last) {
        if constexpr (std::is_convertible<It, const double*>::value)
            insert(in_pos, static_cast<const double*>(in_first), static_cast<const double*>(in_last));
        else
            base_type::insert(begin() + (in_pos - data()), in_first, in_last);
    }

    // Text form: '(' elements separated by ',' ')' in the stream's number
    // formatting; "()" when empty.
    std::ostream& write(std::ostream& out) const;
    // Reads the text form (whitespace allowed before '(', after '(' and
    // around the commas).  On failure failbit is set and out_pError, when
    // given, receives what was wrong; a text that does not open with '('
    // leaves the vector as it was, a failure after the '(' leaves the
    // elements read before it.
    std::istream& read(std::istream& in, std::string* out_pError);
    std::istream& read(std::istream& in) { return read(in, nullptr); }

    // Archive form: the base sequence as member "base" ("count", then one
    // "item" per element).  Loading never reserves from the stored count:
    // elements are appended as they are read, and the vector is replaced
    // only when the whole sequence has been read.  Instantiated for the XML
    // and polymorphic archives.
    template <class Archive>
    void save(Archive& ar, const unsigned int in_uiVersion) const;
    template <class Archive>
    void load(Archive& ar, const unsigned int in_uiVersion);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    // An XML archive whose root element is "DoubleVector".
    void saveXml(std::ostream& out) const;
    // Reads such an archive; false, the vector unchanged and the reason in
    // out_strError when the archive is malformed.
    bool loadXml(std::istream& in, std::string& out_strError);
};

inline std::ostream& operator<<(std::ostream& out, const DoubleVector& in_v) { return in_v.write(out); }
inline std::istream& operator>>(std::istream& in, DoubleVector& in_v) { return in_v.read(in); }

// Sum of a[i]*b[i], i < n: groups of four from index 0, then the rest.
double dotProductMasters(unsigned long n, const double* a, const double* b);
// The same sum: the n mod 4 first products from the highest index down,
// then groups of four.
double dotProductFANN(unsigned long n, const double* a, const double* b);
inline double dotProduct(unsigned long n, const double* a, const double* b) { return dotProductMasters(n, a, b); }
// Sizes must be equal; otherwise an assertion and 0.0.
double dotProduct(const DoubleVector& a, const DoubleVector& in_v2);

} // namespace Math
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::Math::DoubleVector, "DoubleVector")

#endif
