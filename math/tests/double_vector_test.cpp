/*
 * Tests DoubleVector, a vector of doubles with 16-byte-aligned storage, its own growth rules and a
 * memory account. It also covers element-wise arithmetic that asserts and leaves the vector on bad
 * operands, and reductions that report an empty vector. Further groups cover dot products summed
 * in two orders, a parenthesised text form and an XML archive form. Results are compared through
 * plain, and the accounting test needs a process with memory accounting switched on. A failed text
 * read keeps the elements read before the failure, while a refused archive leaves the vector
 * exactly as it was.
 */
#include <telvaro/DoubleVector.h>

#include "LogCapture.h"
#include "MemAccounting.h"
#include "TempDir.h"

#include <telvaro/MemAllocator.h>

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using Telvaro::Math::DoubleVector;
using Telvaro::Test::LogCapture;

namespace {

// Copying into std::vector lets EXPECT_EQ compare whole contents and print both sides on failure.
// Its == treats -0.0 and 0.0 as equal.
std::vector<double> plain(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

bool isAligned16(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

} // namespace

// --- Storage ---

TEST(DoubleVectorStorage, EveryBlockIsAlignedAndEmptyTakesNone) {
    EXPECT_EQ(nullptr, DoubleVector().data());
    EXPECT_EQ(0u, DoubleVector().capacity());
    // Every vector stays alive, so each allocation is a new block at a fresh address rather than
    // one just freed. Sized construction gives a capacity of exactly n.
    std::vector<DoubleVector> keep;  // many live blocks, so addresses vary
    for (unsigned long n = 1; n < 200; ++n) {
        keep.emplace_back(n, 1.5);
        EXPECT_TRUE(isAligned16(keep.back().data())) << "n=" << n;
        EXPECT_EQ(n, keep.back().capacity());
    }
}

TEST(DoubleVectorStorage, GrowthFollowsTheCapacityRules) {
    DoubleVector v;
    v.push_back(1.0);
    EXPECT_EQ(1u, v.capacity());
    v.push_back(2.0);
    EXPECT_EQ(2u, v.capacity());
    v.push_back(3.0);
    EXPECT_EQ(4u, v.capacity());
    // Pointer-range insertion at the end grows to exactly what is needed.
    const double more[] = {4, 5, 6, 7, 8};
    v.insert(v.data() + v.size(), more, more + 5);
    EXPECT_EQ(8u, v.size());
    EXPECT_EQ(8u, v.capacity());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}), plain(v));
    // A range out of the vector itself, appended to itself.
    v.insert(v.data() + v.size(), v.data(), v.data() + 2);
    EXPECT_EQ(10u, v.capacity());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}), plain(v));
    // Insertion elsewhere: size + max(size, n).
    const double one[] = {0};
    // One element inserted at the front of 10 gives 10 + max(10, 1) = 20, unlike the exact growth
    // of an append.
    v.insert(v.data(), one, one + 1);
    EXPECT_EQ(20u, v.capacity());
    EXPECT_EQ(0.0, v[0]);
    EXPECT_EQ(1.0, v[1]);
}

TEST(DoubleVectorStorage, ResizeIWithinCapacityKeepsTheStorage) {
    DoubleVector v{1, 2, 3, 4};
    const double* const p = v.data();
    v.resize_i(1);
    EXPECT_EQ(1u, v.size());
    // Regrowing within capacity keeps the block and does not clear it, so the old 2, 3 and 4 come
    // back.
    v.resize_i(4);
    EXPECT_EQ(p, v.data());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), plain(v));
    // Past capacity the new block is exactly 9 long, and the first four values are carried over.
    v.resize_i(9);
    EXPECT_EQ(9u, v.capacity());
    EXPECT_EQ(1.0, v[0]);
    EXPECT_EQ(4.0, v[3]);
}

TEST(DoubleVectorStorage, TemplateInsertTakesOtherRanges) {
    DoubleVector v{1};
    const std::deque<double> d{2, 3};
    // The template overload takes a deque's iterators and unsigned long elements converted to
    // double. Inserting at data() + size() appends, and inserting at data() prepends.
    v.insert(v.data() + 1, d.begin(), d.end());
    const unsigned long ul[] = {7, 8};
    v.insert(v.data(), ul, ul + 2);
    EXPECT_EQ((std::vector<double>{7, 8, 1, 2, 3}), plain(v));
}

