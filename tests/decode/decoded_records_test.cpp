// The records of a device track decoded in place: decoding a file information reply gives the
// same list, marks and identifiers as inserting heap records one by one, in every arrival
// order; and change lists grow geometrically however they are reserved.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/velto_streams.h"
#include "mdb/device/device_track.h"
#include "mdb/device/file_info_records.h"
#include "mdb/device/reply_readers.h"
#include "mdb/record_list.h"

namespace velto {
namespace mdb {
namespace {

struct Clip {
    DWORD begin;
    DWORD end;
    DWORD flags;
    DWORD id;
};

void PutLong(std::vector<unsigned char>& bytes, DWORD value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xFF);
}

std::vector<unsigned char> Payload(const std::vector<Clip>& clips, int trailing) {
    std::vector<unsigned char> bytes;
    for (const Clip& c : clips) {
        PutLong(bytes, c.begin);
        PutLong(bytes, c.end);
        PutLong(bytes, c.flags);
        PutLong(bytes, c.id);
    }
    for (int i = 0; i < trailing; ++i) bytes.push_back(0x5A);
    return bytes;
}

struct Listed {
    DWORD id;
    ULONG begin;
    ULONG end;
    ULONG flags;
    LONG utcOffset;
    WORD encoding;
    bool operator==(const Listed& o) const {
        return id == o.id && begin == o.begin && end == o.end && flags == o.flags &&
               utcOffset == o.utcOffset && encoding == o.encoding;
    }
};

std::vector<Listed> Contents(const DeviceTrack& track) {
    std::vector<Listed> out;
    for (const Recording* r : track.Recordings()) {
        out.push_back(
            Listed{r->id, r->begin.seconds, r->end.seconds, r->flags, r->utcOffset, r->encoding});
    }
    return out;
}

class MarkedTrack : public DeviceTrack {
public:
    MarkedTrack() : DeviceTrack(5, NULL) { encoding = 4; }
    std::vector<DWORD> MarkedIds() const {
        std::vector<DWORD> ids;
        for (const Recording* r : *modifiedRecordings) ids.push_back(r->id);
        return ids;
    }
};

struct OrderCase {
    std::string name;
    std::vector<Clip> clips;
    int trailing;  // bytes of a partial record after the whole ones
};

std::vector<Clip> Run(DWORD first, DWORD count, int step) {
    std::vector<Clip> clips;
    for (DWORD k = 0; k < count; ++k) {
        const DWORD begin =
            static_cast<DWORD>(static_cast<int>(first) + step * static_cast<int>(k));
        clips.push_back(Clip{begin, begin + 50, 0x100 + k, 1000 + k});
    }
    return clips;
}

std::vector<OrderCase> OrderCases() {
    std::vector<OrderCase> cases;
    cases.push_back(OrderCase{"InOrder", Run(100000, 300, 60), 0});
    cases.push_back(OrderCase{"NewestFirst", Run(200000, 300, -60), 7});
    std::vector<Clip> late = Run(100000, 200, 60);
    late.push_back(Clip{100030, 100040, 1, 9});  // one earlier than all but the first
    for (const Clip& c : Run(120000, 100, 60)) late.push_back(c);
    cases.push_back(OrderCase{"InOrderThenOneEarlier", late, 15});
    std::vector<Clip> equal;
    for (DWORD k = 0; k < 200; ++k) {
        // Few distinct begins, repeated identifiers, and recordings without one.
        const DWORD id = k % 7 == 0 ? 0xFFFFFFFF : 2000 + k % 50;
        equal.push_back(Clip{100000 + (k * 37) % 9 * 60, 100000 + 600, k, id});
    }
    cases.push_back(OrderCase{"EqualBeginsAndRepeatedIds", equal, 1});
    return cases;
}

TEST(DecodedRecordsTest, DecodedReplyEqualsRecordsInsertedOneByOne) {
    for (const OrderCase& c : OrderCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = Payload(c.clips, c.trailing);
        VeltoInputStream payload;
        payload.assign(bytes.data(), static_cast<int>(bytes.size()));
        MarkedTrack decoded;
        EXPECT_EQ(ReadFileInfoRecords(decoded, payload), static_cast<int>(c.clips.size()));
        EXPECT_EQ(payload.available(), c.trailing) << "a partial record stays unread";

        // The same records from the heap, read with the same reader.
        MarkedTrack inserted;
        VeltoInputStream again;
        again.assign(bytes.data(), static_cast<int>(bytes.size()));
        for (size_t k = 0; k < c.clips.size(); ++k) {
            Recording* r = new Recording();
            ReadFileInfoRecord(*r, again);
            r->encoding = 4;
            inserted.InsertRecording(r);
        }
        std::vector<Listed> a = Contents(decoded);
        std::vector<Listed> b = Contents(inserted);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            // Identifiers the library gives come from one counter: compare the others only.
            if ((a[k].id & 0x80000000u) != 0) a[k].id = b[k].id;
            EXPECT_TRUE(a[k] == b[k]) << k;
        }
        ASSERT_EQ(decoded.MarkedIds().size(), c.clips.size());
        for (size_t k = 0; k < c.clips.size(); ++k) {
            if (c.clips[k].id != 0xFFFFFFFF) {
                EXPECT_EQ(decoded.MarkedIds()[k], c.clips[k].id) << "marks in arrival order";
            }
        }
        // Cleared and read again: the pool's records are reused and the result is the same.
        decoded.ClearRecordings();
        VeltoInputStream third;
        third.assign(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(ReadFileInfoRecords(decoded, third), static_cast<int>(c.clips.size()));
        EXPECT_EQ(Contents(decoded).size(), c.clips.size());
    }
}

TEST(RecordListTest, ReservingOneAtATimeGrowsGeometrically) {
    RecordList<Recording> list;
    Recording record;
    std::set<size_t> capacities;
    for (int i = 0; i < 100000; ++i) {
        list.Reserve(1);
        list.Append(&record);
        capacities.insert(list.Capacity());
    }
    EXPECT_EQ(list.Size(), 100000u);
    // Doubling: about 17 sizes; an exact reservation would give 100,000 (a copy per call).
    EXPECT_LE(capacities.size(), 40u);
}

}  // namespace
}  // namespace mdb
}  // namespace velto
