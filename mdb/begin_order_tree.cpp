/*
 * Keeps the nodes as index-linked subtrees in which an in-order walk gives the array order and a
 * parent's priority is at least that of its children. Insert and MoveToFront cut the tree by
 * position with Split and rejoin it with Merge, and both helpers call Pull on the way back up to
 * restore sizes, latest keys and the children's parent links. Pull leaves its own node's parent
 * link alone, so these edits finish by setting the root's parent to kNone, where Rank and SetKey
 * stop climbing.
 */
#include "mdb/begin_order_tree.h"

#include <algorithm>

namespace velto {
namespace mdb {

// The in-class initializer is only a declaration; this definition is needed if the constant is
// ever bound to a reference.
const int BeginOrderTree::kNone;

BeginOrderTree::BeginOrderTree(int capacity)
    : nodes_(static_cast<size_t>(capacity)), root_(kNone), seed_(0x2545F491u) {}

uint32_t BeginOrderTree::NextPriority() {
    // These xorshift steps turn only zero into zero, so the nonzero starting seed can never get
    // stuck there.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
}

// Makes the node a tree of its own, with no links. Each call draws the next priority, so the order
// of calls decides the tree's shape.
void BeginOrderTree::Place(int node, Key key) {
    Node& placed = nodes_[node];
    placed.key = key;
    placed.latest = key;
    placed.left = kNone;
    placed.right = kNone;
    placed.parent = kNone;
    placed.size = 1;
    placed.priority = NextPriority();
}

// Reads only the direct children, whose sizes and latest keys must already be right, so callers
// work from the bottom up.
void BeginOrderTree::Pull(int node) {
    Node& n = nodes_[node];
    n.size = 1;
    n.latest = n.key;
    if (n.left != kNone) {
        const Node& left = nodes_[n.left];
        n.size += left.size;
        n.latest = std::max(n.latest, left.latest);
        nodes_[n.left].parent = node;
    }
    if (n.right != kNone) {
        const Node& right = nodes_[n.right];
        n.size += right.size;
        n.latest = std::max(n.latest, right.latest);
        nodes_[n.right].parent = node;
    }
}

void BeginOrderTree::Build(const Key* keys, int count) {
    // The tree of the priorities over the array order, built left to right: the right spine
    // stays on a stack.
    std::vector<int> spine;
    for (int node = 0; node < count; ++node) {
        Place(node, keys[node]);
        int last = kNone;
        // Pops every spine node of lower priority. The last one popped heads that chain and
        // becomes the left child, as its nodes come earlier in the array. With priorities 5, 3, 8,
        // node 2 pops nodes 1 and 0, takes node 0 as its left child and becomes the root.
        while (!spine.empty() && nodes_[spine.back()].priority < nodes_[node].priority) {
            last = spine.back();
            spine.pop_back();
        }
        nodes_[node].left = last;
        // Replaces a link that may still point at a popped node, which now hangs to the left of
        // this one.
        if (!spine.empty()) nodes_[spine.back()].right = node;
        spine.push_back(node);
    }
    root_ = spine.empty() ? kNone : spine.front();
    if (root_ == kNone) return;

    // Children before their parents: the reverse of a preorder.
    std::vector<int> preorder;
    preorder.reserve(static_cast<size_t>(count));
    spine.assign(1, root_);
    while (!spine.empty()) {
        const int node = spine.back();
        spine.pop_back();
        preorder.push_back(node);
        if (nodes_[node].left != kNone) spine.push_back(nodes_[node].left);
        if (nodes_[node].right != kNone) spine.push_back(nodes_[node].right);
    }
    for (size_t i = preorder.size(); i-- > 0;) Pull(preorder[i]);
    nodes_[root_].parent = kNone;
}

int BeginOrderTree::FirstLater(Key key) const {
    int node = root_;
    while (node != kNone) {
        const Node& n = nodes_[node];
        // The left subtree comes first in array order, so it wins whenever its latest key
        // qualifies, and the search never has to back up. For keys 4, 9, 6 and a time of 5, a root
        // holding 6 is passed over for the 9 on its left.
        if (n.left != kNone && nodes_[n.left].latest > key) {
            node = n.left;
        } else if (n.key > key) {
            return node;
        } else if (n.right != kNone && nodes_[n.right].latest > key) {
            node = n.right;
        } else {
            return kNone;
        }
    }
    return kNone;
}

int BeginOrderTree::First() const {
    int node = root_;
    while (node != kNone && nodes_[node].left != kNone) node = nodes_[node].left;
    return node;
}

int BeginOrderTree::Rank(int node) const {
    int rank = Size(nodes_[node].left);
    // Climbing out of a right child passes the parent and its whole left subtree, which all come
    // earlier. With 1 node to the left and a parent that has 2 on its left, the rank is 1 + 2 + 1
    // = 4.
    for (int child = node; nodes_[child].parent != kNone; child = nodes_[child].parent) {
        const int parent = nodes_[child].parent;
        if (nodes_[parent].right == child) rank += Size(nodes_[parent].left) + 1;
    }
    return rank;
}

void BeginOrderTree::Split(int node, int count, int* first, int* rest) {
    if (node == kNone) {
        *first = kNone;
        *rest = kNone;
        return;
    }
    const int leftSize = Size(nodes_[node].left);
    // The node goes to the side its position demands and only one child is cut further. For a
    // count of 3 and a left size of 1, the node and its left subtree stay in the first part, which
    // takes 3 - 1 - 1 = 1 more from the right.
    if (count <= leftSize) {
        int left = kNone;
        Split(nodes_[node].left, count, first, &left);
        nodes_[node].left = left;
        Pull(node);
        *rest = node;
    } else {
        int right = kNone;
        Split(nodes_[node].right, count - leftSize - 1, &right, rest);
        nodes_[node].right = right;
        Pull(node);
        *first = node;
    }
}

int BeginOrderTree::Merge(int first, int rest) {
    if (first == kNone) return rest;
    if (rest == kNone) return first;
    // All of `first` precedes all of `rest`, so the root of higher priority can take the other
    // tree on its inner side without disturbing the order.
    if (nodes_[first].priority > nodes_[rest].priority) {
        nodes_[first].right = Merge(nodes_[first].right, rest);
        Pull(first);
        return first;
    }
    nodes_[rest].left = Merge(first, nodes_[rest].left);
    Pull(rest);
    return rest;
}

void BeginOrderTree::Insert(int node, Key key, int before) {
    Place(node, key);
    // The rank has to be read before the split, while the parent links still lead up to the root.
    const int rank = before == kNone ? Size(root_) : Rank(before);
    int first = kNone;
    int rest = kNone;
    Split(root_, rank, &first, &rest);
    root_ = Merge(Merge(first, node), rest);
    nodes_[root_].parent = kNone;
}

void BeginOrderTree::MoveToFront(int node, Key key) {
    const int rank = Rank(node);
    int first = kNone;
    int rest = kNone;
    Split(root_, rank, &first, &rest);
    int moved = kNone;
    int after = kNone;
    // The node now leads `rest`, so a split by 1 isolates it. From rank 3, the 3 nodes before it
    // wait in `first` and are merged back behind it.
    Split(rest, 1, &moved, &after);
    // The key changes while the node stands alone; the merges then carry the new latest key
    // upwards.
    nodes_[moved].key = key;
    Pull(moved);
    root_ = Merge(moved, Merge(first, after));
    nodes_[root_].parent = kNone;
}

void BeginOrderTree::SetKey(int node, Key key) {
    nodes_[node].key = key;
    for (int n = node; n != kNone; n = nodes_[n].parent) {
        const Node& at = nodes_[n];
        Key latest = at.key;
        if (at.left != kNone) latest = std::max(latest, nodes_[at.left].latest);
        if (at.right != kNone) latest = std::max(latest, nodes_[at.right].latest);
        // Ancestors depend on this subtree only through its latest key, so once that is unchanged
        // nothing above can change.
        if (latest == at.latest) break;
        nodes_[n].latest = latest;
    }
}

std::vector<int> BeginOrderTree::InOrder() const {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(Size(root_)));
    std::vector<int> path;
    int node = root_;
    // The path holds the nodes whose left subtree is still being walked, which avoids recursion.
    while (node != kNone || !path.empty()) {
        while (node != kNone) {
            path.push_back(node);
            node = nodes_[node].left;
        }
        node = path.back();
        path.pop_back();
        order.push_back(node);
        node = nodes_[node].right;
    }
    return order;
}

}  // namespace mdb
}  // namespace velto