TEST(DoubleVectorStorage, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    DoubleVector a{1, 2};
    DoubleVector b(a);
    b[0] = 9;
    EXPECT_EQ(1.0, a[0]);
    DoubleVector& ra = a;
    a = ra;
    EXPECT_EQ((std::vector<double>{1, 2}), plain(a));
    a = std::vector<double>{5, 6, 7};
    EXPECT_EQ(3u, a.size());
    EXPECT_TRUE(DoubleVector(std::vector<double>{5, 6, 7}) == a);
}

TEST(DoubleVectorStorage, ConcatenateReusesOrGrows) {
    const DoubleVector a{1, 2}, b{3};
    DoubleVector v(10, 0.0);
    const double* const p = v.data();
    // Capacity 10 already holds the 2 + 1 elements, so concatenate writes into the same block.
    // From empty it allocates exactly 3.
    v.concatenate(a, b);
    EXPECT_EQ(p, v.data());
    EXPECT_EQ((std::vector<double>{1, 2, 3}), plain(v));
    DoubleVector w;
    w.concatenate(b, a);
    EXPECT_EQ(3u, w.capacity());
    EXPECT_EQ((std::vector<double>{3, 1, 2}), plain(w));
}

// Each block is 8c + 17 bytes under the account "\"DoubleVector\"", given
// back in full.
TEST(DoubleVectorAccounts, BlocksAreChargedWithTheirSize) {
    // Without accounting, the suite is run again with accounting switched on, and that run's
    // result must be 0.
    if (!Telvaro::DefaultStaticMemAllocator::isAccountingMemory()) {
        EXPECT_EQ(0, Telvaro::Test::rerunWithAccounting("DoubleVectorAccounts.*"));
        return;
    }
    const char* const szAccount = "\"DoubleVector\"";
    // The account name includes both quote characters: 12 letters plus 2.
    EXPECT_EQ(14u, std::string(szAccount).size());
    const std::int32_t iBefore = Telvaro::Test::accountBalance(szAccount);
    {
        DoubleVector v(10);
        // 10 doubles charge 8 * 10 + 17 = 97 bytes. After resize_i(100) the balance is 817 above
        // the start, so the old block's 97 bytes were given back.
        EXPECT_EQ(iBefore + 8 * 10 + 17, Telvaro::Test::accountBalance(szAccount));
        v.resize_i(100);
        EXPECT_EQ(iBefore + 8 * 100 + 17, Telvaro::Test::accountBalance(szAccount));
    }
    EXPECT_EQ(iBefore, Telvaro::Test::accountBalance(szAccount));
}

// --- Arithmetic and reductions ---

TEST(DoubleVectorArithmetic, ElementWiseOperations) {
    DoubleVector v{1, -2, 4};
    v += DoubleVector{1, 1, 1};
    EXPECT_EQ((std::vector<double>{2, -1, 5}), plain(v));
    v -= DoubleVector{2, 2, 2};
    EXPECT_EQ((std::vector<double>{0, -3, 3}), plain(v));
    // 0 * -2.0 gives -0.0. The vector comparison cannot tell it from 0.0, so the sign is checked
    // separately after absoluteValue.
    v *= -2.0;
    EXPECT_EQ((std::vector<double>{-0.0, 6, -6}), plain(v));
    v /= 4.0;
    EXPECT_EQ((std::vector<double>{-0.0, 1.5, -1.5}), plain(v));
    v.absoluteValue();
    EXPECT_TRUE(std::signbit(v[0]));  // -0.0 is not below zero: kept
    EXPECT_EQ(1.5, v[1]);
    EXPECT_EQ(1.5, v[2]);
    DoubleVector n{std::nan(""), -1};
    n.absoluteValue();
    EXPECT_TRUE(std::isnan(n[0]));
    EXPECT_EQ(1.0, n[1]);
}

