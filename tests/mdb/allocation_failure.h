// Makes array allocations of this test program fail on demand, to check what a failed
// allocation leaves behind.
//
// The program's operator new[] is replaced: while a FailingArrayAllocations object lives, the
// allocation it names throws std::bad_alloc. Single-threaded tests only.
#ifndef VELTO_TESTS_MDB_ALLOCATION_FAILURE_H
#define VELTO_TESTS_MDB_ALLOCATION_FAILURE_H

namespace velto {
namespace mdb {
namespace testing_support {

class FailingArrayAllocations {
public:
    // The array allocation number `which` (1 = the next one) and every later one fail.
    explicit FailingArrayAllocations(int which);
    ~FailingArrayAllocations();
    FailingArrayAllocations(const FailingArrayAllocations&) = delete;
    FailingArrayAllocations& operator=(const FailingArrayAllocations&) = delete;
};

}  // namespace testing_support
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_TESTS_MDB_ALLOCATION_FAILURE_H
