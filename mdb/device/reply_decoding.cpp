// Decoding the device's replies: the track lists of each device kind and the file information
// of one track. Every count and length comes from the device and is bounded by the payload.
#include <string.h>

#include <new>

#include <string>

#include <velto/mdb/media_database.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>

#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "mdb/device/file_info_records.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/device/opcodes.h"
#include "mdb/device/reply_readers.h"
#include "mdb/nvr/timeline.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

namespace {

const int kPartitionRecordMinimum = 124;
const int kPartitionNameLength = 64;
const int kTrackListHeaderMinimum = 10;
const int kCellLimit = 260;
const int kRecorderNameLength = 64;
const WORD kRecorderEncodingFlag = 0x400;

// Copies up to `length` bytes of an 8-bit text, to its first zero, into a track name: each
// byte becomes one code unit by sign extension.
void CopyNarrowName(DeviceTrack& track, const char* text, int length) {
    int i = 0;
    for (; i < length && text[i] != 0; ++i) {
        track.name[i] =
            static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(text[i])));
    }
    track.name[i] = 0;
}

// A track name as 8-bit text for the log: ASCII as it is, other code units as '?'.
std::string NarrowName(const unsigned short* name) {
    std::string text;
    for (int i = 0; i < kTrackNameLength && name[i] != 0; ++i) {
        text.push_back(name[i] < 0x80 ? static_cast<char>(name[i]) : '?');
    }
    return text;
}

// Skips a zero-terminated text octet by octet, the zero included.
void SkipCell(VeltoInputStream& stream) {
    while (stream.available() > 0 && stream.readOctet() != 0) {
    }
}

// Encoding of a recorder track from its codec cell and its flag cell.
WORD RecorderEncoding(const char* codec, const char* extra) {
    WORD encoding = 0;
    if (strlen(codec) >= 5 && (codec[0] == 'M' || codec[0] == 'm') &&
        (codec[1] == 'P' || codec[1] == 'p') && (codec[2] == 'E' || codec[2] == 'e') &&
        (codec[3] == 'G' || codec[3] == 'g')) {
        if (codec[4] == '2') encoding = 1;
        if (codec[4] == '4') encoding = 4;
    }
    if (extra[0] != 0) encoding |= kRecorderEncodingFlag;
    return encoding;
}

}  // namespace

int ReadFileInfoRecords(DeviceTrack& track, VeltoInputStream& payload) {
    int count = 0;
    // The whole records of the payload: their number bounds what is reserved.
    track.ReserveRecordings(static_cast<size_t>(payload.available() / kFileInfoRecordSize));
    const USHORT encoding = track.GetEncoding();
    // A copy of a default recording is one: the copy is plain, the default constructor a call
    // into the recording's own code per record.
    const Recording blank;
    // Each record is copied into the track while the next one is read: copied at once, it
    // would be read whole while its fields, just written one by one, are still on their way to
    // memory, which stalls the copy.
    Recording read[2] = {blank, blank};
    while (payload.available() >= kFileInfoRecordSize) {
        Recording& recording = *new (&read[count & 1]) Recording(blank);
        ReadFileInfoRecord(recording, payload);
        recording.encoding = encoding;
        if (count > 0) track.InsertCopy(read[(count - 1) & 1]);
        ++count;
    }
    if (count > 0) track.InsertCopy(read[(count - 1) & 1]);
    return count;
}

bool DeviceSearch::EnterSearchingState() {
    // From StatusDisconnected or StatusError this state change starts a search of its own, whose
    // first request brings the list again: decoding this reply as well would list every track
    // twice.
    const bool restarts = state == StatusDisconnected || state == StatusError;
    SetState(StatusSearching);
    return !restarts;
}