TEST(DoubleVectorArithmetic, BadOperandsAssertAndLeaveTheVector) {
    LogCapture capture;
    DoubleVector v{1, 2};
    // Each operation with mismatched sizes logs its assertion text once and changes nothing.
    v += DoubleVector{1};
    v -= DoubleVector{1, 2, 3};
    EXPECT_EQ(2u, capture.count("", "size() == in_rhs.size()"));
    v /= 0.0;
    EXPECT_EQ(1u, capture.count("", "d != 0.0"));
    EXPECT_EQ((std::vector<double>{1, 2}), plain(v));
    // dotProduct on mismatched sizes asserts and returns 0.
    EXPECT_EQ(0.0, Telvaro::Math::dotProduct(v, DoubleVector{1}));
    EXPECT_EQ(1u, capture.count("", "uiVecSize == in_v2.size()"));
}

TEST(DoubleVectorReductions, EmptyVectorLeavesTheOutputs) {
    const DoubleVector e;
    double d = 42.0;
    EXPECT_FALSE(e.sum(d));
    EXPECT_FALSE(e.average(d));
    EXPECT_FALSE(e.norm(d));
    EXPECT_FALSE(e.averagePower(d));
    EXPECT_EQ(42.0, d);
    // On an empty vector max_element returns the end, data() + size(), and minmax_element sets
    // both outputs to data().
    EXPECT_EQ(e.data() + e.size(), e.max_element());
    const double *pMin = &d, *pMax = &d;
    e.minmax_element(pMin, pMax);
    EXPECT_EQ(e.data(), pMin);
    EXPECT_EQ(e.data(), pMax);
}

TEST(DoubleVectorReductions, ValuesMatchClosedForms) {
    // Sum is 3 - 4 + 0 + 1 = 0, norm is sqrt(9 + 16 + 0 + 1) = sqrt(26) and average power is 26 /
    // 4 = 6.5. The max is 3 at index 0 and the min is -4 at index 1.
    const DoubleVector v{3, -4, 0, 1};
    double d = 0;
    ASSERT_TRUE(v.sum(d));
    EXPECT_EQ(0.0, d);
    ASSERT_TRUE(v.average(d));
    EXPECT_EQ(0.0, d);
    ASSERT_TRUE(v.norm(d));
    EXPECT_DOUBLE_EQ(std::sqrt(26.0), d);
    ASSERT_TRUE(v.averagePower(d));
    EXPECT_DOUBLE_EQ(6.5, d);
    EXPECT_EQ(&v[0], v.max_element());
    EXPECT_EQ(&v[1], v.min_element());
}

TEST(DoubleVectorReductions, MinMaxKeepsFirstTiesAndSkipsNaN) {
    const DoubleVector v{3, 1, 3, 1};
    const double *pMin = nullptr, *pMax = nullptr;
    // Ties keep the first occurrence: the 1 at index 1 and the 3 at index 0.
    v.minmax_element(pMin, pMax);
    EXPECT_EQ(&v[1], pMin);
    EXPECT_EQ(&v[0], pMax);
    const DoubleVector w{std::nan(""), 2, std::nan("")};
    // NaN elements are skipped, so the lone 2 is both min and max. With only NaN, both outputs are
    // the end pointer, data() + 2.
    w.minmax_element(pMin, pMax);
    EXPECT_EQ(&w[1], pMin);
    EXPECT_EQ(&w[1], pMax);
    const DoubleVector allNaN{std::nan(""), std::nan("")};
    allNaN.minmax_element(pMin, pMax);
    EXPECT_EQ(allNaN.data() + 2, pMin);
    EXPECT_EQ(allNaN.data() + 2, pMax);
}

