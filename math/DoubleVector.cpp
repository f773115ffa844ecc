/*
 * Provides arithmetic, statistics, text input/output and XML archive input/output for a vector of
 * doubles whose elements live in 16-byte aligned blocks carved by DoubleVectorStorage. The base
 * sequence is serialised by free save/load templates that grow the vector item by item. loadXml
 * first checks every tag of the document. It then parses into a temporary with an archive that
 * leaves the closing tag unread, and checks the text left over before swapping the result in. The
 * text form read and written is (a,b,c).
 */
#include <telvaro/DoubleVector.h>
#include <telvaro/MathArchiveElements.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.DoubleVector")

namespace Telvaro {

namespace DoubleVectorStorage {

// Account under which blocks are booked with the allocator; deallocate passes the same name.
const char* const cACCOUNT_NAME = "\"DoubleVector\"";

// Returns a 16-byte aligned pointer inside a block 17 bytes larger than asked. The byte just
// before that pointer holds the offset k back to the block start, which deallocate reads. A
// request for zero bytes gives null without touching the allocator.
void* allocate(std::size_t in_uiBytes) {
    if (in_uiBytes == 0) return nullptr;
    unsigned char* const pBlock =
        static_cast<unsigned char*>(DefaultStaticMemAllocator::allocate(in_uiBytes + 17, cACCOUNT_NAME));
    if (!pBlock) throw std::bad_alloc();
    // k runs from 2 to 17 and makes pBlock + k a multiple of 16. A block at 0x1000 gives k = 17 -
    // 1 = 16 and data at 0x1010; one at 0x100F gives k = 17 - 0 = 17 and data at 0x1020. Since k
    // is at least 1, pData[-1] lies inside the block, and pData plus the request ends no later
    // than the block's end.
    const std::size_t k = 17 - ((reinterpret_cast<std::uintptr_t>(pBlock) + 1) % 16);
    unsigned char* const pData = pBlock + k;
    pData[-1] = static_cast<unsigned char>(k);
    return pData;
}

// in_uiBytes must be the size given to allocate, because the allocator is told the same padded
// size; null is ignored.
void deallocate(void* in_pData, std::size_t in_uiBytes) {
    if (!in_pData) return;
    unsigned char* const pData = static_cast<unsigned char*>(in_pData);
    // The stored offset is at most 17, so reading it as signed char gives the same value.
    const signed char k = static_cast<signed char>(pData[-1]);
    DefaultStaticMemAllocator::deallocate(pData - k, in_uiBytes + 17, cACCOUNT_NAME);
}

} // namespace DoubleVectorStorage

namespace {

// Element names handed to the archive.  Boost 1.74's end-tag check reads
// the expected name at the index given by the length of the end tag found
// in the input, so each name sits in a buffer longer than any tag that
// DoubleVector::loadXml lets through (see checkArchiveTags) and than any
// tag the data-generator loader of the learning library lets through
// (shorter than 64 characters): vectors are read inside its documents too.
const std::size_t cNAME_BUFFER = 64;
const char cNAME_ROOT[cNAME_BUFFER] = "DoubleVector";
const char cNAME_BASE[cNAME_BUFFER] = "base";
const char cNAME_COUNT[cNAME_BUFFER] = "count";
const char cNAME_ITEM_VERSION[cNAME_BUFFER] = "item_version";
const char cNAME_ITEM[cNAME_BUFFER] = "item";

// Every tag of the document names one of the archive's own elements;
// false with the reason otherwise.
bool checkArchiveTags(const std::string& in_strXml, std::string& out_strError) {
    // boost_serialization is the document root that every XML archive writes around its data.
    static const char* const cALLOWED[] = {"boost_serialization", "DoubleVector", "base", "count", "item_version",
                                           "item"};
    if (Math::checkArchiveElements(in_strXml, cALLOWED, out_strError)) return true;
    out_strError = "DoubleVector archive: " + out_strError;
    return false;
}

// An XML input archive that reads the header when built but leaves the
// closing tag to the caller: Boost's own archive parses the closing tag in
// its destructor, where a malformed end of the document ends the process.
class XmlIArchiveNoWindup : public boost::archive::xml_iarchive {
public:
    explicit XmlIArchiveNoWindup(std::istream& in) : boost::archive::xml_iarchive(in, boost::archive::no_header) {
        // init() reads the header that the no_header flag kept the base constructor from reading.
        init();
    }
};

// After the archive's data: only the closing tag of the document.
bool isArchiveEnd(const std::string& in_strRest) {
    // Passes leading whitespace, the closing tag, then only whitespace:
    // "\n</boost_serialization>\n" passes, while "</boost_serialization><x/>" does not.
    std::size_t i = 0;
    while (i < in_strRest.size() && std::isspace(static_cast<unsigned char>(in_strRest[i]))) ++i;
    static const std::string cEND = "</boost_serialization>";
    if (in_strRest.compare(i, cEND.size(), cEND) != 0) return false;
    for (i += cEND.size(); i < in_strRest.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(in_strRest[i]))) return false;
    return true;
}

} // namespace

