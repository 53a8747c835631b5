#include "foundation/handleobjects.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace veskar {
namespace {

// Counts how many of its kind are alive, so that frees can be checked.
class TCountedObject : public THandleObject {
public:
    explicit TCountedObject(int* alive) : FAlive(alive) { ++*FAlive; }
    ~TCountedObject() override { --*FAlive; }

private:
    int* FAlive;
};

TEST(HandleObjectsTest, CapacityLowestFreeHandleAndErrorText) {
    THandleObjects table(64, false);
    std::vector<std::unique_ptr<THandleObject>> objects;
    for (int32_t i = 1; i <= 64; ++i) {
        objects.push_back(std::make_unique<THandleObject>());
        table.AddObject(objects.back().get(), false);
        EXPECT_EQ(objects.back()->Handle(), i);
    }
    EXPECT_EQ(table.NumObjects(), 65);

    THandleObject extra;
    try {
        table.AddObject(&extra, false);
        FAIL() << "a full table accepted an object";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Handle objects container capacity (64) exceeded");
    }
    EXPECT_EQ(extra.Handle(), 0);

    EXPECT_TRUE(table.RemoveObject(objects[4].get(), false));
    EXPECT_EQ(objects[4]->Handle(), 0);
    EXPECT_FALSE(table.ObjectExists(5));
    EXPECT_EQ(table.FindObject(5), nullptr);
    table.AddObject(&extra, false);
    EXPECT_EQ(extra.Handle(), 5);
    EXPECT_EQ(table.FindObject(5), &extra);

    // Several holes: always the lowest first.
    table.RemoveObject(objects[40].get(), false);
    table.RemoveObject(objects[9].get(), false);
    table.AddObject(objects[4].get(), false);
    EXPECT_EQ(objects[4]->Handle(), 10);
    table.AddObject(objects[9].get(), false);
    EXPECT_EQ(objects[9]->Handle(), 41);

    table.ClearObjects();  // the objects belong to the test
}

TEST(HandleObjectsTest, LookupsOutsideTheTable) {
    THandleObjects table(16, false);
    THandleObject object;
    table.AddObject(&object, false);
    struct Case {
        int32_t Handle;
        bool Exists;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{16, false}, Case{17, false},
                          Case{-1, false}}) {
        EXPECT_EQ(table.ObjectExists(c.Handle), c.Exists) << c.Handle;
        EXPECT_EQ(table.FindObject(c.Handle), c.Exists ? &object : nullptr) << c.Handle;
    }
    table.ClearObjects();
}

TEST(HandleObjectsTest, RemoveReportsWhetherTheHandleWasInUse) {
    THandleObjects table(8, false);
    THandleObject object;
    EXPECT_FALSE(table.RemoveObject(&object, false));  // handle 0
    table.AddObject(&object, false);
    const int32_t handle = object.Handle();
    table.ClearObject(&object);  // bit gone, handle kept
    EXPECT_EQ(object.Handle(), handle);
    EXPECT_FALSE(table.RemoveObject(&object, false));
    EXPECT_EQ(object.Handle(), 0);

    object.SetHandle(7);  // a handle given elsewhere, put in place
    table.SetObject(&object);
    EXPECT_EQ(table.FindObject(7), &object);
    EXPECT_EQ(table.NumObjects(), 8);
    EXPECT_TRUE(table.RemoveObject(&object, false));

    object.SetHandle(9);  // beyond the maximum: ignored
    table.SetObject(&object);
    EXPECT_FALSE(table.ObjectExists(9));
    EXPECT_FALSE(table.RemoveObject(&object, false));
}

TEST(HandleObjectsTest, NextObjectWalksInHandleOrder) {
    THandleObjects table(100, false);
    std::vector<std::unique_ptr<THandleObject>> objects;
    for (int i = 0; i < 70; ++i) {
        objects.push_back(std::make_unique<THandleObject>());
        table.AddObject(objects.back().get(), false);
    }
    for (int i = 0; i < 70; ++i)
        if (i % 3 != 0)
            table.RemoveObject(objects[static_cast<size_t>(i)].get(), false);
    int32_t handle = 0;
    THandleObject* object = nullptr;
    std::vector<int32_t> seen;
    while (table.NextObject(handle, object)) {
        EXPECT_EQ(object, objects[static_cast<size_t>(handle - 1)].get());
        seen.push_back(handle);
    }
    EXPECT_EQ(object, nullptr);
    std::vector<int32_t> expected;
    for (int32_t h = 1; h <= 70; h += 3)
        expected.push_back(h);
    EXPECT_EQ(seen, expected);
    table.ClearObjects();
}

