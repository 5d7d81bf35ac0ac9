/*
 * Pins down when a watch's load counts as finished, with plain values and no device or socket. A
 * filter says which track numbers are wanted; CountLoad measures the device's own list against it,
 * MissingTracks finds wanted numbers that list lacks, and CacheComplete compares the list with the
 * tracks held locally. The three small builders below make the filters and cached tracks, and the
 * tests share no state, so they can run in any order.
 */
#include "mdb-watch/load_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace mdbwatch {
namespace {

using velto::mdb::StatusComplete;
using velto::mdb::StatusLoading;
using velto::mdb::StatusReady;
using velto::mdb::StatusSearching;

TrackFilter All() { return TrackFilter(); }

// Clearing `all` is what makes the list count: with no numbers, such a filter takes nothing, where
// a default one takes every track.
TrackFilter Only(std::vector<int32_t> numbers) {
    TrackFilter filter;
    filter.all = false;
    filter.numbers = std::move(numbers);
    return filter;
}

TrackSnapshot Cached(uint32_t number, velto::mdb::Status status) {
    TrackSnapshot track;
    track.number = number;
    track.status = status;
    return track;
}

TEST(LoadStateTest, CountsTheWantedTracksOfTheDeviceList) {
    std::vector<DeviceTrackState> device = {
        {1, StatusComplete}, {2, StatusLoading}, {3, StatusReady}, {4, StatusSearching}};
    LoadCounts all = CountLoad(All(), true, device, 0, 0);
    EXPECT_EQ(all.known, 4u);
    EXPECT_EQ(all.wanted, 4u);
    // Ready is the wider count: three of the four statuses reach it, but only track 1 is complete,
    // so deviceDone stays false.
    EXPECT_EQ(all.ready, 3u);
    EXPECT_EQ(all.complete, 1u);
    EXPECT_FALSE(all.deviceDone);

    // Number 9 is not on the device, so one track is wanted, not two. Track 1 is complete, and the
    // unfinished tracks 2 to 4 do not hold the load back.
    LoadCounts some = CountLoad(Only({1, 9}), true, device, 0, 0);
    EXPECT_EQ(some.known, 4u);
    EXPECT_EQ(some.wanted, 1u);
    EXPECT_EQ(some.complete, 1u);
    EXPECT_TRUE(some.deviceDone);
}

TEST(LoadStateTest, ADeviceWithoutTracksIsDoneAtOnce) {
    // The `true` says that the list has arrived; an empty list that is known differs from one
    // still awaited.
    EXPECT_TRUE(CountLoad(All(), true, {}, 0, 0).deviceDone);
}

TEST(LoadStateTest, BeforeTheDeviceListTheReportedTracksStandIn) {
    // With no list, 5 serves as known, wanted and ready alike, and 3 as complete.
    LoadCounts counts = CountLoad(All(), false, {}, 5, 3);
    EXPECT_EQ(counts.known, 5u);
    EXPECT_EQ(counts.wanted, 5u);
    EXPECT_EQ(counts.ready, 5u);
    EXPECT_EQ(counts.complete, 3u);
    // Without the device's list the load is never judged done.
    EXPECT_FALSE(CountLoad(All(), false, {}, 5, 5).deviceDone);
}

TEST(LoadStateTest, MissingTracksFollowTheFilter) {
    std::vector<DeviceTrackState> device = {{1, StatusReady}, {3, StatusReady}};
    // The result keeps the filter's order, 7 before 0, and 0 is a number like any other.
    EXPECT_EQ(MissingTracks(Only({3, 7, 1, 0}), device), (std::vector<uint32_t>{7, 0}));
    // A filter that takes everything names no number, so none can be missing.
    EXPECT_TRUE(MissingTracks(All(), device).empty());
}

TEST(LoadStateTest, TheCacheMustHoldEveryWantedTrackComplete) {
    std::vector<DeviceTrackState> device = {{1, StatusComplete}, {2, StatusComplete}};
    EXPECT_TRUE(
        CacheComplete(All(), device, {Cached(1, StatusComplete), Cached(2, StatusComplete)}));
    EXPECT_FALSE(CacheComplete(All(), device, {Cached(1, StatusComplete)}));
    EXPECT_FALSE(CacheComplete(All(), device, {Cached(1, StatusComplete), Cached(2, StatusReady)}));
    // The first cached track of a number is the one that counts.
    EXPECT_FALSE(CacheComplete(
        All(), device,
        {Cached(1, StatusComplete), Cached(2, StatusLoading), Cached(2, StatusComplete)}));
    // Track 1 is on the device but not wanted, so its absence from the cache does no harm.
    EXPECT_TRUE(CacheComplete(Only({2}), device, {Cached(2, StatusComplete)}));
}

TEST(LoadStateTest, TheFilterTakesOnlyItsNumbers) {
    EXPECT_TRUE(All().Takes(123456));
    TrackFilter filter = Only({0, 7});
    EXPECT_TRUE(filter.Takes(0));
    EXPECT_TRUE(filter.Takes(7));
    EXPECT_FALSE(filter.Takes(8));
    EXPECT_FALSE(Only({}).Takes(0));
}

}  // namespace
}  // namespace mdbwatch
