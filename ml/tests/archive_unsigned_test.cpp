// The input archive of configuration records and data-generator files: a
// negative number read into an unsigned field is refused (a stream would
// wrap "-5" round to 2^N - 5), and every other number reads as before.
#include "../MLArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/nvp.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using Telvaro::MachineLearning::Archive::PolymorphicXmlIArchiveNoWindup;

namespace {

// The XML prologue and root element every archive text needs; readOne puts one element after it
// and closes the root, so each read parses a whole one-item document.
const char cHEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";

// Reads one element <v> of type T; false with the exception's text when
// the archive refused it.
template <class T>
bool readOne(const std::string& in_strText, T& out_value, std::string& out_strError) {
    std::istringstream in(std::string(cHEAD) + "<v>" + in_strText + "</v>\n</boost_serialization>\n");
    try {
        PolymorphicXmlIArchiveNoWindup archive(in);
        // Reads through the polymorphic interface, whose loads are virtual, so the archive's own
        // handling of each unsigned type is what gets exercised.
        boost::archive::polymorphic_iarchive& ia = archive;
        ia >> boost::serialization::make_nvp("v", out_value);
        return true;
    } catch (const boost::archive::archive_exception& e) {
        out_strError = e.what();
        return false;
    }
}

// ullValue holds the expected number widened to unsigned long long, so one table serves all five
// unsigned types.
struct Case {
    const char* szText;
    bool bAccepted;
    unsigned long long ullValue;  // when accepted
};

// A minus sign is refused even after whitespace or on zero ("-0"); a plus sign and leading
// whitespace are accepted; "x" fails for being no number at all.
const Case cCASES[] = {
    {"-5", false, 0},  {" -1", false, 0}, {"-0", false, 0}, {"0", true, 0},
    {"7", true, 7},    {"+9", true, 9},   {" 12", true, 12}, {"x", false, 0},
};

template <class T>
void checkType(const char* in_szType) {
    for (const Case& c : cCASES) {
        // Starts at 3, which no accepted case expects, so a read that reports success but leaves
        // the value untouched fails the check.
        T value = 3;
        std::string strError;
        EXPECT_EQ(c.bAccepted, readOne(c.szText, value, strError)) << in_szType << " \"" << c.szText << "\"";
        if (c.bAccepted) {
            EXPECT_EQ(c.ullValue, static_cast<unsigned long long>(value)) << in_szType << " " << c.szText;
        } else if (std::string(c.szText).find('-') != std::string::npos) {
            EXPECT_NE(std::string::npos, strError.find("negative number for an unsigned value"))
                << in_szType << " " << c.szText << ": " << strError;
        }
    }
}

} // namespace

TEST(ArchiveUnsignedValues, NegativeNumbersAreRefusedForEveryUnsignedType) {
    checkType<unsigned char>("unsigned char");
    checkType<unsigned short>("unsigned short");
    checkType<unsigned int>("unsigned int");
    checkType<unsigned long>("unsigned long");
    checkType<unsigned long long>("unsigned long long");
}

TEST(ArchiveUnsignedValues, SignedFieldsStillTakeNegativeNumbers) {
    int i = 0;
    long l = 0;
    std::string strError;
    ASSERT_TRUE(readOne("-5", i, strError)) << strError;
    EXPECT_EQ(-5, i);
    ASSERT_TRUE(readOne("-7", l, strError)) << strError;
    EXPECT_EQ(-7L, l);
}

TEST(ArchiveUnsignedValues, AByteOutOfRangeIsRefused) {
    unsigned char uc = 0;
    std::string strError;
    // 256 is one past the largest unsigned char, so it must be refused rather than wrapped to 0;
    // 255 must still read.
    EXPECT_FALSE(readOne("256", uc, strError));
    ASSERT_TRUE(readOne("255", uc, strError)) << strError;
    EXPECT_EQ(255, uc);
}
