#include "mdb-watch/text_output.h"

#include "mdb-watch/coverage.h"
#include "mdb-watch/text_format.h"
#include "mdb-watch/track_table.h"

namespace mdbwatch {

namespace {

std::string Count(size_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

// Forms the plural by adding an "s", so it suits regular nouns only: 0 gives "0 events", 1 gives
// "1 event".
std::string Plural(size_t count, const char* noun) {
    return Count(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Elapsed(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "+%.1fs", seconds);
    return text;
}

std::string RecordingLine(char mark, const RecordingSnapshot& recording) {
    return std::string("    ") + mark + " recording " + Hex32(recording.id) + "  " +
           FormatTime(recording.begin) + " .. " + FormatTime(recording.end) + "\n";
}

std::string EventLine(const EventSnapshot& event) {
    return "    + event " + Hex32(event.id) + " type " + std::to_string(event.type) + " at " +
           FormatTime(event.begin) + "\n";
}

// Appends one line per record until kListedRecords is reached. `listed` is carried from call to
// call, so the limit holds for all the lists of a change together and the earlier lists use it up
// first.
template <class Record, class Line>
void AppendListed(const std::vector<Record>& records, Line line, std::string* text,
                  size_t* listed) {
    for (const Record& record : records) {
        if (*listed == kListedRecords) return;
        *text += line(record);
        ++*listed;
    }
}

}  // namespace

// Builds one headline with the counts of what changed and the track's totals, followed by a line
// for each listed record. The headline counts are complete even where the list below is cut short.
std::string FormatChangeText(double elapsed, const TrackChange& change) {
    std::vector<std::string> parts;
    if (!change.recordingsAdded.empty()) {
        parts.push_back(Plural(change.recordingsAdded.size(), "recording") + " added");
    }
    if (!change.recordingsChanged.empty()) {
        parts.push_back(Plural(change.recordingsChanged.size(), "recording") + " changed");
    }
    if (!change.recordingsRemoved.empty()) {
        parts.push_back(Plural(change.recordingsRemoved.size(), "recording") + " removed");
    }
    if (!change.eventsAdded.empty()) {
        parts.push_back(Plural(change.eventsAdded.size(), "event") + " added");
    }
    std::string what;
    for (const std::string& part : parts) what += (what.empty() ? "" : ", ") + part;
    // Reached when all four lists are empty; the headline still shows the track's status and
    // totals.
    if (what.empty()) what = "no record changed";

    std::string text = Elapsed(elapsed) + "  track " +
                       std::to_string(static_cast<unsigned long long>(change.track.number)) + " " +
                       (change.track.name.empty() ? "-" : TerminalSafe(change.track.name)) + ": " +
                       what + " (" + Plural(change.recordingCount, "recording") + ", " +
                       Plural(change.eventCount, "event") + ", " + StatusName(change.track.status) +
                       ")\n";

    // Shared by the four calls below, whose order decides which records are shown when there are
    // too many: added recordings first, new events last.
    size_t listed = 0;
    AppendListed(
        change.recordingsAdded, [](const RecordingSnapshot& r) { return RecordingLine('+', r); },
        &text, &listed);
    AppendListed(
        change.recordingsChanged, [](const RecordingSnapshot& r) { return RecordingLine('~', r); },
        &text, &listed);
    AppendListed(
        change.recordingsRemoved, [](uint32_t id) { return "    - recording " + Hex32(id) + "\n"; },
        &text, &listed);
    AppendListed(change.eventsAdded, EventLine, &text, &listed);
    // Counts the same four lists that were offered above, so the difference is what the limit held
    // back. Were the limit 10, then 12 added recordings and 3 events would list 10 recordings and
    // end with "... and 5 more".
    size_t total = change.recordingsAdded.size() + change.recordingsChanged.size() +
                   change.recordingsRemoved.size() + change.eventsAdded.size();
    if (total > listed) text += "    ... and " + Count(total - listed) + " more\n";
    return text;
}

std::string FormatHeading(const WatchReport& report) {
    std::string heading = report.kindKnown ? KindName(report.kind) : "device of unknown kind";
    heading += " at " + report.address;
    if (!report.demo.empty()) heading += " (simulated: " + report.demo + ")";
    if (report.kindKnown) heading += ", hardware version " + Hex32(report.hwVersion);
    heading += ", tracks: ";
    if (report.allTracks) {
        heading += "all";
    } else {
        std::string list;
        for (int32_t number : report.filter) {
            list += (list.empty() ? "" : ",") + std::to_string(number);
        }
        heading += list;
    }
    heading += report.updates ? ", updates: on" : ", updates: off";
    if (report.range.Active()) {
        heading += ", range: ";
        heading += report.range.hasFrom ? FormatTime(DateTimeOf(report.range.from)) : "start";
        heading += " .. ";
        heading += report.range.hasTo ? FormatTime(DateTimeOf(report.range.to)) : "end";
    }
    return heading;
}

std::string FormatSummary(const WatchReport& report) {
    size_t recordings = 0;
    size_t events = 0;
    for (const TrackSnapshot& track : report.tracks) {
        recordings += track.recordings.size();
        events += track.events.size();
    }
    // With --follow the load and the watch after it are told apart.
    const bool watchedOn = report.outcome == Outcome::kComplete && report.loadedAfter >= 0;
    char elapsed[64];
    if (watchedOn) {
        snprintf(elapsed, sizeof elapsed, "%.1fs, watched for %.1fs", report.loadedAfter,
                 report.elapsed);
    } else {
        snprintf(elapsed, sizeof elapsed, "%.1fs", report.elapsed);
    }
    std::string summary = Plural(report.tracks.size(), "track") + ", " +
                          Plural(recordings, "recording") + ", " + Plural(events, "event") + ": " +
                          OutcomeName(report.outcome) + " after " + elapsed;
    if (!report.missingTracks.empty()) {
        std::string list;
        for (uint32_t number : report.missingTracks) {
            list +=
                (list.empty() ? "" : ",") + std::to_string(static_cast<unsigned long long>(number));
        }
        summary += "; the device has no track " + list;
    }
    return summary;
}

std::string FormatGapTable(const WatchReport& report) {
    long long from = 0;
    long long to = 0;
    if (!CoverageSpan(report.tracks, report.range, &from, &to)) {
        return "Gaps: no recordings and no range to look in.\n";
    }
    std::string text = "Gaps of at least " + FormatLength(report.minGapMillis) + " in " +
                       FormatTime(DateTimeOf(from)) + " .. " + FormatTime(DateTimeOf(to)) + ":\n";
    size_t nameWidth = 1;
    std::vector<std::string> names;
    for (const TrackSnapshot& track : report.tracks) {
        names.push_back(FitWidth(track.name.empty() ? "-" : TerminalSafe(track.name), 32));
        nameWidth = std::max(nameWidth, DisplayWidth(names.back()));
    }
    for (size_t i = 0; i < report.tracks.size(); ++i) {
        const TrackSnapshot& track = report.tracks[i];
        const TrackCoverage& coverage = track.coverage;
        char line[96];
        snprintf(line, sizeof line, "%5llu  ", static_cast<unsigned long long>(track.number));
        text += line + names[i] + std::string(nameWidth - DisplayWidth(names[i]), ' ');
        snprintf(line, sizeof line, "  recorded %5.1f%%, ", coverage.share * 100.0);
        text += line + Plural(coverage.gaps.size(), "gap") + "\n";
        for (const Gap& gap : coverage.gaps) {
            text += "       " + FormatTime(DateTimeOf(gap.begin)) + " .. " +
                    FormatTime(DateTimeOf(gap.end)) + "  " + FormatLength(gap.end - gap.begin) +
                    "\n";
        }
    }
    return text;
}

// The status line is given the same stream that PrintProgress writes to, which is why the print
// helpers suspend it before they write.
TextOutput::TextOutput(FILE* out, FILE* progress, bool liveStatus, bool follow)
    : out_(out), progress_(progress), follow_(follow), statusLine_(progress, liveStatus) {}

void TextOutput::Begin(const WatchReport& report) { PrintProgress(FormatHeading(report) + "\n"); }

void TextOutput::Progress(const LoadProgress& progress) {
    // Once the table has been printed, further load progress is dropped; drawing it would bring
    // the finished status line back among the change lines.
    if (!loaded_) statusLine_.Show(progress);
}

void TextOutput::Status(double elapsed, velto::mdb::Status status) {
    PrintLines(Elapsed(elapsed) + "  device " + StatusName(status) + "\n");
}

void TextOutput::Content(double elapsed, const TrackChange& change) {
    PrintLines(FormatChangeText(elapsed, change));
}

void TextOutput::Dropped(size_t count) {
    // Goes to the results stream, so that whoever reads the changes there sees that the sequence
    // has a hole in it.
    PrintLines("(" + Plural(count, "report") + " dropped: the output did not keep up)\n");
}

void TextOutput::DeviceUp(double elapsed) {
    PrintProgress(Elapsed(elapsed) + "  the device is up\n");
}

// Ends the status line before the table is printed, and sets loaded_ so that neither Progress nor
// Finish touches that line again.
void TextOutput::Loaded(const WatchReport& report, const LoadProgress& progress) {
    statusLine_.Finish(progress);
    loaded_ = true;
    PrintTable(report);
    PrintProgress("Watching for changes; Ctrl-C ends.\n");
}

void TextOutput::Finish(const WatchReport& report, const LoadProgress& progress) {
    // Loaded has already finished the status line if it ran, so this covers a run that ended
    // without it.
    if (!loaded_) statusLine_.Finish(progress);
    // When following, Loaded has printed the table and the changes since then have been listed
    // line by line, so it is not repeated. A run that ends before loading completes still gets a
    // table of what the report holds.
    if (!follow_ || !loaded_) {
        PrintTable(report);
    }
    PrintProgress(FormatSummary(report) + "\n");
}

// Flushed on every call, so a change shows up at once even when the output is a pipe or a file,
// which stdio would otherwise buffer in blocks.
void TextOutput::PrintLines(const std::string& text) {
    statusLine_.Suspend();
    fputs(text.c_str(), out_);
    fflush(out_);
}

void TextOutput::PrintProgress(const std::string& text) {
    statusLine_.Suspend();
    // The results are flushed before anything goes to the other stream, so that the two keep their
    // order when both lead to the same terminal.
    fflush(out_);
    fputs(text.c_str(), progress_);
    fflush(progress_);
}

void TextOutput::PrintTable(const WatchReport& report) {
    statusLine_.Suspend();
    if (report.tracks.empty()) {
        // A diagnostic, not a table: standard output stays empty for a script.
        PrintProgress("The cache holds no tracks.\n");
    } else {
        fputs(FormatTrackTable(report.tracks, report.range, tableColumns_).c_str(), out_);
        if (report.gaps) fputs(FormatGapTable(report).c_str(), out_);
    }
    fflush(out_);
}

}  // namespace mdbwatch
