// NodePool and PoolAllocator: the list nodes of one device track, carved from chunks.
//
// A large track holds a list node per recording; taken one by one from the heap they cost an
// allocation each and lie wherever the heap puts them. The pool hands out nodes of one size from
// chunks that double up to a bound, reuses freed nodes, and gives the chunks back only when it
// is destroyed, so that a track's nodes lie together and cost no allocation after the first
// load. Requests of another size or count go to the heap.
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
    // A list node of a pointer: two links and the value.
    static const size_t kNodeSize = 3 * sizeof(void*);

    NodePool() : freeNodes(NULL), next(NULL), left(0), lastNodes(0) {}
    ~NodePool() {
        for (void* chunk : chunks) ::operator delete(chunk);
    }

    // Throws std::bad_alloc.
    void* Allocate() {
        if (freeNodes != NULL) {
            FreeNode* node = freeNodes;
            freeNodes = node->next;
            return node;
        }
        if (left == 0) Grow();
        void* node = next;
        next += kNodeSize;
        --left;
        return node;
    }
    void Free(void* node) {
        FreeNode* freed = static_cast<FreeNode*>(node);
        freed->next = freeNodes;
        freeNodes = freed;
    }

private:
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    struct FreeNode {
        FreeNode* next;
    };

    void Grow() {
        const size_t smallest = 64;
        const size_t largest = 65536;
        size_t nodes = chunks.empty() ? smallest : lastNodes * 2;
        if (nodes > largest) nodes = largest;
        chunks.reserve(chunks.size() + 1);
        char* chunk = static_cast<char*>(::operator new(nodes* kNodeSize));
        chunks.push_back(chunk);
        next = chunk;
        left = nodes;
        lastNodes = nodes;
    }

    FreeNode* freeNodes;
    char* next;
    size_t left;
    size_t lastNodes;  // the size of the newest chunk, in nodes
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
        if (FromPool(count)) {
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
    static bool FromPool(size_t count) {
        return count == 1 && sizeof(T) <= NodePool::kNodeSize && alignof(T) <= alignof(void*);
    }
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_NODE_POOL_H