// Both orders, checked against the sum written out in each order; values
// chosen so that the orders round differently.
TEST(DoubleVectorDotProduct, OrdersOfSummation) {
    const double a[] = {1.0, 1e16, 1.0, -1e16, 1.0};
    const double b[] = {1, 1, 1, 1, 1};
    // Four first: the group of indices 0..3, then index 4.
    const double dMasters = 0.0 + ((((a[0] + a[1]) + a[2]) + a[3])) + a[4];
    // Remainder first (n mod 4 = 1): index 0, then the group of indices 1..4.
    const double dFann = (0.0 + a[0]) + (((a[1] + a[2]) + a[3]) + a[4]);
    // 1e16 + 1 rounds back to 1e16, so every 1 added to a running 1e16 is lost. dMasters keeps
    // only the last 1 and dFann keeps the first and the last: 1 against 2.
    EXPECT_EQ(dMasters, Telvaro::Math::dotProductMasters(5, a, b));
    EXPECT_EQ(dFann, Telvaro::Math::dotProductFANN(5, a, b));
    EXPECT_NE(dMasters, dFann);
    // n below 4: one product at a time, in opposite orders.
    const double c[] = {1.0, 1e16, -1e16};
    // Masters adds the 1 before 1e16 and loses it, giving 0, while FANN adds it last, giving 1.
    EXPECT_EQ(((0.0 + 1.0) + 1e16) - 1e16, Telvaro::Math::dotProductMasters(3, c, b));
    EXPECT_EQ(((0.0 - 1e16) + 1e16) + 1.0, Telvaro::Math::dotProductFANN(3, c, b));
    EXPECT_EQ(0.0, Telvaro::Math::dotProduct(0, a, b));
    const DoubleVector x{1, 2, 3, 4, 5, 6}, y{6, 5, 4, 3, 2, 1};
    // 6 + 10 + 12 + 12 + 10 + 6 = 56.
    EXPECT_EQ(56.0, Telvaro::Math::dotProduct(x, y));
}

// --- Text form ---

TEST(DoubleVectorText, WritesWithTheStreamFormatting) {
    std::ostringstream os;
    os << DoubleVector() << DoubleVector{1, 2.5};
    // Elements are written with the stream's own formatting, separated by commas inside
    // parentheses, with no spaces.
    EXPECT_EQ("()(1,2.5)", os.str());
    std::ostringstream os2;
    os2.precision(2);
    os2 << DoubleVector{3.14159};
    EXPECT_EQ("(3.1)", os2.str());
}

TEST(DoubleVectorText, RoundTripIsExactAtFullPrecision) {
    const DoubleVector v{0.1, -1e-300, 123456.789, 1.0 / 3.0};
    std::stringstream ss;
    // 17 significant digits are enough to read every double back to the same value.
    ss.precision(17);
    ss << v;
    DoubleVector w;
    ss >> w;
    EXPECT_FALSE(ss.fail());
    EXPECT_EQ(plain(v), plain(w));
}

struct TextCase {
    const char* szText;
    bool bOk;
    std::vector<double> expected;  // the vector after the read, refused or not
    const char* szRest;            // what the reader leaves unread (when bOk)
};

class DoubleVectorTextRead : public ::testing::TestWithParam<TextCase> {};

// A text that does not open with '(' leaves the vector as it was; once the
// '(' is read, a failure keeps the elements read before it.
TEST_P(DoubleVectorTextRead, AcceptsOrRefuses) {
    const TextCase& c = GetParam();
    std::istringstream in(c.szText);
    // Starting from {-7, -8} makes an untouched vector visible in the cases refused before the
    // '('.
    DoubleVector v{-7, -8};
    std::string strError;
    v.read(in, &strError);
    EXPECT_EQ(c.expected, plain(v)) << c.szText;
    if (c.bOk) {
        EXPECT_FALSE(in.fail()) << c.szText;
        std::string rest;
        // The read may have hit the end of input, so the state is cleared before getline reads
        // everything that is left up to a NUL.
        in.clear();
        std::getline(in, rest, '\0');
        EXPECT_EQ(c.szRest, rest);
    } else {
        EXPECT_TRUE(in.fail()) << c.szText;
        EXPECT_THAT(strError, ::testing::StartsWith("DoubleVector text: ")) << c.szText;
    }
}