TEST(HandleObjectsTest, FreeObjectsAndDestructionFreeWhatIsLeft) {
    int alive = 0;
    {
        THandleObjects table(32, false);
        for (int i = 0; i < 20; ++i)
            table.AddObject(new TCountedObject(&alive), false);
        EXPECT_EQ(alive, 20);
        table.FreeObjects();
        EXPECT_EQ(alive, 0);
        EXPECT_FALSE(table.ObjectExists(1));
        for (int i = 0; i < 5; ++i)
            table.AddObject(new TCountedObject(&alive), false);
    }
    EXPECT_EQ(alive, 0);
}

// An object that takes itself out of its table when it is freed, as the
// engine's objects do: FreeObjects must cope and leave the handle locks alone.
class TSelfRemovingObject : public THandleObject {
public:
    TSelfRemovingObject(THandleObjects& table, int* alive) : FTable(table), FAlive(alive) { ++*FAlive; }
    ~TSelfRemovingObject() override {
        FTable.RemoveObject(this, true);
        --*FAlive;
    }

private:
    THandleObjects& FTable;
    int* FAlive;
};

TEST(HandleObjectsTest, ObjectsRemovingThemselvesWhileFreed) {
    int alive = 0;
    THandleObjects table(16, true);
    std::vector<THandleObject*> objects;
    for (int i = 0; i < 6; ++i) {
        objects.push_back(new TSelfRemovingObject(table, &alive));
        table.AddObject(objects.back(), true);
    }
    table.FreeObjects();
    EXPECT_EQ(alive, 0);
    // The locks were not released while freeing: handle 1 is still held, so a
    // new object that gets handle 1 cannot take its lock, and is not kept.
    THandleObject fresh;
    try {
        table.AddObject(&fresh, true);
        FAIL() << "locked a handle whose lock is held";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot lock new handle object (1)");
    }
    EXPECT_EQ(fresh.Handle(), 0);
    EXPECT_FALSE(table.ObjectExists(1));
}

TEST(HandleObjectsTest, PerHandleLocks) {
    THandleObjects table(64, true);
    THandleObject a, b;
    table.AddObject(&a, true);
    table.AddObject(&b, false);
    EXPECT_FALSE(table.LockObject(&a, 1, 0));  // taken by AddObject
    EXPECT_TRUE(table.LockObject(&b, 1, 0));
    EXPECT_FALSE(table.LockObject(&b, 2, 0));
    EXPECT_TRUE(table.UnlockObject(&b));
    EXPECT_FALSE(table.UnlockObject(&b));

    THandleObject outside;  // no handle / handle beyond the slots in use
    EXPECT_FALSE(table.LockObject(&outside, 1, 0));
    EXPECT_FALSE(table.UnlockObject(&outside));
    outside.SetHandle(40);
    EXPECT_FALSE(table.UnlockObject(&outside));

    // Removing with ReleaseLock frees the handle's lock for the next owner.
    EXPECT_TRUE(table.RemoveObject(&a, true));
    THandleObject c;
    table.AddObject(&c, true);
    EXPECT_EQ(c.Handle(), 1);
    EXPECT_TRUE(table.UnlockObject(&c));
    table.ClearObjects();

    THandleObjects plain(8, false);
    THandleObject d;
    plain.AddObject(&d, true);  // not lockable: no lock taken, no error
    EXPECT_FALSE(plain.LockObject(&d, 1, 0));
    EXPECT_FALSE(plain.UnlockObject(&d));
    plain.ClearObjects();
}

// Connection threads lock and unlock their objects while another thread keeps
// adding objects (guarded only against other adds, as the server does). The
// locks must stay in place while the table grows.
TEST(HandleObjectsTest, LocksStayValidWhileTheTableGrows) {
    constexpr int32_t Maximum = 4096;
    THandleObjects table(Maximum, true);
    std::vector<std::unique_ptr<THandleObject>> early;
    for (int i = 0; i < 4; ++i) {
        early.push_back(std::make_unique<THandleObject>());
        table.AddObject(early.back().get(), false);
    }
    std::atomic<bool> adding{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> users;
    for (auto& object : early)
        users.emplace_back([&, obj = object.get()] {
            do {
                if (!table.LockObject(obj, 4294967295u, 0) || !table.UnlockObject(obj))
                    ++failures;
            } while (adding.load());
        });
    std::vector<std::unique_ptr<THandleObject>> late;
    for (int32_t i = 4; i < Maximum; ++i) {
        late.push_back(std::make_unique<THandleObject>());
        table.AddObject(late.back().get(), true);
    }
    adding = false;
    for (auto& t : users)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.NumObjects(), Maximum + 1);
    for (auto& object : late)
        EXPECT_TRUE(table.UnlockObject(object.get()));
    table.ClearObjects();
}

}  // namespace
}  // namespace veskar
