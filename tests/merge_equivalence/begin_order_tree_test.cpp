// The tree that finds the first later begin, against a plain vector doing the same by walking.
#include <gtest/gtest.h>

#include <vector>

#include "mdb/begin_order_tree.h"
#include "merge_equivalence/random_records.h"

namespace velto {
namespace mdb {
namespace {

using oracle::Random;
typedef BeginOrderTree::Key Key;

// The sequence as a vector of nodes with their keys, searched by walking from the front.
struct Walked {
    std::vector<int> nodes;
    std::vector<Key> keys;  // by node

    // Returns the first node in sequence order whose key is strictly greater, so equal keys are
    // passed over. The keys need not rise along the sequence, which is why it walks from the
    // front.
    int FirstLater(Key key) const {
        for (int node : nodes) {
            if (keys[node] > key) return node;
        }
        return BeginOrderTree::kNone;
    }
    // Places the node directly ahead of the given one. If that is not in the sequence, as with
    // kNone, the position stays at the end and the node is appended.
    void Insert(int node, Key key, int before) {
        keys[node] = key;
        std::vector<int>::iterator at = nodes.end();
        for (std::vector<int>::iterator it = nodes.begin(); it != nodes.end(); ++it) {
            if (*it == before) at = it;
        }
        nodes.insert(at, node);
    }
    // Takes the node out and puts it back in front with its new key. The others keep their order,
    // and the loop ends after the erase because a node occurs only once.
    void MoveToFront(int node, Key key) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i] != node) continue;
            nodes.erase(nodes.begin() + static_cast<long>(i));
            break;
        }
        nodes.insert(nodes.begin(), node);
        keys[node] = key;
    }
};

TEST(BeginOrderTree, EmptyTreeFindsNothing) {
    BeginOrderTree tree(4);
    tree.Build(nullptr, 0);
    EXPECT_EQ(BeginOrderTree::kNone, tree.First());
    EXPECT_EQ(BeginOrderTree::kNone, tree.FirstLater(0));
    EXPECT_TRUE(tree.InOrder().empty());
    // Node 2 goes in first, without 0 and 1: nodes may be inserted in any order within the size
    // given at construction.
    tree.Insert(2, 7, BeginOrderTree::kNone);
    EXPECT_EQ(2, tree.First());
    EXPECT_EQ(2, tree.FirstLater(6));
    EXPECT_EQ(BeginOrderTree::kNone, tree.FirstLater(7));
}

TEST(BeginOrderTree, RandomOperationsMatchAWalk) {
    Random random(11);
    for (int round = 0; round < 200; ++round) {
        const int built = static_cast<int>(random.Below(60));
        const int added = static_cast<int>(random.Below(60));
        // Half the rounds draw from at most 8 different keys, which makes ties common. The others
        // use up to 1000.
        const Key range = 1 + random.Below(random.Chance(50) ? 8 : 1000);
        BeginOrderTree tree(built + added);
        Walked walked;
        walked.keys.resize(static_cast<size_t>(built + added));
        for (int node = 0; node < built; ++node) {
            walked.nodes.push_back(node);
            // The keys are random and not sorted, so Build has to keep the given order of nodes
            // and not arrange them by key.
            walked.keys[node] = random.Below(static_cast<uint32_t>(range));
        }
        tree.Build(walked.keys.data(), built);
        int next = built;
        for (int step = 0; step < 300; ++step) {
            const Key key = random.Below(static_cast<uint32_t>(range));
            const uint32_t choice = random.Below(4);
            // Once every spare node is used, this choice changes nothing and the step only
            // compares the searches, as choice 3 always does.
            if (choice == 0 && next < built + added) {
                const int before = walked.FirstLater(key);
                tree.Insert(next, key, before);
                walked.Insert(next, key, before);
                ++next;
            } else if (choice == 1 && !walked.nodes.empty()) {
                const int node =
                    walked.nodes[random.Below(static_cast<uint32_t>(walked.nodes.size()))];
                tree.MoveToFront(node, key);
                walked.MoveToFront(node, key);
            } else if (choice == 2 && !walked.nodes.empty()) {
                const int node =
                    walked.nodes[random.Below(static_cast<uint32_t>(walked.nodes.size()))];
                tree.SetKey(node, key);
                // A new key leaves the node where it is, which can put a later key ahead of an
                // earlier one.
                walked.keys[node] = key;
            }
            ASSERT_EQ(walked.FirstLater(key), tree.FirstLater(key)) << "round " << round;
            ASSERT_EQ(walked.nodes.empty() ? BeginOrderTree::kNone : walked.nodes.front(),
                      tree.First());
        }
        // The full order is compared once per round, which also catches misplaced nodes that none
        // of the searches happened to return.
        ASSERT_EQ(walked.nodes, tree.InOrder()) << "round " << round;
    }
}

}  // namespace
}  // namespace mdb
}  // namespace velto
