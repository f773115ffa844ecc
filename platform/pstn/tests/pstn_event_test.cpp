/*
 * Checks that cloning a PSTN event through Cloneable keeps its concrete type: a plain event keeps
 * its number and writes as "PSTNEvent(50)", while a timeout keeps type 0, its time value and the
 * same data pointer, and writes as "TIMEOUT".
 */
#include <pstn/PSTNEvent.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace Telvaro;

namespace {

// An empty TimeoutData whose only use is its address, which the clone must carry unchanged.
struct Marker : public TimeoutData {};

TEST(PSTNEventTest, TypesSurviveCloningAndTimeoutsKeepTimeAndData) {
    PSTNEventImpl plain(50);
    std::unique_ptr<Cloneable> pPlain(plain.clone());
    auto* pPlainEvent = dynamic_cast<PSTNEvent*>(pPlain.get());
    ASSERT_NE(nullptr, pPlainEvent);
    EXPECT_EQ(50, pPlainEvent->getType());
    std::ostringstream os;
    pPlainEvent->write(os);
    EXPECT_EQ("PSTNEvent(50)", os.str());

    Marker marker;
    PSTNTimeoutEvent timeout(ACE_Time_Value(3, 5), &marker);
    std::unique_ptr<Cloneable> pClone(timeout.clone());
    auto* pTimeout = dynamic_cast<PSTNTimeoutEvent*>(pClone.get());
    ASSERT_NE(nullptr, pTimeout);
    EXPECT_EQ(0, pTimeout->getType());
    EXPECT_EQ(ACE_Time_Value(3, 5), pTimeout->getTimeValue());
    EXPECT_EQ(&marker, pTimeout->getData());
    // A timeout is recognised through the framework's event part.
    const PSTNEvent& asEvent = *pTimeout;
    EXPECT_NE(nullptr, dynamic_cast<const TimeoutEvent*>(&asEvent));
    std::ostringstream os2;
    asEvent.write(os2);
    EXPECT_EQ("TIMEOUT", os2.str());
}

} // namespace
