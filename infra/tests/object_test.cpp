/*
 * Google Test checks for the object hierarchy: error text and exception messages printed through
 * the stream interface, clones that outlive their source, deletion through each base class, event
 * type names, and a class built from two interfaces that share one Object. The printed helper
 * turns any streamable value into a string, so each test compares plain text.
 */
#include <telvaro/Object.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace Telvaro;

namespace {

// Goes through operator<< rather than calling write directly, so the stream operator and the write
// override are exercised together.
std::string printed(const OutputStreamable& in_object) {
    std::ostringstream out;
    out << in_object;
    return out.str();
}

TEST(ErrorStringImplTest, PrintsExactlyItsText) {
    // The empty, padded and multi-line texts must come out unchanged; nothing is trimmed or
    // escaped.
    for (const char* text : {"", "disk full", "  padded  ", "line\nbreak"}) {
        ErrorStringImpl error(text);
        EXPECT_EQ(printed(error), text);
    }
}

TEST(ErrorStringImplTest, CloneOutlivesOriginal) {
    auto* original = new ErrorStringImpl("out of channels");
    std::unique_ptr<Cloneable> copy(original->clone());
    // The original is deleted before the clone is read, so the clone must hold its own text.
    delete original;
    auto* error = dynamic_cast<ErrorStringImpl*>(copy.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(printed(*error), "out of channels");
}

// Each delete goes through a different base pointer, which is only well defined if every one of
// these bases has a virtual destructor.
TEST(ErrorStringImplTest, DeletedThroughEveryBase) {
    Error* asError = new ErrorStringImpl("a");
    delete asError;
    Cloneable* asCloneable = new ErrorStringImpl("b");
    delete asCloneable;
    Object* asObject = new ErrorStringImpl("c");
    delete asObject;
}

TEST(ExceptionWithMsgTest, WhatAndWriteAgree) {
    for (const char* text : {"", "bad record at offset 12"}) {
        try {
            throw ExceptionWithMsg(text);
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), text);
            // A cross-cast from the std::exception reference; the thrown type must also be
            // streamable.
            const auto* streamable = dynamic_cast<const OutputStreamable*>(&e);
            ASSERT_NE(streamable, nullptr);
            EXPECT_EQ(printed(*streamable), text);
        }
    }
}

TEST(BasicEventTest, TypeNames) {
    const struct {
        int type;
        const char* name;
    } cases[] = {{0, "eUNDEF"},         {1, "eSTART"},         {2, "eSTOP"},         {3, "eKILL"},
                 {4, "ePROXY_DTOR"},    {5, "BasicEvent=???"}, {-1, "BasicEvent=???"}};
    // Both 5 and -1 lie outside the known types and must give the same fallback name.
    for (const auto& c : cases) EXPECT_STREQ(BasicEvent::getTypeString(c.type), c.name) << c.type;
}

// Two interfaces share one Object; deleting through any base runs the
// destructor exactly once.
struct Both : OutputStreamable, Resettable {
    explicit Both(int& in_iDestroyed) : m_iDestroyed(in_iDestroyed) {}
    ~Both() override { ++m_iDestroyed; }
    std::ostream& write(std::ostream& out) const override { return out << "both"; }
    bool reset() override { return true; }
    int& m_iDestroyed;
};

TEST(ObjectTest, DiamondHoldsOneObject) {
    int destroyed = 0;
    Both* both = new Both(destroyed);
    // Both paths reach the same Object address only if both interfaces inherit Object virtually.
    Object* viaStreamable = &static_cast<Object&>(static_cast<OutputStreamable&>(*both));
    Object* viaResettable = &static_cast<Object&>(static_cast<Resettable&>(*both));
    EXPECT_EQ(viaStreamable, viaResettable);
    delete static_cast<Resettable*>(both);
    EXPECT_EQ(destroyed, 1);

    // Deleting through Object must run the derived destructor as well, taking the count from 1 to
    // 2.
    Object* asObject = new Both(destroyed);
    delete asObject;
    EXPECT_EQ(destroyed, 2);
}

} // namespace
