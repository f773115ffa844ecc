// Table tests of the PSTN model's shared conventions: adders, setters of
// single children, look-ups by key, listings and display names.  A test file
// includes this header once, builds one row per operation of its classes and
// instantiates the suites with them:
//
//   std::vector<AdderRow> adderRows() {
//       return {makeAdderRow<DigitalBoardConfig, KorvaniDigitalInterfaceConfig>(
//           "DigitalBoard_addDigitalInterface", "voxmantle.pstn.config.DigitalBoardConfig",
//           "in_pNewDigitalInterfaceConfig",
//           "adding new digital interface: 1<Span A>",          // whole DEBUG line of the first child
//           "failed to add new digital interface: 1<Span B>",   // whole ERROR line of the duplicate
//           [](DigitalBoardConfig& p, KorvaniDigitalInterfaceConfig* c) { return p.addDigitalInterfaceConfig(c); },
//           [](KorvaniDigitalInterfaceConfig& c, int iWhich) {  // iWhich 1: first child, 2: duplicate
//               c.setID(1); c.setDisplayName(iWhich == 1 ? "Span A" : "Span B"); },
//           [](const DigitalBoardConfig& p) { return TSHandle<Object>(p.getDigitalInterfaceConfig(1)); })};
//   }
//   INSTANTIATE_TEST_SUITE_P(Boards, AdderConventionTest, ::testing::ValuesIn(adderRows()), rowName<AdderRow>);
//
// Children handed to the operations are Tracked<Child> objects, which count
// their deletion, so the tests see that a refused child is deleted exactly
// once and a filed one only with its last handle.
#ifndef TELVARO_PSTN_TEST_CONVENTIONTABLE_H
#define TELVARO_PSTN_TEST_CONVENTIONTABLE_H

