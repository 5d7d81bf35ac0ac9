#include "mdb/time_index.h"

#include <algorithm>

namespace velto {
namespace mdb {

void TimeIndex::Reset(const void* array, int count) {
    built_ = false;
    array_ = array;
    count_ = count;
    const size_t n = static_cast<size_t>(count);
    lo_.assign(n, 0);
    hi_.assign(n, 0);
    order_.clear();
}

void TimeIndex::Finish() {
    const size_t n = static_cast<size_t>(count_);
    if (!std::is_sorted(lo_.begin(), lo_.end())) {
        order_.resize(n);
        for (size_t i = 0; i < n; ++i) order_[i] = static_cast<int>(i);
        std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
            return lo_[static_cast<size_t>(a)] < lo_[static_cast<size_t>(b)];
        });
        std::vector<Millis> lo(n);
        std::vector<Millis> hi(n);
        for (size_t p = 0; p < n; ++p) {
            lo[p] = lo_[static_cast<size_t>(order_[p])];
            hi[p] = hi_[static_cast<size_t>(order_[p])];
        }
        lo_.swap(lo);
        hi_.swap(hi);
    }

    // The Cartesian tree by a stack of the positions whose ends are not yet exceeded.
    left_.assign(n, -1);
    right_.assign(n, -1);
    earlier_.assign(n, -1);
    std::vector<int> stack;
    stack.reserve(64);
    for (size_t p = 0; p < n; ++p) {
        int last = -1;
        while (!stack.empty() && hi_[static_cast<size_t>(stack.back())] <= hi_[p]) {
            last = stack.back();
            stack.pop_back();
        }
        left_[p] = last;
        if (!stack.empty()) {
            right_[static_cast<size_t>(stack.back())] = static_cast<int>(p);
            earlier_[p] = stack.back();
        }
        stack.push_back(static_cast<int>(p));
    }

    leaves_ = 1;
    while (leaves_ < count_) leaves_ *= 2;
    tree_.assign(static_cast<size_t>(leaves_) * 2, -1);
    for (int p = 0; p < count_; ++p) tree_[static_cast<size_t>(leaves_ + p)] = p;
    for (int node = leaves_ - 1; node >= 1; --node) {
        tree_[static_cast<size_t>(node)] = LaterEnd(tree_[static_cast<size_t>(2 * node)],
                                                    tree_[static_cast<size_t>(2 * node + 1)]);
    }
    built_ = true;
}

int TimeIndex::CountBeginningBefore(Millis t) const {
    return static_cast<int>(std::lower_bound(lo_.begin(), lo_.end(), t) - lo_.begin());
}

int TimeIndex::CountBeginningNotAfter(Millis t) const {
    return static_cast<int>(std::upper_bound(lo_.begin(), lo_.end(), t) - lo_.begin());
}

int TimeIndex::LaterEnd(int a, int b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    const Millis ha = hi_[static_cast<size_t>(a)];
    const Millis hb = hi_[static_cast<size_t>(b)];
    if (ha != hb) return ha > hb ? a : b;
    return std::max(a, b);
}

int TimeIndex::LastEndingAfter(int bound, Millis t) const {
    if (bound <= 0) return -1;
    return LastEndingAfterIn(1, 0, leaves_, bound, t);
}

int TimeIndex::LastEndingAfterIn(int node, int nodeLow, int nodeHigh, int bound, Millis t) const {
    if (nodeLow >= bound) return -1;
    const int top = tree_[static_cast<size_t>(node)];
    if (top < 0 || hi_[static_cast<size_t>(top)] <= t) return -1;
    if (nodeHigh <= bound) {
        // Wholly below the bound and holding an answer: down to its last one without turning
        // back.
        while (node < leaves_) {
            const int later = tree_[static_cast<size_t>(2 * node + 1)];
            node = later >= 0 && hi_[static_cast<size_t>(later)] > t ? 2 * node + 1 : 2 * node;
        }
        return node - leaves_;
    }
    const int middle = nodeLow + (nodeHigh - nodeLow) / 2;
    const int found = LastEndingAfterIn(2 * node + 1, middle, nodeHigh, bound, t);
    return found >= 0 ? found : LastEndingAfterIn(2 * node, nodeLow, middle, bound, t);
}

int TimeIndex::LatestEndBelow(int bound) const {
    int best = -1;
    int low = leaves_;
    int high = leaves_ + bound;
    while (low < high) {
        if (low & 1) best = LaterEnd(best, tree_[static_cast<size_t>(low++)]);
        if (high & 1) best = LaterEnd(best, tree_[static_cast<size_t>(--high)]);
        low /= 2;
        high /= 2;
    }
    return best;
}

void TimeIndex::TopAbove(int root, Millis t, std::vector<int>* out) const {
    // In order, skipping every subtree whose top ends by `t`: below it nothing ends later.
    std::vector<int> pending;
    int node = root;
    for (;;) {
        while (node >= 0 && hi_[static_cast<size_t>(node)] > t) {
            pending.push_back(node);
            node = left_[static_cast<size_t>(node)];
        }
        if (pending.empty()) return;
        node = pending.back();
        pending.pop_back();
        out->push_back(Index(node));
        node = right_[static_cast<size_t>(node)];
    }
}

void TimeIndex::Overlapping(Millis from, Millis to, std::vector<int>* out) const {
    if (!built_ || to <= from) return;
    const int startsInRange = CountBeginningBefore(from);
    const int startsAfterRange = CountBeginningBefore(to);
    // Those that begin before the range and end in it or after: the last such position, then
    // the chain of earlier positions that end later still, each with its left subtree, which
    // spans the positions back to the previous link.
    const int last = LastEndingAfter(startsInRange, from);
    if (last >= 0) {
        std::vector<int> chain;
        for (int link = last; link >= 0; link = earlier_[static_cast<size_t>(link)]) {
            chain.push_back(link);
        }
        for (size_t i = chain.size(); i-- > 0;) {
            TopAbove(left_[static_cast<size_t>(chain[i])], from, out);
            out->push_back(Index(chain[i]));
        }
    }
    // Every record that begins in the range overlaps it, one of no length at `from` included.
    for (int p = startsInRange; p < startsAfterRange; ++p) out->push_back(Index(p));
}

TimeIndex::At TimeIndex::Locate(Millis at) const {
    At found = {-1, -1, -1};
    if (!built_) return found;
    const int before = CountBeginningBefore(at);
    const int notAfter = CountBeginningNotAfter(at);
    if (notAfter > before) {
        found.covering = Index(notAfter - 1);  // begins at the moment
        return found;
    }
    const int covering = LastEndingAfter(before, at);
    if (covering >= 0) {
        found.covering = Index(covering);
        return found;
    }
    const int latest = LatestEndBelow(before);
    if (latest >= 0) found.before = Index(latest);
    if (notAfter < count_) found.after = Index(notAfter);
    return found;
}

}  // namespace mdb
}  // namespace velto