void DeviceSearch::ProcessReply(RequestResponse* reply, bool answersSearch) {
    Log("ProcessReply", "Handling reply for [%d][0x%8.8X]", reply->header.number,
        static_cast<unsigned>(reply->header.opcode));
    const DWORD opcode = reply->header.opcode;
    const bool listsTheTracks = opcode == kOpcodePartitionList || opcode == kOpcodeTrackList ||
                                opcode == kOpcodeRecorderQuery;
    if (listsTheTracks && !answersSearch) {
        // The reply names the opcode it answers. A device that answers another request with a
        // track list would have each such reply queue a request per entry anew, and the queue
        // grow with the replies rather than with the device's tracks.
        Log("ProcessReply", "Ignored a track list answering another request");
        return;
    }
    switch (opcode) {
        case kOpcodePartitionList:
            ProcessReplyPartitionList(reply);
            break;
        case kOpcodePartitionDetails:
            ProcessReplyPartition(reply);
            break;
        case kOpcodeTrackList:
            ProcessReplyTrackList(reply);
            break;
        case kOpcodeRecorderQuery:
            ProcessReplyQuery(reply);
            break;
        case kOpcodeFileInfo:
            ProcessReplyFileInfo(reply);
            break;
        case kOpcodeRecorderTimeline:
            ProcessReplyTimeline(reply);
            break;
        case kOpcodeRecorderEvents:
            ProcessReplyGetEvents(reply);
            break;
        default:
            break;
    }
}

bool DeviceSearch::TakesNewTrack(ULONG number) {
    ScopedLock lock(&trackLock);
    return trackIndex.count(number) == 0 && deviceTracks.size() < kDeviceTrackLimit;
}

void DeviceSearch::LogIgnoredTracks(const char* functionName, DWORD ignored) {
    if (ignored == 0) return;
    Log(functionName, "Ignored %u track records: listed before or beyond %u tracks",
        static_cast<unsigned>(ignored), static_cast<unsigned>(kDeviceTrackLimit));
}

bool DeviceSearch::AddDeviceTrack(DeviceTrack* track) {
    track->CarryIdentifiers(carriedIdentifiers.Take(track->GetId()));
    track->status = StatusReady;
    track->AddRef();
    {
        ScopedLock lock(&trackLock);
        deviceTracks.push_back(track);
        trackIndex.emplace(track->GetId(), track);
    }
    bool wanted = false;
    for (MediaDatabaseAttachment* attachment : attachments) {
        ScopedLock lock(attachment->CacheLock());
        MediaDatabase* database = attachment->GetMediaDatabase();
        if (database == NULL) continue;
        const bool wants = database->CreateTrack(track);
        MediaDatabaseAttachment::MergeTrack(database, track, kMergeNewRecords, MorePages::kNo);
        // The host's callback may have detached the database: it wants nothing any more.
        if (wants && attachment->GetMediaDatabase() == database) wanted = true;
    }
    return wanted;
}

void DeviceSearch::ProcessReplyPartitionList(RequestResponse* reply) {
    if (!EnterSearchingState()) return;
    VeltoInputStream& payload = reply->payload;
    WORD count = 0;
    // Partitions are numbered 1 to 65535 in their requests: entries beyond are not asked for.
    while (payload.available() >= 2 && count < 0xFFFF) {
        RequestResponse* request =
            new RequestResponse(kOpcodePartitionDetails, events[EVENT_REPLY]);
        payload.readUShort();
        ++count;
        request->header.number = count;
        {
            ScopedLock lock(&trackLock);
            ++partitionsRequested;
        }
        QueueRequest(request);
    }
    if (payload.available() >= 2) {
        Log("ProcessReplyPartitionList", "Ignored %d partition entries beyond %d",
            static_cast<int>(payload.available() / 2), static_cast<int>(count));
    }
    if (count == 0) SetState(StatusReady);
}