// The base sequence in Boost.Serialization's sequence form: "count", the
// item version, then one "item" per element.  Found by argument-dependent
// lookup (the allocator lives in this namespace) ahead of Boost's own
// std::vector serialisation, which reserves the stored count unchecked.
template <class Archive>
void save(Archive& ar, const Math::DoubleVector::base_type& in_v, const unsigned int) {
    const boost::serialization::collection_size_type count(in_v.size());
    ar << boost::serialization::make_nvp(cNAME_COUNT, count);
    const boost::serialization::item_version_type item_version(0);
    // The item version is present only above library version 3, the same test load applies, so
    // what is written is what load expects.
    if (boost::archive::library_version_type(3) < ar.get_library_version())
        ar << boost::serialization::make_nvp(cNAME_ITEM_VERSION, item_version);
    for (const double& d : in_v) ar << boost::serialization::make_nvp(cNAME_ITEM, d);
}

template <class Archive>
void load(Archive& ar, Math::DoubleVector::base_type& out_v, const unsigned int) {
    boost::serialization::collection_size_type count(0);
    ar >> boost::serialization::make_nvp(cNAME_COUNT, count);
    boost::serialization::item_version_type item_version(0);
    if (boost::archive::library_version_type(3) < ar.get_library_version())
        ar >> boost::serialization::make_nvp(cNAME_ITEM_VERSION, item_version);
    // Grown as items arrive: a count larger than the archive's items fails
    // on the first missing item, having allocated only for those present.
    Math::DoubleVector::base_type v;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        double d = 0.0;
        ar >> boost::serialization::make_nvp(cNAME_ITEM, d);
        v.push_back(d);
    }
    // Swapped in only after every item is read, so an archive exception leaves out_v as it was.
    out_v.swap(v);
}

template <class Archive>
void serialize(Archive& ar, Math::DoubleVector::base_type& io_v, const unsigned int in_uiVersion) {
    // Dispatches to the save or load above according to the archive's direction.
    boost::serialization::split_free(ar, io_v, in_uiVersion);
}

namespace Math {

DoubleVector& DoubleVector::operator+=(const DoubleVector& in_rhs) {
    // Differing sizes are reported through Assertion and, if it returns, leave this vector
    // unchanged.
    if (size() != in_rhs.size()) {
        Assertion(false, "size() == in_rhs.size()", __FILE__, __LINE__);
        return *this;
    }
    double* const p = data();
    const double* const q = in_rhs.data();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) p[i] += q[i];
    return *this;
}

DoubleVector& DoubleVector::operator-=(const DoubleVector& in_rhs) {
    // Same size rule as operator+=.
    if (size() != in_rhs.size()) {
        Assertion(false, "size() == in_rhs.size()", __FILE__, __LINE__);
        return *this;
    }
    double* const p = data();
    const double* const q = in_rhs.data();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) p[i] -= q[i];
    return *this;
}

