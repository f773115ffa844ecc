/*
 * Tests the configuration contract shared by the stores and then what each store adds. A
 * parameterized suite runs the same cases on ParameterHashMap and TrieConfiguration, with the
 * store chosen by the parameter string in SetUp. A table of GetterRow entries gives, per kind of
 * stored value, what each typed getter answers and what it leaves in its output.
 * RecordingConfiguration checks that the typed setters build a value of their type and return
 * setParameter's answer. Last come the trie's per-character names and the hash map's printing, map
 * interface and copies.
 */
#include <telvaro/Configuration.h>
#include <telvaro/ParameterHashMap.h>
#include <telvaro/TrieConfiguration.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

std::string plainText(const PV& in_value) {
    std::ostringstream out;
    out << in_value;
    return out.str();
}

// The preset text shows whether getParameter wrote the output; an absent name is expected to turn
// it into UNDEF.
PV getValue(const ROConfiguration& in_config, const char* in_szName) {
    PV value;
    value = "not touched";
    in_config.getParameter(in_szName, value);
    return value;
}

// ---------------------------------------------------------------------------
// The getters and setters shared by every configuration, run against both
// simple stores.

class ConfigurationContractTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Any parameter other than "ParameterHashMap" selects TrieConfiguration.
        if (GetParam() == "ParameterHashMap") m_pConfig.reset(new ParameterHashMap);
        else m_pConfig.reset(new TrieConfiguration);
    }
    Configuration& config() { return *m_pConfig; }

    std::unique_ptr<Configuration> m_pConfig;
};

// What each getter answers for one stored value.  The outputs start from
// preset values (int 7, bool true, string "preset", float 9.5); a getter
// that answers false must leave its output as it was, except the bool
// getter, which clears it.
struct GetterRow {
    const char* szStored;  // description
    void (*store)(Configuration&, const char*);
    // The expected answer of parameterDefined, then for each getter its expected result followed
    // by the output it must leave.
    bool bDefined;
    bool bInt;
    int iInt;
    bool bBool;
    bool bBoolOut;
    bool bString;
    const char* szString;
    bool bFloat;
    float fFloat;
};

void storeNothing(Configuration&, const char*) {}
void storeInt5(Configuration& c, const char* n) { c.setIntParameter(n, 5); }
void storeInt1(Configuration& c, const char* n) { c.setIntParameter(n, 1); }
void storeLong5(Configuration& c, const char* n) {
    PV v;
    v = 5L;
    c.setParameter(n, v);
}
void storeString5(Configuration& c, const char* n) { c.setStringParameter(n, "5"); }
void storeStringTrue(Configuration& c, const char* n) { c.setStringParameter(n, "true"); }
void storeBoolTrue(Configuration& c, const char* n) { c.setBoolParameter(n, true); }
void storeBoolFalse(Configuration& c, const char* n) { c.setBoolParameter(n, false); }
void storeFloat(Configuration& c, const char* n) { c.setFloatParameter(n, 1.5f); }
void storeUndef(Configuration& c, const char* n) { c.setParameter(n, PV()); }

// For example the int getter refuses LONG 5, so the int stays 7; STRING "5" is not converted to an
// int, STRING "true" not to a bool; BOOL false answers true with the output false.
const GetterRow kGetterRows[] = {
    // stored          store            def    int    i  bool   out    string  text      float  f
    {"absent", storeNothing, false, false, 7, false, false, false, "preset", false, 9.5f},
    {"UNDEF value", storeUndef, false, false, 7, false, false, false, "preset", false, 9.5f},
    {"INT 5", storeInt5, true, true, 5, false, false, false, "preset", false, 9.5f},
    {"INT 1", storeInt1, true, true, 1, false, false, false, "preset", false, 9.5f},
    {"LONG 5", storeLong5, true, false, 7, false, false, false, "preset", false, 9.5f},
    {"STRING 5", storeString5, true, false, 7, false, false, true, "5", false, 9.5f},
    {"STRING true", storeStringTrue, true, false, 7, false, false, true, "true", false, 9.5f},
    {"BOOL true", storeBoolTrue, true, false, 7, true, true, false, "preset", false, 9.5f},
    {"BOOL false", storeBoolFalse, true, false, 7, true, false, false, "preset", false, 9.5f},
    {"FLOAT 1.5", storeFloat, true, false, 7, false, false, false, "preset", true, 1.5f},
};

