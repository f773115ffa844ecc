/*
 * Tests the non-template state machine base. A new machine reports the undefined initial state
 * name and has both guard flags clear. setInitialStateName keeps the last non-null name and logs a
 * failed assertion for null. Copy construction and assignment carry over only the initial state
 * name. The local Machine subclass hands out references to the guarded flags and the scratch
 * string, so the tests can set them as a busy machine would and read them back.
 */
#include <telvaro/StateMachineNoT.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace Telvaro;

namespace {

// Opens the guarded members to the test, as the templates see them.
class Machine : public StateMachineNoT {
public:
    using StateMachineNoT::operator=;
    // Returned by reference so a test can set the flag directly, as it would be during event
    // processing, and then inspect it.
    bool& processingEvent() { return m_bProcessingEvent; }
    bool& stateNameInUse() { return m_bStateNameInUse; }
    std::string& scratch() { return m_strStateName; }
};

TEST(StateMachineNoTTest, NewMachineHasNoInitialState) {
    Machine machine;
    EXPECT_EQ(StateMachineNoT::getUndefStateName(), "StateMachineNoTUndefStateName");
    EXPECT_EQ(machine.getInitialStateName(), StateMachineNoT::getUndefStateName());
    EXPECT_FALSE(machine.processingEvent());
    EXPECT_FALSE(machine.stateNameInUse());
    EXPECT_TRUE(machine.scratch().empty());
}

TEST(StateMachineNoTTest, SetInitialStateNameKeepsTheLastAndRefusesNull) {
    Machine machine;
    machine.setInitialStateName("Idle");
    machine.setInitialStateName("Ringing");
    EXPECT_EQ(machine.getInitialStateName(), "Ringing");

    Telvaro::Test::LogCapture capture;
    machine.setInitialStateName(nullptr);
    EXPECT_EQ(machine.getInitialStateName(), "Ringing");
    EXPECT_TRUE(capture.contains("voxmantle.infra.StateMachine", "Assertion failed (in_szName != 0)",
                                 ERROR_LOG_LEVEL))
        << capture.dump();

    // The undefined name's own text is accepted like any other name and reads back unchanged.
    machine.setInitialStateName(StateMachineNoT::getUndefStateName().c_str());
    EXPECT_EQ(machine.getInitialStateName(), "StateMachineNoTUndefStateName");
}

// A copy made while the source is inside its guards starts clean; only the
// initial state name travels.
TEST(StateMachineNoTTest, CopyTakesOnlyTheInitialStateName) {
    Machine busy;
    busy.setInitialStateName("Idle");
    // While these guards live, the test expects busy's processing flag to read true, as checked at
    // the end, so the copy below is taken from a machine that is mid-event.
    RecursivityGuard processing(busy.processingEvent());
    ScratchMemberGuard scratch(busy.stateNameInUse());
    busy.scratch() = "Dialing";

    Machine copy(busy);
    EXPECT_EQ(copy.getInitialStateName(), "Idle");
    EXPECT_FALSE(copy.processingEvent());
    EXPECT_FALSE(copy.stateNameInUse());
    EXPECT_TRUE(copy.scratch().empty());

    Machine target;
    target.processingEvent() = true;
    target.stateNameInUse() = true;
    target.scratch() = "own scratch";
    // Assignment from another machine replaces the initial name and clears the target's flags that
    // were set true above, but leaves the target's own scratch string in place.
    target = busy;
    EXPECT_EQ(target.getInitialStateName(), "Idle");
    EXPECT_FALSE(target.processingEvent());
    EXPECT_FALSE(target.stateNameInUse());
    EXPECT_EQ(target.scratch(), "own scratch");
    // The source is untouched.
    EXPECT_TRUE(busy.processingEvent());
    EXPECT_EQ(busy.scratch(), "Dialing");
}

TEST(StateMachineNoTTest, SelfAssignmentChangesNothing) {
    Machine machine;
    machine.setInitialStateName("Idle");
    machine.processingEvent() = true;
    machine.stateNameInUse() = true;
    machine.scratch() = "Busy";
    Machine& alias = machine;
    // Self-assignment must not clear the flags the way assignment from another machine does; every
    // field keeps its value.
    machine = alias;
    EXPECT_TRUE(machine.processingEvent());
    EXPECT_TRUE(machine.stateNameInUse());
    EXPECT_EQ(machine.scratch(), "Busy");
    EXPECT_EQ(machine.getInitialStateName(), "Idle");
}

TEST(StateMachineNoTTest, DeletedThroughTheBase) {
    // The object is created as the subclass and deleted through a base pointer; the test only
    // requires that this completes.
    StateMachineNoT* machine = new Machine;
    machine->setInitialStateName("Idle");
    delete machine;
}

TEST(StateMachineNoTTest, DefaultLogger) {
    EXPECT_EQ(StateMachineNoT::getDefaultLogger().getName(), "voxmantle.infra.StateMachine");
    // Comparing addresses shows every call returns the same logger object rather than a new one.
    EXPECT_EQ(&StateMachineNoT::getDefaultLogger(), &StateMachineNoT::getDefaultLogger());
}

} // namespace