DoubleVector& DoubleVector::operator*=(double d) {
    double* const p = data();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) p[i] *= d;
    return *this;
}

DoubleVector& DoubleVector::operator/=(double d) {
    if (d == 0.0) {
        Assertion(false, "d != 0.0", __FILE__, __LINE__);
        return *this;
    }
    // Multiplies by the reciprocal, which can differ in the last bit from dividing each element; a
    // zero divisor leaves the elements unchanged.
    const double r = 1.0 / d;
    double* const p = data();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) p[i] *= r;
    return *this;
}

DoubleVector& DoubleVector::absoluteValue() {
    double* const p = data();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < 0.0) p[i] = -p[i];
    return *this;
}

bool DoubleVector::sum(double& out_dSum) const {
    // An empty vector gives false and leaves out_dSum untouched; average, norm and averagePower
    // behave the same way.
    if (empty()) return false;
    double d = 0.0;
    for (const double x : *this) d += x;
    out_dSum = d;
    return true;
}

bool DoubleVector::average(double& out_dAverage) const {
    double d;
    if (!sum(d)) return false;
    // An empty vector is caught by sum, so size() is never zero here.
    out_dAverage = d / static_cast<double>(size());
    return true;
}

bool DoubleVector::norm(double& out_dNorm) const {
    if (empty()) return false;
    double d = 0.0;
    for (const double x : *this) d += x * x;
    // Euclidean length: (3,4) gives 5.
    out_dNorm = std::sqrt(d);
    return true;
}

bool DoubleVector::averagePower(double& out_dPower) const {
    if (empty()) return false;
    double d = 0.0;
    for (const double x : *this) d += x * x;
    // Mean of the squares: (3,4) gives 25 / 2 = 12.5, the squared norm divided by the size.
    out_dPower = d / static_cast<double>(size());
    return true;
}

const double* DoubleVector::max_element() const {
    const double* p = data();
    const double* const pEnd = p + size();
    // pBest starts at the end pointer, which is what an empty vector returns; the strict
    // comparison keeps the first of equal maxima.
    const double* pBest = pEnd;
    for (; p != pEnd; ++p)
        if (pBest == pEnd || *pBest < *p) pBest = p;
    return pBest;
}

const double* DoubleVector::min_element() const {
    const double* p = data();
    const double* const pEnd = p + size();
    // Same rules as max_element: end when empty, first of equal minima.
    const double* pBest = pEnd;
    for (; p != pEnd; ++p)
        if (pBest == pEnd || *p < *pBest) pBest = p;
    return pBest;
}

void DoubleVector::minmax_element(const double*& out_pMin, const double*& out_pMax) const {
    const double* p = data();
    const double* const pEnd = p + size();
    // Both pointers stay at the end when the vector is empty; the strict comparisons keep the
    // first of equal values.
    out_pMin = pEnd;
    out_pMax = pEnd;
    double dMin = std::numeric_limits<double>::max();
    double dMax = -std::numeric_limits<double>::max();
    for (; p != pEnd; ++p) {
        if (*p < dMin) {
            dMin = *p;
            out_pMin = p;
        }
        if (*p > dMax) {
            dMax = *p;
            out_pMax = p;
        }
    }
}

void DoubleVector::resize_i(unsigned long in_n) {
    // Reserving exactly in_n first leaves the capacity at in_n when growing, so resize does not
    // reallocate with a capacity of its own choosing.
    if (in_n > capacity()) reserve(in_n);
    resize(in_n);
}

DoubleVector& DoubleVector::concatenate(const DoubleVector& in_a, const DoubleVector& in_b) {
    const std::size_t na = in_a.size();
    const std::size_t nb = in_b.size();
    // The result is in_a's elements followed by in_b's, size na + nb: (1,2) and (3) give (1,2,3).
    resize_i(na + nb);
    double* const p = data();
    for (std::size_t i = 0; i < na; ++i) p[i] = in_a[i];
    for (std::size_t i = 0; i < nb; ++i) p[na + i] = in_b[i];
    return *this;
}