TEST_P(ConfigurationContractTest, GettersAnswerOnlyForTheirOwnType) {
    for (const GetterRow& row : kGetterRows) {
        // Calling SetUp again replaces the store through unique_ptr::reset, so each row starts
        // from an empty store.
        SetUp();
        const char* szName = "voxmantle.test.value";
        row.store(config(), szName);
        const ROConfiguration& ro = config();

        int iOut = 7;
        bool bOut = true;
        std::string strOut = "preset";
        float fOut = 9.5f;
        EXPECT_EQ(ro.parameterDefined(szName), row.bDefined) << row.szStored;
        EXPECT_EQ(ro.getIntParameter(szName, iOut), row.bInt) << row.szStored;
        EXPECT_EQ(iOut, row.iInt) << row.szStored;
        EXPECT_EQ(ro.getBoolParameter(szName, bOut), row.bBool) << row.szStored;
        EXPECT_EQ(bOut, row.bBoolOut) << row.szStored;
        EXPECT_EQ(ro.getStringParameter(szName, strOut), row.bString) << row.szStored;
        EXPECT_EQ(strOut, row.szString) << row.szStored;
        EXPECT_EQ(ro.getFloatParameter(szName, fOut), row.bFloat) << row.szStored;
        EXPECT_EQ(fOut, row.fFloat) << row.szStored;
    }
}

// A null text is stored as the empty string, and the getter answers true for it.
TEST_P(ConfigurationContractTest, NullTextStoresTheEmptyText) {
    EXPECT_TRUE(config().setStringParameter("voxmantle.empty", nullptr));
    std::string strOut = "preset";
    EXPECT_TRUE(config().getStringParameter("voxmantle.empty", strOut));
    EXPECT_EQ(strOut, "");
}

// The second set changes the type from STRING to INT; the comment notes a sanitizer build would
// catch the old text not being released.
TEST_P(ConfigurationContractTest, SettingAgainReplacesValueAndType) {
    config().setStringParameter("voxmantle.x", "text");
    config().setIntParameter("voxmantle.x", 3);  // the text is released (sanitizer build)
    PV value = getValue(config(), "voxmantle.x");
    EXPECT_EQ(value.getType(), PV::INT_TYPE);
    EXPECT_EQ(plainText(value), "3");
    config().setStringParameter("voxmantle.x", "again");
    EXPECT_EQ(plainText(getValue(config(), "voxmantle.x")), "again");
}

TEST_P(ConfigurationContractTest, AbsentNameGivesUndefined) {
    config().setIntParameter("voxmantle.a", 1);
    EXPECT_EQ(getValue(config(), "voxmantle.b").getType(), PV::UNDEF_TYPE);
}

TEST_P(ConfigurationContractTest, StoredValueIsACopy) {
    PV value;
    value = "original";
    config().setParameter("voxmantle.copy", value);
    value = "changed";
    EXPECT_EQ(plainText(getValue(config(), "voxmantle.copy")), "original");
}

// A null name is refused by each call: setParameter answers false, getParameter leaves the output
// untouched, and the failed assertion is logged.
TEST_P(ConfigurationContractTest, NullNameIsRefused) {
    LogCapture capture;
    PV value;
    value = 1;
    EXPECT_FALSE(config().setParameter(nullptr, value));
    PV out;
    out = "kept";
    config().getParameter(nullptr, out);
    EXPECT_EQ(plainText(out), "kept");
    EXPECT_FALSE(config().parameterDefined(nullptr));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_szParamName != 0)")) << capture.dump();
}

INSTANTIATE_TEST_SUITE_P(Stores, ConfigurationContractTest,
                         ::testing::Values(std::string("ParameterHashMap"), std::string("TrieConfiguration")));

// ---------------------------------------------------------------------------
// The typed setters build a value of their type and return setParameter's
// answer.

class RecordingConfiguration : public Configuration {
public:
    // getParameter always gives UNDEF; setParameter keeps the last name and value and returns
    // m_bAnswer, so each typed setter can be checked alone.
    void getParameter(const char*, ParameterValue& out_value) const override { out_value = ParameterValue(); }
    bool setParameter(const char* in_szName, const ParameterValue& in_value) override {
        m_strName = in_szName;
        m_value = in_value;
        return m_bAnswer;
    }
    bool m_bAnswer = false;
    std::string m_strName;
    ParameterValue m_value;
};

TEST(ConfigurationSetterTest, TypedSettersForwardToSetParameter) {
    RecordingConfiguration config;
    // With m_bAnswer false the typed setter answers false, showing it passes setParameter's answer
    // on.
    EXPECT_FALSE(config.setIntParameter("i", 4));
    EXPECT_EQ(config.m_strName, "i");
    EXPECT_EQ(config.m_value.getType(), PV::INT_TYPE);
    config.m_bAnswer = true;
    EXPECT_TRUE(config.setBoolParameter("b", false));
    EXPECT_EQ(config.m_value.getType(), PV::BOOL_TYPE);
    EXPECT_TRUE(config.setFloatParameter("f", 0.5f));
    EXPECT_EQ(config.m_value.getType(), PV::FLOAT_TYPE);
    EXPECT_EQ(plainText(config.m_value), "0.5");
    EXPECT_TRUE(config.setStringParameter("s", "five"));
    EXPECT_EQ(config.m_value.getType(), PV::STRING_TYPE);
    EXPECT_EQ(plainText(config.m_value), "five");
}

