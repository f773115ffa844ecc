// ConnectionFailureType: a copy holds its own clone of the detail; a detail
// that clones into something else is reported and dropped from the copy.
#include <telvaro/ConnectionFailureType.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Telvaro;

namespace {

// A detail carrying a number. clone() copies the whole object, so a copy's detail is a separate
// object with the same cause.
class CauseDetail : public ConnectionFailureImpl {
public:
    explicit CauseDetail(int in_iCause) : m_iCause(in_iCause) {}
    Cloneable* clone() const override { return new CauseDetail(*this); }
    std::ostream& write(std::ostream& out) const override { return out << "cause " << m_iCause; }
    int m_iCause;
};

// Forgets to override clone(): its clone is a plain Cloneable.
class Other : public virtual Cloneable {
public:
    Cloneable* clone() const override { return new Other; }
};
// Its clone is an Other, which is not a ConnectionFailureImpl, so a copy cannot take it as a
// detail.
class BadDetail : public ConnectionFailureImpl {
public:
    Cloneable* clone() const override { return new Other; }
    std::ostream& write(std::ostream& out) const override { return out << "bad"; }
};

TEST(ConnectionFailureType, CopyClonesTheDetail) {
    ConnectionFailureType failure(BUSY_CONN_FAILURE, new CauseDetail(17));
    ConnectionFailureType copy(failure);
    ASSERT_NE(nullptr, copy.getFailureImpl());
    // The copy's detail is a separate object, not a shared pointer.
    EXPECT_NE(failure.getFailureImpl(), copy.getFailureImpl());
    EXPECT_EQ(17, dynamic_cast<const CauseDetail*>(copy.getFailureImpl())->m_iCause);
    EXPECT_EQ(BUSY_CONN_FAILURE, copy.getFailure());

    ConnectionFailureType assigned;
    assigned = failure;
    // Clearing the original's detail leaves the assigned copy's detail in place.
    failure.setFailureImpl(nullptr);
    ASSERT_NE(nullptr, assigned.getFailureImpl());
    std::ostringstream out;
    out << assigned;
    // Streaming a failure writes only its code, "1" for busy, and not the detail.
    EXPECT_EQ("1", out.str());
}

TEST(ConnectionFailureType, DetailOfTheWrongCloneIsDropped) {
    Telvaro::Test::LogCapture capture;
    ConnectionFailureType failure(GLARE_CONN_FAILURE, new BadDetail);
    ConnectionFailureType copy(failure);
    // The copy keeps the failure code, has no detail, and logs the null-pointer check on the
    // cloned pointer.
    EXPECT_EQ(nullptr, copy.getFailureImpl());
    EXPECT_EQ(GLARE_CONN_FAILURE, copy.getFailure());
    EXPECT_TRUE(capture.contains("", "Assertion failed (aCP.isNull() || m_ptr)")) << capture.dump();
}

} // namespace