void DoubleVector::insert(double* in_pos, const double* in_first, const double* in_last) {
    const std::size_t n = static_cast<std::size_t>(in_last - in_first);
    // Appending without room reserves exactly size + n. For example, size 3 and capacity 4 plus
    // three more gives capacity 6, rather than the base insert's own growth.
    if (in_pos == data() + size() && capacity() - size() < n) {
        // The range may lie inside this vector: copy it before growing.
        if (in_first >= data() && in_first < data() + size()) {
            // reserve moves the elements, which would leave in_first and in_last pointing at freed
            // storage.
            const base_type copy(in_first, in_last);
            reserve(size() + n);
            base_type::insert(end(), copy.begin(), copy.end());
            return;
        }
        reserve(size() + n);
        base_type::insert(end(), in_first, in_last);
        return;
    }
    // Any other position, or enough spare capacity, goes to the base insert, with in_pos turned
    // into an iterator by its offset from data().
    base_type::insert(begin() + (in_pos - data()), in_first, in_last);
}

std::ostream& DoubleVector::write(std::ostream& out) const {
    // Writes the form read() accepts: (1,2.5,-3), or () for an empty vector; numbers follow the
    // stream's precision and flags.
    out << '(';
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) out << ',';
        out << (*this)[i];
    }
    out << ')';
    return out;
}

namespace {

// Consumes whitespace; the next character (EOF at the end).
int skipSpace(std::istream& in) {
    for (;;) {
        const int c = in.peek();
        // EOF is returned without being consumed, so callers see it as a character that is neither
        // '(', ',' nor ')'.
        if (c == std::char_traits<char>::eof()) return c;
        if (!std::isspace(static_cast<unsigned char>(c))) return c;
        in.get();
    }
}

std::istream& failRead(std::istream& in, std::string* out_pError, const std::string& in_strWhat) {
    if (out_pError) *out_pError = in_strWhat;
    // failbit is set even when no error text is wanted; the message goes to out_pError only when
    // that pointer is non-null.
    in.setstate(std::ios::failbit);
    return in;
}

} // namespace

// Text before the '(' that does not open a vector leaves the vector alone;
// once the '(' is taken the vector is emptied, and a failure further on keeps
// the elements read up to it (the stream's state tells the caller).
std::istream& DoubleVector::read(std::istream& in, std::string* out_pError) {
    // A stream at EOF or in error fails before anything is consumed, leaving the vector unchanged.
    if (!in.good()) return failRead(in, out_pError, "DoubleVector text: stream not readable");
    int c = skipSpace(in);
    if (c != '(') return failRead(in, out_pError, "DoubleVector text: expected '('");
    in.get();
    c = skipSpace(in);
    // Emptied only once the '(' is consumed, so "(  )" yields an empty vector.
    clear();
    if (c == ')') {
        in.get();
        return in;
    }
    for (;;) {
        double d;
        // For "(1,)" this fails at element 2, leaving (1) in the vector; for "(1 2)" the check
        // below fails after element 1.
        if (!(in >> d)) {
            std::ostringstream os;
            os << "DoubleVector text: number expected as element " << size() + 1;
            return failRead(in, out_pError, os.str());
        }
        push_back(d);
        c = skipSpace(in);
        if (c == ')') {
            in.get();
            return in;
        }
        if (c != ',') {
            std::ostringstream os;
            os << "DoubleVector text: expected ',' or ')' after element " << size();
            return failRead(in, out_pError, os.str());
        }
        in.get();
    }
}

template <class Archive>
void DoubleVector::save(Archive& ar, const unsigned int) const {
    // The base sequence goes through the free save above, under the element name base.
    ar << boost::serialization::make_nvp(cNAME_BASE, static_cast<const base_type&>(*this));
}

