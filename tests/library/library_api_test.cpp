// The exported API reached through the shared library, not the static archive: what the
// library throws and returns reaches a host module.
#include <gtest/gtest.h>
#include <string.h>

#include <velto/mdb/media_database.h>
#include <velto/mdb/version.h>

namespace {

using velto::mdb::MediaDatabase;
using velto::mdb::Track;

// The text is thrown as a char*: a host's catch (char*) catches it, and so does a
// catch (const char*).
TEST(LibraryApi, NullAddressThrowsInvalidUrlIntoTheHost) {
    const char* caughtConst = nullptr;
    try {
        MediaDatabase database(nullptr, nullptr);
    } catch (const char* text) {
        caughtConst = text;
    }
    ASSERT_NE(caughtConst, nullptr);
    EXPECT_STREQ(caughtConst, "Invalid URL");

    char* caught = nullptr;
    try {
        MediaDatabase database(nullptr, nullptr);
    } catch (char* text) {
        caught = text;
    } catch (...) {
    }
    ASSERT_NE(caught, nullptr) << "catch (char*) missed it";
    EXPECT_STREQ(caught, "Invalid URL");
}

TEST(LibraryApi, VersionOfTheLoadedLibraryMatchesTheHeaders) {
    EXPECT_STREQ(velto::mdb::GetLibraryVersion(), VELTOMDB_VERSION);
}

// An address nobody serves: the database searches, reports no tracks and goes away cleanly.
TEST(LibraryApi, DatabaseForAnUnservedAddressIsMadeAndDestroyed) {
    MediaDatabase database(nullptr, "inproc:nobody-serves-this");
    EXPECT_EQ(database.GetTracks(nullptr), -1);
    EXPECT_EQ(database.GetTrackCount(), 0u);
    Track track;
    EXPECT_FALSE(database.GetTrack(0, track));
}

}  // namespace