void DeviceSearch::ProcessReplyPartition(RequestResponse* reply) {
    VeltoInputStream& payload = reply->payload;
    const WORD partition = reply->header.number;
    DWORD turnedAway = 0;
    while (payload.available() >= kPartitionRecordMinimum) {
        const DWORD id = payload.readULong();
        char name[kPartitionNameLength + 1];
        memset(name, 0, sizeof(name));
        payload.read(name, kPartitionNameLength);
        const DWORD size = payload.readULong();
        payload.readULong();
        const BYTE encodingCode = payload.readOctet();
        payload.readOctet();
        payload.readOctet();
        payload.readOctet();
        payload.readULong();
        payload.readULong();
        char reserved[40];
        payload.read(reserved, sizeof(reserved));

        if (size != 0 && id == partition) {
            if (!TakesNewTrack(id)) {
                ++turnedAway;
                continue;
            }
            {
                ScopedLock lock(&trackLock);
                ++tracksKnown;
            }
            DeviceTrack* track = new DeviceTrack(id, events[EVENT_REPLY]);
            track->line = static_cast<WORD>(id);
            if (encodingCode == 1) track->encoding = 1;
            if (encodingCode == 3) track->encoding = 4;
            CopyNarrowName(*track, name, kPartitionNameLength);
            Log("ProcessReplyPartition", "Track[%4.4X] name = '%s'; encoding = %d",
                static_cast<unsigned>(id), name, track->encoding);
            if (AddDeviceTrack(track)) QueueRequest(track);
        } else {
            Log("ProcessReplyPartition", "Partition = %d; ID = %d;  SIZE = %d;", partition,
                static_cast<int>(id), static_cast<int>(size));
        }
    }
    LogIgnoredTracks("ProcessReplyPartition", turnedAway);
    bool allAnswered = false;
    {
        ScopedLock lock(&trackLock);
        ++partitionsAnswered;
        allAnswered = partitionsAnswered == partitionsRequested;
    }
    if (allAnswered) SetState(StatusReady);
}

void DeviceSearch::ProcessReplyTrackList(RequestResponse* reply) {
    if (!EnterSearchingState()) return;
    VeltoInputStream& payload = reply->payload;
    DWORD turnedAway = 0;
    while (payload.available() >= 2) {
        const WORD length = payload.readUShort();
        const WORD rest = static_cast<WORD>(length - 2);
        if (rest <= kTrackListHeaderMinimum || rest > payload.available()) break;
        DeviceTrack* track = new DeviceTrack(0, events[EVENT_REPLY]);
        const WORD number = payload.readUShort();
        track->id = number;
        track->header.number = number;
        track->address = payload.readULong();
        payload.readOctet();
        track->line = payload.readOctet();
        payload.readWString(track->name, kTrackNameLength);
        track->encoding = 4;
        track->header.opcode = kOpcodeFileInfo;
        if (!TakesNewTrack(number)) {
            ++turnedAway;
            delete track;
            continue;
        }
        {
            ScopedLock lock(&trackLock);
            ++tracksKnown;
        }

        BYTE address[4];
        memcpy(address, &track->address, sizeof(address));
        Log("ProcessReplyTrackList", "Track[%4.4X] name = '%s'; source %d.%d.%d.%d:%d", number,
            NarrowName(track->name).c_str(), address[0], address[1], address[2], address[3],
            track->line);
        if (AddDeviceTrack(track)) QueueRequest(track);
    }
    LogIgnoredTracks("ProcessReplyTrackList", turnedAway);
    SetState(StatusReady);
}

void DeviceSearch::ProcessReplyQuery(RequestResponse* reply) {
    if (!EnterSearchingState()) return;
    VeltoInputStream& payload = reply->payload;
    if (payload.available() <= 0) {
        SetState(StatusReady);
        return;
    }
    const LONG rows = ReadTableHeader(payload);
    {
        ScopedLock lock(&trackLock);
        tracksKnown = rows < 0 ? 0 : static_cast<DWORD>(rows);
    }
    if (rows < 0) {
        Log("ProcessReplyQuery", "There was an error reading the table header.");
        SetState(StatusReady);
        return;
    }
    // The row count comes from the device: decoding ends with the payload.
    DWORD turnedAway = 0;
    for (LONG row = 0; row < rows && payload.available() > 0; ++row) {
        char number[kCellLimit];
        char ignored[kCellLimit];
        char codec[kCellLimit];
        char extra[kCellLimit];
        char source[kCellLimit];
        char first[kCellLimit];
        char second[kCellLimit];
        char line[kCellLimit];
        // A first name part of 259 characters leaves no room for the second: it stays empty.
        second[0] = 0;
        payload.readString(number, kCellLimit);
        payload.readString(ignored, kCellLimit);
        SkipCell(payload);
        payload.readString(codec, kCellLimit);
        payload.readString(extra, kCellLimit);
        SkipCell(payload);
        SkipCell(payload);
        SkipCell(payload);
        payload.readString(source, kCellLimit);
        payload.readString(first, kCellLimit);
        payload.readString(second, kCellLimit - static_cast<int>(strlen(first)) - 1);
        payload.readString(line, kCellLimit);

        const ULONG trackNumber = static_cast<ULONG>(ParseLeadingInteger(number));
        if (!TakesNewTrack(trackNumber)) {
            ++turnedAway;
            continue;
        }
        nvr::Timeline* track = new nvr::Timeline(trackNumber, events[EVENT_REPLY]);
        track->encoding = RecorderEncoding(codec, extra);
        track->address = static_cast<ULONG>(inet_addr(source));
        const std::string joined = std::string(first) + "/" + second;
        CopyNarrowName(*track, joined.c_str(), kRecorderNameLength);
        track->name[kRecorderNameLength - 1] = 0;
        track->line = static_cast<WORD>(ParseLeadingInteger(line));
        Log("ProcessReplyQuery", "Track[%4.4X] encoding = %8.8X; address = %8.8X::%d; name = '%s'",
            static_cast<unsigned>(trackNumber), track->encoding,
            static_cast<unsigned>(track->address), track->line, joined.c_str());
        if (AddDeviceTrack(track)) QueueRequest(track);
    }
    LogIgnoredTracks("ProcessReplyQuery", turnedAway);
    SetState(StatusReady);
}