template <class Archive>
void DoubleVector::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cNAME_BASE, static_cast<base_type&>(*this));
}

void DoubleVector::saveXml(std::ostream& out) const {
    // The archive writes its header on construction and its closing tag when destroyed at return,
    // so the document is complete only after this call.
    boost::archive::xml_oarchive ar(out);
    ar << boost::serialization::make_nvp(cNAME_ROOT, *this);
}

bool DoubleVector::loadXml(std::istream& in, std::string& out_strError) {
    // The whole stream is read into a string so every tag is checked before Boost parses anything,
    // and the text after the archive can be examined.
    const std::string strXml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!checkArchiveTags(strXml, out_strError)) return false;
    DoubleVector v;
    try {
        std::istringstream is(strXml);
        {
            // Scoped so the archive is destroyed before the stream position is taken.
            XmlIArchiveNoWindup ar(is);
            static_cast<boost::archive::xml_iarchive&>(ar) >> boost::serialization::make_nvp(cNAME_ROOT, v);
        }
        const std::streamoff pos = is.tellg();
        // tellg gives -1 once the stream has failed; otherwise only the root closing tag and
        // whitespace may follow.
        if (pos < 0 || !isArchiveEnd(strXml.substr(static_cast<std::size_t>(pos)))) {
            out_strError = "DoubleVector archive: unexpected text after the vector";
            return false;
        }
    } catch (const std::exception& e) {
        out_strError = std::string("DoubleVector archive: ") + e.what();
        return false;
    }
    // Swapped in only on success, so any failure above leaves this vector as it was.
    swap(v);
    return true;
}

// The member templates are defined only in this file, so these four archive types are the only
// ones they serve.
template void DoubleVector::save(boost::archive::xml_oarchive&, const unsigned int) const;
template void DoubleVector::load(boost::archive::xml_iarchive&, const unsigned int);
template void DoubleVector::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void DoubleVector::load(boost::archive::polymorphic_iarchive&, const unsigned int);

double dotProductMasters(unsigned long n, const double* a, const double* b) {
    double dSum = 0.0;
    // Sums groups of four from the front, then the remaining n % 4 products one by one; n = 6 adds
    // products 0..3 as a group, then 4 and 5.
    const unsigned long n4 = n - n % 4;
    unsigned long i = 0;
    for (; i < n4; i += 4) dSum += ((a[i] * b[i] + a[i + 1] * b[i + 1]) + a[i + 2] * b[i + 2]) + a[i + 3] * b[i + 3];
    for (; i < n; ++i) dSum += a[i] * b[i];
    return dSum;
}

double dotProductFANN(unsigned long n, const double* a, const double* b) {
    double dSum = 0.0;
    const unsigned long k = n % 4;
    // Adds the first n % 4 products first, from last to first, then groups of four from there. For
    // n = 6 that is product 1, then 0, then the group 2..5. Because the summation order differs
    // from dotProductMasters, the two can round differently for the same input.
    for (unsigned long j = k; j > 0; --j) dSum += a[j - 1] * b[j - 1];
    for (unsigned long i = k; i < n; i += 4)
        dSum += ((a[i] * b[i] + a[i + 1] * b[i + 1]) + a[i + 2] * b[i + 2]) + a[i + 3] * b[i + 3];
    return dSum;
}

double dotProduct(const DoubleVector& a, const DoubleVector& in_v2) {
    const std::size_t uiVecSize = a.size();
    // Differing sizes go through Assertion and give 0.0 if it returns.
    if (uiVecSize != in_v2.size()) {
        Assertion(false, "uiVecSize == in_v2.size()", __FILE__, __LINE__);
        return 0.0;
    }
    return dotProduct(uiVecSize, a.data(), in_v2.data());
}

} // namespace Math
} // namespace Telvaro

// Registers the exported class with the serialization library so it can be saved and loaded
// through pointers.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Math::DoubleVector)