// ---------------------------------------------------------------------------
// TrieConfiguration: one node per character.

TEST(TrieConfigurationTest, PrefixesAreNotDefined) {
    // Storing "ab" defines neither its prefix "a", the longer "abc" nor the empty root name.
    TrieConfiguration config;
    config.setIntParameter("ab", 1);
    EXPECT_EQ(getValue(config, "a").getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(getValue(config, "abc").getType(), PV::UNDEF_TYPE);
    EXPECT_FALSE(config.parameterDefined("a"));
    EXPECT_FALSE(config.parameterDefined("abc"));
    EXPECT_FALSE(config.parameterDefined(""));

    // Giving "a" its own value does not disturb "ab" below it.
    config.setStringParameter("a", "short");
    EXPECT_TRUE(config.parameterDefined("a"));
    int iOut = 0;
    EXPECT_TRUE(config.getIntParameter("ab", iOut));
    EXPECT_EQ(iOut, 1);
}

// The empty name stores at the root node, which getValue() with no name also reads; adding "x"
// below leaves it.
TEST(TrieConfigurationTest, EmptyNameIsTheRoot) {
    TrieConfiguration config;
    config.setIntParameter("", 42);
    config.setIntParameter("x", 1);
    EXPECT_EQ(plainText(getValue(config, "")), "42");
    EXPECT_EQ(plainText(config.getValue()), "42");
}

TEST(TrieConfigurationTest, HeapInstances) {
    std::unique_ptr<TrieConfiguration> pConfig(new TrieConfiguration);
    pConfig->setStringParameter("voxmantle.a.b", "v");
    pConfig->setStringParameter("voxmantle.a.c", "w");
    EXPECT_EQ(plainText(getValue(*pConfig, "voxmantle.a.c")), "w");
}

// ---------------------------------------------------------------------------
// ParameterHashMap output and map interface

std::string printed(const ParameterHashMap& in_map) {
    std::ostringstream out;
    out << in_map;
    return out.str();
}

// Hash order is unknown, so the expected text is built by iterating the map; entries are "name
// value" lines joined by newlines, with none after the last.
TEST(ParameterHashMapTest, WritesOneLinePerEntryInHashOrder) {
    ParameterHashMap map;
    EXPECT_EQ(printed(map), "");

    map.setIntParameter("x", 1);
    map.setStringParameter("y", "b");
    std::string strExpected;
    for (const auto& entry : map) {
        if (!strExpected.empty()) strExpected += "\n";
        strExpected += entry.first + " " + plainText(entry.second);
    }
    EXPECT_TRUE(strExpected == "x 1\ny b" || strExpected == "y b\nx 1") << strExpected;
    EXPECT_EQ(printed(map), strExpected);

    // Through the printable interface as well.
    std::ostringstream out;
    // Printing through the OutputStreamable base must give the same text.
    const OutputStreamable& printable = map;
    out << printable;
    EXPECT_EQ(out.str(), strExpected);
}

TEST(ParameterHashMapTest, SingleEntryHasNoLineEnd) {
    ParameterHashMap map;
    map.setBoolParameter("voxmantle.flag", true);
    EXPECT_EQ(printed(map), "voxmantle.flag true");
}

TEST(ParameterHashMapTest, MapInterfaceAndCopies) {
    ParameterHashMap map;
    // operator[] writes a STRING value that the typed getter reads back.
    map["voxmantle.direct"] = "through the map";
    std::string strOut;
    EXPECT_TRUE(map.getStringParameter("voxmantle.direct", strOut));
    EXPECT_EQ(strOut, "through the map");

    // The copy is independent, so changing the original to int 2 leaves the copy's text.
    ParameterHashMap copy(map);
    map.setIntParameter("voxmantle.direct", 2);
    EXPECT_TRUE(copy.getStringParameter("voxmantle.direct", strOut));
    EXPECT_EQ(strOut, "through the map");

    // Assignment takes the original's current int entry, and the same name still makes one entry.
    copy = map;
    int iOut = 0;
    EXPECT_TRUE(copy.getIntParameter("voxmantle.direct", iOut));
    EXPECT_EQ(iOut, 2);
    EXPECT_EQ(copy.size(), 1u);
}

// Names match whole and case-sensitively: neither a prefix nor a different case finds the entry.
TEST(ParameterHashMapTest, NamesAreWholeAndCaseSensitive) {
    ParameterHashMap map;
    map.setIntParameter("voxmantle.a.b", 1);
    EXPECT_FALSE(map.parameterDefined("voxmantle.a"));
    EXPECT_FALSE(map.parameterDefined("voxmantle.A.b"));
    EXPECT_TRUE(map.parameterDefined("voxmantle.a.b"));
}

} // namespace
