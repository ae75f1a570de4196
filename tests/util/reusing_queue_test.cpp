#include "util/reusing_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> drain(util::ReusingQueue<int>& q) {
    std::vector<int> out;
    for (; !q.empty(); q.pop_front()) out.push_back(q.front());
    return out;
}

TEST(ReusingQueue, KeepsOrderWhenItReclaimsTheFront) {
    // Three slots: every round fills them, so the consumed front is reclaimed before each push
    // that would otherwise grow the storage.
    util::ReusingQueue<int> q;
    q.reserve(3);
    int next = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 3; ++i) q.push_back(next++);
        EXPECT_EQ(q[0], q.front());
        q.pop_front();
        q.pop_front();
    }
    // 15 pushed, 10 popped.
    EXPECT_EQ(q.size(), 5u);
    EXPECT_EQ(q[4], 14);
    EXPECT_EQ(drain(q), (std::vector<int>{10, 11, 12, 13, 14}));
    q.pop_front();  // popping an empty queue is harmless
    EXPECT_TRUE(q.empty());
    q.push_back(99);
    EXPECT_EQ(drain(q), std::vector<int>{99});
}

}  // namespace
