// BeginOrderTree: the elements of a recording array in array order, able to find the first
// element that begins later than a given time whatever the order of the begins, and to insert
// an element or move one to the front, each in logarithmic time.
//
// It is an implicit treap: a binary tree in array order, balanced by pseudo-random priorities
// (from a fixed seed, so runs repeat), whose every subtree knows its latest begin. The caller
// numbers the elements ("nodes") 0 to capacity - 1; a node is placed once, by Build or Insert.
//
// Threading: none; a merge builds one for itself and drops it.
#ifndef VELTO_MDB_BEGIN_ORDER_TREE_H
#define VELTO_MDB_BEGIN_ORDER_TREE_H

#include <stdint.h>

#include <vector>

namespace velto {
namespace mdb {

class BeginOrderTree {
public:
    // A begin time as one number ordered like the times: seconds, then milliseconds.
    typedef uint64_t Key;
    static const int kNone = -1;

    // Room for nodes 0 to capacity - 1. Throws std::bad_alloc.
    explicit BeginOrderTree(int capacity);

    // Places nodes 0 to count - 1 in that order with the given keys; the tree must be empty.
    // Throws std::bad_alloc.
    void Build(const Key* keys, int count);
    // The first node in array order whose key is greater than `key`, or kNone.
    int FirstLater(Key key) const;
    // The first node, or kNone.
    int First() const;
    // Places a new node before the placed node `before`, or at the end when it is kNone.
    void Insert(int node, Key key, int before);
    // Moves a placed node to the front, giving it `key`.
    void MoveToFront(int node, Key key);
    // Gives a placed node a new key; it keeps its place.
    void SetKey(int node, Key key);
    // The placed nodes in array order. Throws std::bad_alloc.
    std::vector<int> InOrder() const;

private:
    struct Node {
        Key key;
        Key latest;  // the greatest key of the subtree
        int left;
        int right;
        int parent;
        int size;  // nodes in the subtree
        uint32_t priority;
    };

    int Size(int node) const { return node == kNone ? 0 : nodes_[node].size; }
    // Recomputes a node's size and latest key from its children and adopts them.
    void Pull(int node);
    // The number of nodes before `node` in array order.
    int Rank(int node) const;
    // Splits the subtree at `node` into its first `count` nodes and the rest.
    void Split(int node, int count, int* first, int* rest);
    int Merge(int first, int rest);
    void Place(int node, Key key);
    uint32_t NextPriority();

    std::vector<Node> nodes_;
    int root_;
    uint32_t seed_;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_BEGIN_ORDER_TREE_H