void DeviceSearch::ProcessReplyFileInfo(RequestResponse* reply) {
    DeviceTrack* track = FindTrack(reply->header.number);
    if (track == NULL) return;
    const bool wasComplete = track->GetStatus() == StatusComplete;
    VeltoInputStream& payload = reply->payload;
    int count = 0;
    // A partial record at the end would read as zeros where its bytes are missing: it is no
    // recording, and a reply without a whole record is taken as one without payload.
    const int partial = payload.available() % kFileInfoRecordSize;
    if (partial > 0) {
        Log("ProcessReplyFileInfo", "Track[%4.4X] Ignored a partial record of %d bytes",
            static_cast<unsigned>(track->GetId()), partial);
    }
    if (payload.available() < kFileInfoRecordSize) {
        Log("ProcessReplyFileInfo", "Track[%4.4X] NO PAYLOAD?!?!?!",
            static_cast<unsigned>(track->GetId()));
    } else {
        if (wasComplete) {
            Log("ProcessReplyFileInfo", "[0x%4.4X] Clearing obsolete track recordings",
                static_cast<unsigned>(track->GetId()));
            track->ClearEvents();
            track->ClearRecordings();
        }
        count = ReadFileInfoRecords(*track, payload);
    }
    Log("ProcessReplyFileInfo", "Track[%4.4X] Received %d recording clips",
        static_cast<unsigned>(track->GetId()), count);
    {
        ScopedLock lock(&trackLock);
        if (!wasComplete) ++tracksLoaded;
        track->status = StatusComplete;
    }
    UpdateAll(track, wasComplete ? kMergeReplacement : kMergeNewRecords);
}

DeviceTrack* DeviceSearch::MergeContentChange(ULONG number, Recording& recording, bool* changed) {
    if (changed != NULL) *changed = false;
    DeviceTrack* track = FindTrack(number);
    if (track == NULL) return NULL;
    Log("OnContentModified", "Track[%4.4X]::%8.8X 0x%8.8X - 0x%8.8X  flags = 0x%8.8X [offset = %d]",
        static_cast<unsigned>(number), static_cast<unsigned>(recording.id),
        static_cast<unsigned>(static_cast<DWORD>(recording.begin)),
        static_cast<unsigned>(static_cast<DWORD>(recording.end)),
        static_cast<unsigned>(recording.flags), static_cast<int>(recording.utcOffset));
    // The message carries no encoding: the recording has the track's, as those of the track's
    // own list do.
    recording.encoding = track->GetEncoding();
    if (!track->HoldsContent()) return NULL;
    const bool merged = track->MergeRecording(recording);
    if (changed != NULL) *changed = merged;
    return track;
}

bool DeviceSearch::OnContentModified(ULONG number, Recording& recording) {
    bool changed = false;
    DeviceTrack* track = MergeContentChange(number, recording, &changed);
    if (track == NULL || !changed) return false;
    if (track->GetStatus() != StatusComplete) return false;
    UpdateAll(track, kMergeChangedRecording);
    return true;
}

}  // namespace mdb
}  // namespace velto