// Whitespace of any kind, \v and \f included, may surround the '(' and each token. Reading stops
// just after the ')', so a following "(3)" stays unread. An out-of-range number such as 1e999999
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleVectorTextRead,
    ::testing::Values(TextCase{"()", true, {}, ""}, TextCase{" \t\n(  \r\n )x", true, {}, "x"},
                      TextCase{" (1 , 2,3 )", true, {1, 2, 3}, ""}, TextCase{"(1,2.5)(3)", true, {1, 2.5}, "(3)"},
                      TextCase{"(-1e3,+0.5,1E-2)", true, {-1000, 0.5, 0.01}, ""},
                      TextCase{"(\v1\f,\t2)", true, {1, 2}, ""},
                      // refused before the '(': the vector is untouched
                      TextCase{"", false, {-7, -8}, ""}, TextCase{"   ", false, {-7, -8}, ""},
                      TextCase{"1,2)", false, {-7, -8}, ""}, TextCase{"[1,2]", false, {-7, -8}, ""},
                      // refused after it: what was read so far
                      TextCase{"(1 2)", false, {1}, ""}, TextCase{"(1,)", false, {1}, ""},
                      TextCase{"(1", false, {1}, ""}, TextCase{"(1,", false, {1}, ""},
                      TextCase{"(,1)", false, {}, ""}, TextCase{"(", false, {}, ""},
                      TextCase{"(abc)", false, {}, ""}, TextCase{"(1;2)", false, {1}, ""},
                      TextCase{"(1,2,,3)", false, {1, 2}, ""}, TextCase{"(1e999999)", false, {}, ""}));

TEST(DoubleVectorText, FailureHonoursTheExceptionMask) {
    std::istringstream in("(1 2)");
    // With failbit in the exception mask, the failure throws std::ios::failure, and the element
    // read before it is still kept.
    in.exceptions(std::ios::failbit);
    DoubleVector v{5};
    EXPECT_THROW(in >> v, std::ios::failure);
    EXPECT_EQ((std::vector<double>{1}), plain(v));
}

// --- Archive form ---

namespace {

std::string toXml(const DoubleVector& in_v) {
    std::ostringstream os;
    in_v.saveXml(os);
    return os.str();
}

std::string replaceAll(std::string s, const std::string& in_from, const std::string& in_to) {
    // Searching again after the inserted text keeps a replacement that contains the pattern from
    // being matched again.
    for (std::size_t pos = s.find(in_from); pos != std::string::npos; pos = s.find(in_from, pos + in_to.size()))
        s.replace(pos, in_from.size(), in_to);
    return s;
}

} // namespace

TEST(DoubleVectorArchive, WrittenArchiveIsWellFormedXmlAndReadsBack) {
    Telvaro::Test::TempDir dir;
    const DoubleVector v{1, 2.5, -1e-7, 0.1};
    const std::string strXml = toXml(v);
    // The archive must carry DoubleVector, base, count and item elements, with the count and item
    // values as written here.
    EXPECT_NE(std::string::npos, strXml.find("<DoubleVector")) << strXml;
    EXPECT_NE(std::string::npos, strXml.find("<base")) << strXml;
    EXPECT_NE(std::string::npos, strXml.find("<count>4</count>")) << strXml;
    EXPECT_NE(std::string::npos, strXml.find("<item>2.5")) << strXml;
    const std::string strPath = dir.str() + "/v.xml";
    {
        std::ofstream f(strPath);
        f << strXml;
    }
    // The path is quoted for the shell, and xmllint's exit status 0 is taken as a well-formed
    // file. Its messages go into the test output.
    const std::string strCmd = "xmllint --noout '" + strPath + "' 2>&1";
    EXPECT_EQ(0, std::system(strCmd.c_str())) << strXml;

    std::istringstream in(strXml);
    DoubleVector w{9};
    std::string strError;
    ASSERT_TRUE(w.loadXml(in, strError)) << strError;
    EXPECT_EQ(plain(v), plain(w));

    // Text after the document's closing tag: only whitespace is allowed.
    std::istringstream inSpace(strXml + "\n\n");
    // Whitespace after the document is accepted, and an empty vector round-trips to empty.
    ASSERT_TRUE(w.loadXml(inSpace, strError)) << strError;
    std::istringstream inEmpty(toXml(DoubleVector()));
    ASSERT_TRUE(w.loadXml(inEmpty, strError)) << strError;
    EXPECT_TRUE(w.empty());
}

