// The counted pointer: one reference per holder, and an old value released only once the new one is in
// place (a destructor that runs script code may read the holder being assigned).
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "objects/IObject.h"

namespace brm::test {
namespace {

// A counted object that records its releases, and what a watched holder held when the count hit zero.
struct Counted {
    int refs = 1;
    int id;
    std::vector<int>* destroyed;
    Ref<Counted>* watched = nullptr;
    Counted* seenInHolder = nullptr;
    explicit Counted(int i, std::vector<int>* log) : id(i), destroyed(log) {}
    void AddRef() { ++refs; }
    void Release() {
        if (--refs) return;
        if (watched) seenInHolder = watched->get();
        destroyed->push_back(id);
    }
};

TEST(Ref, CountsOneReferencePerHolder) {
    std::vector<int> destroyed;
    Counted a(1, &destroyed);
    {
        Ref<Counted> owner(&a);  // adopts the first reference
        Ref<Counted> copy = owner;
        EXPECT_EQ(a.refs, 2);
        Ref<Counted> moved(std::move(copy));
        EXPECT_EQ(a.refs, 2);
        EXPECT_FALSE(copy);
        Ref<Counted> borrowed = Ref<Counted>::Borrow(&a);
        EXPECT_EQ(a.refs, 3);
        Counted* detached = borrowed.Detach();
        EXPECT_EQ(detached, &a);
        EXPECT_EQ(a.refs, 3);
        detached->Release();
    }
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(destroyed, std::vector<int>{1});
}

TEST(Ref, AssignmentReleasesTheOldValueOnlyOnceTheNewOneIsInPlace) {
    std::vector<int> destroyed;
    Counted* oldValue = new Counted(1, &destroyed);
    Counted newValue(2, &destroyed);
    Ref<Counted> holder(oldValue);
    oldValue->watched = &holder;
    holder = Ref<Counted>::Borrow(&newValue);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(oldValue->seenInHolder, &newValue);
    EXPECT_EQ(newValue.refs, 2);
    holder = Ref<Counted>();
    EXPECT_EQ(newValue.refs, 1);
    delete oldValue;
}

TEST(Ref, ReceiveGivesUpWhatWasHeldAndTakesTheOutParameter) {
    std::vector<int> destroyed;
    Counted a(1, &destroyed), b(2, &destroyed);
    Ref<Counted> holder(&a);
    Counted** out = holder.Receive();
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(*out, nullptr);
    *out = &b;  // as QueryInterface writes a new reference
    EXPECT_EQ(holder.get(), &b);
    holder = Ref<Counted>();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace brm::test