#include <telvaro/Handle.h>
#include <telvaro/Logger.h>
#include <telvaro/Object.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Telvaro {
namespace Pstn {
namespace Test {

// A model object that counts its deletion in a shared counter.
template <class T>
class Tracked : public T {
public:
    explicit Tracked(std::shared_ptr<int> in_pDeleted) : m_pDeleted(std::move(in_pDeleted)) {}
    ~Tracked() override { ++*m_pDeleted; }

private:
    std::shared_ptr<int> m_pDeleted;
};

inline std::string assertionText(const std::string& in_strCondition) {
    return "Assertion failed (" + in_strCondition + ")";
}

template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row>& in_info) {
    return in_info.param.strName;
}

// ---------------------------------------------------------------- adders ---
// One adder, run on a fresh parent for every test.
struct AdderOps {
    std::shared_ptr<int> pFirstDeleted = std::make_shared<int>(0);
    std::shared_ptr<int> pSecondDeleted = std::make_shared<int>(0);
    TSHandle<Object> hParent;
    std::function<bool()> addNull;      // the adder with a null pointer
    std::function<bool()> addFirst;     // a new child under the row's key
    std::function<bool()> addSecond;    // another new child under the same key
    std::function<const Object*()> filed;  // the object filed under the key (null: none)
    const Object* pFirst = nullptr;     // set by addFirst
};

struct AdderRow {
    std::string strName;
    std::string strLogger;
    std::string strAssertText;   // assertion text of a null child (the parameter's name)
    std::string strAddingLine;   // whole DEBUG line of addFirst
    std::string strRefusedLine;  // whole ERROR line of addSecond
    std::function<std::shared_ptr<AdderOps>()> make;
};

template <class Parent, class Child>
AdderRow makeAdderRow(const std::string& in_strName, const std::string& in_strLogger,
                      const std::string& in_strAssertText, const std::string& in_strAddingLine,
                      const std::string& in_strRefusedLine, std::function<bool(Parent&, Child*)> in_add,
                      std::function<void(Child&, int)> in_fill,
                      std::function<TSHandle<Object>(const Parent&)> in_lookUp) {
    AdderRow row;
    row.strName = in_strName;
    row.strLogger = in_strLogger;
    row.strAssertText = in_strAssertText;
    row.strAddingLine = in_strAddingLine;
    row.strRefusedLine = in_strRefusedLine;
    row.make = [in_add, in_fill, in_lookUp]() {
        auto pOps = std::make_shared<AdderOps>();
        TSHandle<Parent> hParent(new Parent());
        pOps->hParent = hParent;
        Parent* pParent = hParent.get();
        AdderOps* pRaw = pOps.get();
        pOps->addNull = [pParent, in_add]() { return in_add(*pParent, nullptr); };
        pOps->addFirst = [pParent, pRaw, in_add, in_fill]() {
            auto* pChild = new Tracked<Child>(pRaw->pFirstDeleted);
            in_fill(*pChild, 1);
            pRaw->pFirst = static_cast<const Object*>(pChild);
            return in_add(*pParent, pChild);
        };
        pOps->addSecond = [pParent, pRaw, in_add, in_fill]() {
            auto* pChild = new Tracked<Child>(pRaw->pSecondDeleted);
            in_fill(*pChild, 2);
            return in_add(*pParent, pChild);
        };
        pOps->filed = [pParent, in_lookUp]() -> const Object* { return in_lookUp(*pParent).get(); };
        return pOps;
    };
    return row;
}

class AdderConventionTest : public ::testing::TestWithParam<AdderRow> {
protected:
    Telvaro::Test::LogCapture m_capture;
};

TEST_P(AdderConventionTest, NullIsRefusedWithTheParameterNameAndNoDebugLine) {
    auto pOps = GetParam().make();
    m_capture.clear();
    EXPECT_FALSE(pOps->addNull());
    EXPECT_EQ(1u, m_capture.count(GetParam().strLogger, assertionText(GetParam().strAssertText), ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count(GetParam().strLogger, "", DEBUG_LOG_LEVEL)) << m_capture.dump();
    EXPECT_EQ(nullptr, pOps->filed());
}

TEST_P(AdderConventionTest, NewChildIsFiledAndLogged) {
    auto pOps = GetParam().make();
    m_capture.clear();
    EXPECT_TRUE(pOps->addFirst());
    EXPECT_TRUE(m_capture.hasExact(GetParam().strLogger, GetParam().strAddingLine, DEBUG_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count(GetParam().strLogger, "", ERROR_LOG_LEVEL)) << m_capture.dump();
    EXPECT_EQ(pOps->pFirst, pOps->filed());
    EXPECT_EQ(0, *pOps->pFirstDeleted);
}

TEST_P(AdderConventionTest, DuplicateKeyIsRefusedLoggedOnceAndDeletedOnce) {
    auto pOps = GetParam().make();
    ASSERT_TRUE(pOps->addFirst());
    m_capture.clear();
    EXPECT_FALSE(pOps->addSecond());
    const auto vRefusals = m_capture.findExact(GetParam().strLogger, GetParam().strRefusedLine, ERROR_LOG_LEVEL);
    ASSERT_EQ(1u, vRefusals.size()) << m_capture.dump();
    // The line names the class's own source file, not a shared helper.
    EXPECT_NE(std::string::npos, vRefusals[0].strFile.find(".cpp")) << vRefusals[0].strFile;
    EXPECT_GT(vRefusals[0].iLine, 0);
    EXPECT_EQ(1, *pOps->pSecondDeleted);
    EXPECT_EQ(0, *pOps->pFirstDeleted);
    EXPECT_EQ(pOps->pFirst, pOps->filed());
}

TEST_P(AdderConventionTest, FiledChildGoesWithItsParent) {
    auto pOps = GetParam().make();
    ASSERT_TRUE(pOps->addFirst());
    pOps->hParent = TSHandle<Object>();
    EXPECT_EQ(1, *pOps->pFirstDeleted);
}

// -------------------------------------------------------------- look-ups ---
struct LookUpOps {
    std::shared_ptr<int> pDeleted = std::make_shared<int>(0);
    TSHandle<Object> hParent;
    const Object* pExpected = nullptr;             // the child filed under the present key
    std::function<TSHandle<Object>()> getPresent;  // look-up of the present key
    std::function<TSHandle<Object>()> getMissing;  // look-up of a key not present
};

struct LookUpRow {
    std::string strName;
    std::string strLogger;
    std::string strGettingLine;      // whole DEBUG line of getPresent
    std::string strMissingLine;      // whole ERROR line of getMissing
    std::function<std::shared_ptr<LookUpOps>()> make;
};

// in_fill gives the child the present key; in_add files it (true expected).
template <class Parent, class Child>
LookUpRow makeLookUpRow(const std::string& in_strName, const std::string& in_strLogger,
                        const std::string& in_strGettingLine, const std::string& in_strMissingLine,
                        std::function<bool(Parent&, Child*)> in_add, std::function<void(Child&)> in_fill,
                        std::function<TSHandle<Object>(const Parent&)> in_getPresent,
                        std::function<TSHandle<Object>(const Parent&)> in_getMissing) {
    LookUpRow row;
    row.strName = in_strName;
    row.strLogger = in_strLogger;
    row.strGettingLine = in_strGettingLine;
    row.strMissingLine = in_strMissingLine;
    row.make = [in_add, in_fill, in_getPresent, in_getMissing]() {
        auto pOps = std::make_shared<LookUpOps>();
        TSHandle<Parent> hParent(new Parent());
        pOps->hParent = hParent;
        auto* pChild = new Tracked<Child>(pOps->pDeleted);
        in_fill(*pChild);
        pOps->pExpected = static_cast<const Object*>(pChild);
        EXPECT_TRUE(in_add(*hParent, pChild));
        Parent* pParent = hParent.get();
        pOps->getPresent = [pParent, in_getPresent]() { return in_getPresent(*pParent); };
        pOps->getMissing = [pParent, in_getMissing]() { return in_getMissing(*pParent); };
        return pOps;
    };
    return row;
}

class LookUpConventionTest : public ::testing::TestWithParam<LookUpRow> {
protected:
    Telvaro::Test::LogCapture m_capture;
};

TEST_P(LookUpConventionTest, PresentKeyGivesTheChild) {
    auto pOps = GetParam().make();
    m_capture.clear();
    TSHandle<Object> h = pOps->getPresent();
    EXPECT_EQ(pOps->pExpected, h.get());
    EXPECT_TRUE(m_capture.hasExact(GetParam().strLogger, GetParam().strGettingLine, DEBUG_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count(GetParam().strLogger, "", ERROR_LOG_LEVEL)) << m_capture.dump();
}

TEST_P(LookUpConventionTest, MissingKeyGivesNullAndAnErrorButNoAssertion) {
    auto pOps = GetParam().make();
    m_capture.clear();
    EXPECT_TRUE(pOps->getMissing().isNull());
    EXPECT_EQ(1u, m_capture.countExact(GetParam().strLogger, GetParam().strMissingLine, ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed")) << m_capture.dump();
}

TEST_P(LookUpConventionTest, HandleKeepsTheChildAliveAfterTheParentGoes) {
    auto pOps = GetParam().make();
    TSHandle<Object> h = pOps->getPresent();
    ASSERT_FALSE(h.isNull());
    pOps->hParent = TSHandle<Object>();
    EXPECT_EQ(0, *pOps->pDeleted);
    h = TSHandle<Object>();
    EXPECT_EQ(1, *pOps->pDeleted);
}

// -------------------------------------------------------------- listings ---
struct ListingOps {
    TSHandle<Object> hParent;
    // Lists into an empty vector; out_keys gets the children's keys in the
    // order listed.
    std::function<bool(std::vector<unsigned>& out_keys)> list;
    // Lists into a vector that already holds one element; out_size gets the
    // vector's size afterwards.
    std::function<bool(std::size_t& out_size)> listIntoNonEmpty;
};

struct ListingRow {
    std::string strName;
    std::string strLogger;
    std::string strAssertText;     // e.g. "out_vecDigitalInterfaceConfig.empty()"
    std::string strGettingAllLine; // e.g. "getting all digital interfaces"
    std::vector<unsigned> vAddedKeys;  // filed in this order
    std::function<std::shared_ptr<ListingOps>()> make;
};

// Handle is the vector's element type; in_key reads a listed child's key.
template <class Parent, class Child, class Handle>
ListingRow makeListingRow(const std::string& in_strName, const std::string& in_strLogger,
                          const std::string& in_strAssertText, const std::string& in_strGettingAllLine,
                          const std::vector<unsigned>& in_vAddedKeys, std::function<bool(Parent&, Child*)> in_add,
                          std::function<void(Child&, unsigned)> in_setKey,
                          std::function<bool(const Parent&, std::vector<Handle>&)> in_list,
                          std::function<unsigned(const Handle&)> in_key) {
    ListingRow row;
    row.strName = in_strName;
    row.strLogger = in_strLogger;
    row.strAssertText = in_strAssertText;
    row.strGettingAllLine = in_strGettingAllLine;
    row.vAddedKeys = in_vAddedKeys;
    row.make = [in_vAddedKeys, in_add, in_setKey, in_list, in_key]() {
        auto pOps = std::make_shared<ListingOps>();
        TSHandle<Parent> hParent(new Parent());
        pOps->hParent = hParent;
        for (unsigned uiKey : in_vAddedKeys) {
            Child* pChild = new Child();
            in_setKey(*pChild, uiKey);
            EXPECT_TRUE(in_add(*hParent, pChild)) << uiKey;
        }
        Parent* pParent = hParent.get();
        pOps->list = [pParent, in_list, in_key](std::vector<unsigned>& out_keys) {
            std::vector<Handle> v;
            const bool bResult = in_list(*pParent, v);
            for (const Handle& h : v) out_keys.push_back(h.isNull() ? ~0u : in_key(h));
            return bResult;
        };
        pOps->listIntoNonEmpty = [pParent, in_list](std::size_t& out_size) {
            std::vector<Handle> v(1);
            const bool bResult = in_list(*pParent, v);
            out_size = v.size();
            return bResult;
        };
        return pOps;
    };
    return row;
}

class ListingConventionTest : public ::testing::TestWithParam<ListingRow> {
protected:
    Telvaro::Test::LogCapture m_capture;
};

TEST_P(ListingConventionTest, ListsEveryChildInAscendingKeyOrder) {
    auto pOps = GetParam().make();
    m_capture.clear();
    std::vector<unsigned> vKeys;
    EXPECT_TRUE(pOps->list(vKeys));
    std::vector<unsigned> vExpected = GetParam().vAddedKeys;
    std::sort(vExpected.begin(), vExpected.end());
    EXPECT_EQ(vExpected, vKeys);
    EXPECT_TRUE(m_capture.hasExact(GetParam().strLogger, GetParam().strGettingAllLine, DEBUG_LOG_LEVEL))
        << m_capture.dump();
}

TEST_P(ListingConventionTest, NonEmptyVectorIsRefusedAndLeftAlone) {
    auto pOps = GetParam().make();
    m_capture.clear();
    std::size_t uiSize = 0;
    EXPECT_FALSE(pOps->listIntoNonEmpty(uiSize));
    EXPECT_EQ(1u, uiSize);
    EXPECT_EQ(1u, m_capture.count(GetParam().strLogger, assertionText(GetParam().strAssertText), ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count(GetParam().strLogger, GetParam().strGettingAllLine)) << m_capture.dump();
}

// --------------------------------------------------- single-child setters ---
struct SetterOps {
    std::shared_ptr<int> pFirstDeleted = std::make_shared<int>(0);
    std::shared_ptr<int> pSecondDeleted = std::make_shared<int>(0);
    TSHandle<Object> hParent;
    std::function<bool()> setNull;
    std::function<bool()> setFirst;
    std::function<bool()> setSecond;
    std::function<const Object*()> held;
    const Object* pFirst = nullptr;
    const Object* pSecond = nullptr;
};

struct SetterRow {
    std::string strName;
    std::string strLogger;
    std::string strAssertText;  // e.g. "!pLevelControlConfig.isNull()"
    std::function<std::shared_ptr<SetterOps>()> make;
};

template <class Parent, class Child, class Param = Child>
SetterRow makeSetterRow(const std::string& in_strName, const std::string& in_strLogger,
                        const std::string& in_strAssertText,
                        std::function<bool(Parent&, typename std::common_type<Param>::type*)> in_set,
                        std::function<TSHandle<Object>(const Parent&)> in_get) {
    SetterRow row;
    row.strName = in_strName;
    row.strLogger = in_strLogger;
    row.strAssertText = in_strAssertText;
    row.make = [in_set, in_get]() {
        auto pOps = std::make_shared<SetterOps>();
        TSHandle<Parent> hParent(new Parent());
        pOps->hParent = hParent;
        Parent* pParent = hParent.get();
        SetterOps* pRaw = pOps.get();
        pOps->setNull = [pParent, in_set]() { return in_set(*pParent, nullptr); };
        pOps->setFirst = [pParent, pRaw, in_set]() {
            auto* pChild = new Tracked<Child>(pRaw->pFirstDeleted);
            pRaw->pFirst = static_cast<const Object*>(pChild);
            return in_set(*pParent, pChild);
        };
        pOps->setSecond = [pParent, pRaw, in_set]() {
            auto* pChild = new Tracked<Child>(pRaw->pSecondDeleted);
            pRaw->pSecond = static_cast<const Object*>(pChild);
            return in_set(*pParent, pChild);
        };
        pOps->held = [pParent, in_get]() -> const Object* { return in_get(*pParent).get(); };
        return pOps;
    };
    return row;
}

class SetterConventionTest : public ::testing::TestWithParam<SetterRow> {
protected:
    Telvaro::Test::LogCapture m_capture;
};

TEST_P(SetterConventionTest, NullIsRefusedAndTheHeldChildKept) {
    auto pOps = GetParam().make();
    ASSERT_TRUE(pOps->setFirst());
    m_capture.clear();
    EXPECT_FALSE(pOps->setNull());
    EXPECT_EQ(1u, m_capture.count(GetParam().strLogger, assertionText(GetParam().strAssertText), ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(pOps->pFirst, pOps->held());
    EXPECT_EQ(0, *pOps->pFirstDeleted);
}

TEST_P(SetterConventionTest, SecondChildReplacesAndDeletesTheFirst) {
    auto pOps = GetParam().make();
    EXPECT_EQ(nullptr, pOps->held());
    ASSERT_TRUE(pOps->setFirst());
    EXPECT_EQ(pOps->pFirst, pOps->held());
    EXPECT_TRUE(pOps->setSecond());
    EXPECT_EQ(pOps->pSecond, pOps->held());
    EXPECT_EQ(1, *pOps->pFirstDeleted);
    pOps->hParent = TSHandle<Object>();
    EXPECT_EQ(1, *pOps->pSecondDeleted);
}

// --------------------------------------------------------- display names ---
struct DisplayNameRow {
    std::string strName;
    // On a fresh object: sets the name "Span A-1_b" (expected to be taken),
    // then in_szName, and answers the result with the name stored after it.
    std::function<bool(const char* in_szName, std::string& out_strStored)> set;
};

template <class T>
DisplayNameRow makeDisplayNameRow(const std::string& in_strName) {
    DisplayNameRow row;
    row.strName = in_strName;
    row.set = [](const char* in_szName, std::string& out_strStored) {
        TSHandle<T> h(new T());
        EXPECT_TRUE(h->setDisplayName("Span A-1_b"));
        const bool bResult = h->setDisplayName(in_szName);
        out_strStored = h->getDisplayName();
        return bResult;
    };
    return row;
}

class DisplayNameConventionTest : public ::testing::TestWithParam<DisplayNameRow> {};

TEST_P(DisplayNameConventionTest, AcceptsLettersDigitsBlanksDashesAndUnderscoresOnly) {
    struct Case {
        const char* szName;
        bool bAccepted;
    };
    static const Case s_cases[] = {
        {"", true},          {"Span 1", true},     {"board_2-A", true},  {"ABCxyz019", true},
        {"Span.1", false},   {"a/b", false},       {"hi!", false},       {"tab\there", false},
        {"board#2", false},  {"caf\xc3\xa9", false}, {"x\ny", false},    {"<b>", false},
    };
    for (const Case& c : s_cases) {
        std::string strStored("unset");
        EXPECT_EQ(c.bAccepted, GetParam().set(c.szName, strStored)) << c.szName;
        EXPECT_EQ(c.bAccepted ? std::string(c.szName) : std::string(), strStored) << c.szName;
    }
}

TEST_P(DisplayNameConventionTest, NullNameIsRefused) {
    std::string strStored("unset");
    EXPECT_FALSE(GetParam().set(nullptr, strStored));
    EXPECT_EQ("", strStored);
}

// A test program instantiates only the suites it has rows for.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AdderConventionTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LookUpConventionTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ListingConventionTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SetterConventionTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DisplayNameConventionTest);

} // namespace Test
} // namespace Pstn
} // namespace Telvaro

#endif