// Saved and loaded inside a larger archive, also through a pointer.
TEST(DoubleVectorArchive, MemberAndPointerRoundTrip) {
    // Pointer serialization writes the class under this guid. On load the archive creates a new
    // DoubleVector, which the test then deletes.
    EXPECT_STREQ("DoubleVector", boost::serialization::guid<DoubleVector>());
    std::ostringstream os;
    {
        boost::archive::xml_oarchive ar(os);
        const DoubleVector v{4, 5};
        const DoubleVector* p = new DoubleVector{6};
        ar << boost::serialization::make_nvp("v", v) << boost::serialization::make_nvp("p", p);
        delete p;
    }
    std::istringstream is(os.str());
    boost::archive::xml_iarchive ar(is);
    DoubleVector v;
    DoubleVector* p = nullptr;
    ar >> boost::serialization::make_nvp("v", v) >> boost::serialization::make_nvp("p", p);
    EXPECT_EQ((std::vector<double>{4, 5}), plain(v));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ((std::vector<double>{6}), plain(*p));
    delete p;
}

// Through the polymorphic archive interface, as generic savers do.
TEST(DoubleVectorArchive, PolymorphicArchiveRoundTrip) {
    std::ostringstream os;
    {
        boost::archive::polymorphic_xml_oarchive impl(os);
        // Writing and reading go only through the polymorphic_oarchive and polymorphic_iarchive
        // references, so serialization must work through those interfaces.
        boost::archive::polymorphic_oarchive& ar = impl;
        const DoubleVector v{0.25, -3};
        ar << boost::serialization::make_nvp("DoubleVector", v);
    }
    std::istringstream is(os.str());
    boost::archive::polymorphic_xml_iarchive impl(is);
    boost::archive::polymorphic_iarchive& ar = impl;
    DoubleVector w;
    ar >> boost::serialization::make_nvp("DoubleVector", w);
    EXPECT_EQ((std::vector<double>{0.25, -3}), plain(w));
}

// Malformed archives are refused with a reason, and the vector is kept.
// The huge count must not be reserved: it fails on the first missing item.
TEST(DoubleVectorArchive, MalformedArchivesAreRefused) {
    const std::string good = toXml(DoubleVector{1, 2});
    // Items are written in scientific notation with 17 decimals, and this exact text is the target
    // of the item replacements below.
    const std::string item2 = "<item>2.00000000000000000e+00</item>";
    ASSERT_NE(std::string::npos, good.find(item2)) << good;
    // Each text breaks one thing: empty or non-XML input, truncation, a count that is huge, too
    // many, too few or negative, or a non-number item. Others break a tag: a wrong or renamed tag,
    // a missing closing tag, an over-long tag name, a mismatched closing tag, or a broken or
    // absent document end.
    const std::vector<std::string> bad = {
        "",
        "not xml at all",
        good.substr(0, good.size() / 2),
        replaceAll(good, "<count>2</count>", "<count>18446744073709551615</count>"),
        replaceAll(good, "<count>2</count>", "<count>1000000000000</count>"),
        replaceAll(good, "<count>2</count>", "<count>3</count>"),
        replaceAll(good, "<count>2</count>", "<count>1</count>"),
        replaceAll(good, "<count>2</count>", "<count>-1</count>"),
        replaceAll(good, item2, "<item>abc</item>"),
        replaceAll(good, item2, "<thing>2</thing>"),
        replaceAll(good, "<count>", "<cnt>"),
        replaceAll(good, "</base>", ""),
        replaceAll(good, "item>", "itemAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA>"),
        replaceAll(good, item2, "<item>2</item_version>"),
        replaceAll(good, "</count>", "</boost_serialization>"),
        // The end of the document, read after the vector.
        replaceAll(good, "</boost_serialization>", "</boost_serialization"),
        replaceAll(good, "</boost_serialization>", "<item>1e999</item>"),
        replaceAll(good, "</boost_serialization>", "</boost_serialization><item>1</item>"),
        good.substr(0, good.find("</boost_serialization>")),
    };
    for (const std::string& strXml : bad) {
        std::istringstream in(strXml);
        DoubleVector v{7};
        std::string strError;
        EXPECT_FALSE(v.loadXml(in, strError)) << strXml;
        EXPECT_THAT(strError, ::testing::StartsWith("DoubleVector archive: ")) << strXml;
        // Unlike the text reader, a refused archive keeps none of the elements it read: the vector
        // stays {7}.
        EXPECT_EQ((std::vector<double>{7}), plain(v)) << strXml;
    }
}
