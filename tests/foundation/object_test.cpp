// Reference-counted objects and their smart pointer.
#include <gtest/gtest.h>

#include "Object.h"
#include "owned_exception.h"

namespace {

using TObj::CPtr;

// Counts the live objects of its class.
class CountedObject : public virtual TObj::IObject {
public:
    CountedObject() { ++live; }
    ~CountedObject() override { --live; }
    static inline int live = 0;
};

// Trace: first holds 1, the copy into second makes 2, the move into moved keeps 2 and empties
// second, Reset on first leaves 1 with the object alive, and leaving the block drops the last
// reference so live returns to 0.
TEST(ObjectTest, TheLastPointerToGoDestroysTheObject) {
    {
        CPtr<CountedObject> first = new CountedObject;
        EXPECT_EQ(first->GetReferenceCount(), 1);
        CPtr<CountedObject> second = first;
        CPtr<CountedObject> moved = std::move(second);
        EXPECT_TRUE(second.IsEmpty());
        EXPECT_EQ(first->GetReferenceCount(), 2);
        first.Reset();
        EXPECT_EQ(CountedObject::live, 1);
        EXPECT_EQ(moved->GetReferenceCount(), 1);
    }
    EXPECT_EQ(CountedObject::live, 0);
}

TEST(ObjectTest, AssigningTakesTheNewObjectBeforeDroppingTheOld) {
    CPtr<CountedObject> pointer = new CountedObject;
    CountedObject* object = pointer.Get();
    // The pointer holds the only reference: dropping first would destroy the object.
    pointer = object;
    EXPECT_EQ(CountedObject::live, 1);
    EXPECT_EQ(pointer->GetReferenceCount(), 1);
    const CPtr<CountedObject>& alias = pointer;
    // Assigning from a reference to the same pointer must leave the count at 1, not release and
    // destroy the object.
    pointer = alias;
    EXPECT_EQ(pointer->GetReferenceCount(), 1);
    pointer = new CountedObject;
    EXPECT_EQ(CountedObject::live, 1);
    pointer = nullptr;
    EXPECT_EQ(CountedObject::live, 0);
}

// Both an empty dereference and a call to Reserved throw CInternalError, which records the source
// file and position of the failing check; the test pins both.
TEST(ObjectTest, MisuseIsAnInternalErrorOfTheObjectSource) {
    CPtr<CountedObject> empty;
    std::unique_ptr<TObj::CInternalError> emptyUse =
        CatchInternalError([&] { static_cast<void>(empty.operator->()); });
    ASSERT_NE(emptyUse, nullptr);
    EXPECT_EQ(std::u16string(emptyUse->file), u"Object");
    EXPECT_EQ(emptyUse->line, 255);

    CPtr<CountedObject> object = new CountedObject;
    std::unique_ptr<TObj::CInternalError> reserved =
        CatchInternalError([&] { object->Reserved(); });
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reserved->line, 22);
}

} // namespace
