// NodePool and PoolAllocator: the list nodes of one device track, carved from chunks.
//
// A large track holds a list node per recording; taken one by one from the heap they cost an
// allocation each and lie wherever the heap puts them. The pool hands out nodes of one size (the
// size of the first request, so the node type of a list need not be named) from chunks that
// double up to a bound, reuses freed nodes, and gives the chunks back only when it is
// destroyed, so that a track's nodes lie together and cost no allocation after the first load.
// Requests of another size or count go to the heap.
//
// Threading: none of its own; a pool belongs to one track and is used under that track's rules.
#ifndef VELTO_MDB_DEVICE_NODE_POOL_H
#define VELTO_MDB_DEVICE_NODE_POOL_H

#include <stddef.h>

#include <new>
#include <vector>

namespace velto {
namespace mdb {

class NodePool {
public:
    // Nodes are carved at multiples of their size from chunks aligned for any object: a node
    // whose size is a multiple of a pointer's is aligned for anything up to a pointer.
    static const size_t kNodeAlignment = alignof(void*);

    NodePool()
        : nodeSize(0),
          freeNodes(NULL),
          next(NULL),
          left(0),
          freeCount(0),
          lastNodes(0),
          reserved(0),
          capacity(0) {}
    ~NodePool() {
        for (void* chunk : chunks) ::operator delete(chunk);
    }

    // The nodes of every chunk, handed out or not.
    size_t Capacity() const { return capacity; }
    // The pool serves nodes of the size of its first request (a list asks for one size only):
    // 0 until then.
    size_t NodeSize() const { return nodeSize; }
    // True when a node of `size` bytes comes from the pool; the first such question fixes the
    // size.
    bool Serves(size_t size) {
        if (nodeSize == 0 && size >= sizeof(FreeNode) && size % kNodeAlignment == 0) {
            nodeSize = size;
        }
        return size == nodeSize;
    }

    // A node of NodeSize() bytes. Throws std::bad_alloc.
    void* Allocate() {
        if (freeNodes != NULL) {
            FreeNode* node = freeNodes;
            freeNodes = node->next;
            --freeCount;
            return node;
        }
        if (left == 0) Grow(reserved);
        void* node = next;
        next += nodeSize;
        --left;
        return node;
    }
    void Free(void* node) {
        FreeNode* freed = static_cast<FreeNode*>(node);
        freed->next = freeNodes;
        freeNodes = freed;
        ++freeCount;
    }

    // Makes room for `count` more nodes, freed ones counted, so that the next as many Allocate
    // calls allocate at most one chunk; before the node size is known, the first chunk is made
    // that large. Throws std::bad_alloc.
    void Reserve(size_t count) {
        if (count <= left + freeCount) return;
        if (nodeSize == 0) {
            if (count > reserved) reserved = count;
            return;
        }
        // What is left of the newest chunk is reused through the free list.
        while (left > 0) {
            Free(next);
            next += nodeSize;
            --left;
        }
        Grow(count - freeCount);
    }

private:
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    struct FreeNode {
        FreeNode* next;
    };

    void Grow(size_t atLeast) {
        const size_t smallest = 64;
        const size_t largest = 65536;
        size_t nodes = chunks.empty() ? smallest : lastNodes * 2;
        if (nodes > largest) nodes = largest;
        if (nodes < atLeast) nodes = atLeast;
        if (nodes > static_cast<size_t>(-1) / nodeSize) throw std::bad_alloc();
        chunks.reserve(chunks.size() + 1);
        char* chunk = static_cast<char*>(::operator new(nodes* nodeSize));
        chunks.push_back(chunk);
        next = chunk;
        left = nodes;
        lastNodes = nodes;
        capacity += nodes;
        reserved = 0;
    }

    size_t nodeSize;
    FreeNode* freeNodes;
    char* next;
    size_t left;
    size_t freeCount;  // the nodes in the free list
    size_t lastNodes;  // the size of the newest chunk, in nodes
    size_t reserved;   // the size of the next chunk asked for before the node size was known
    size_t capacity;   // the nodes of every chunk
    std::vector<void*> chunks;
};

// The allocator of a std::list whose nodes come from a NodePool (which must outlive the list).
template <class T>
class PoolAllocator {
public:
    typedef T value_type;

    explicit PoolAllocator(NodePool* nodePool) noexcept : pool(nodePool) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool) {}

    T* allocate(size_t count) {
        if (FromPool(count)) return static_cast<T*>(pool->Allocate());
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* pointer, size_t count) noexcept {
        if (count == 1 && alignof(T) <= NodePool::kNodeAlignment && sizeof(T) == pool->NodeSize()) {
            pool->Free(pointer);
        } else {
            ::operator delete(pointer);
        }
    }

    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return pool == other.pool;
    }
    template <class U>
    bool operator!=(const PoolAllocator<U>& other) const noexcept {
        return pool != other.pool;
    }

    NodePool* pool;

private:
    bool FromPool(size_t count) const {
        return count == 1 && alignof(T) <= NodePool::kNodeAlignment && pool->Serves(sizeof(T));
    }
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_NODE_POOL_H
