/*
 * Pins the wording of the progress line and the moments at which a StatusLineWriter puts it out.
 * The writer tests send output into a temporary file and read it back through CapturedFile. The
 * writer's second argument selects plain lines ended by a newline (false) or one live line redrawn
 * after a carriage return (true). Timing follows the elapsed value in the progress passed in, so
 * the tests play through seconds without sleeping, and the order of the calls matters.
 */
#include "mdb-watch/status_line.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

namespace mdbwatch {
namespace {

// What a writer put into a temporary file.
class CapturedFile {
public:
    // A tmpfile() stream has no name to choose and is removed when it is closed, so tests leave
    // nothing behind.
    CapturedFile() : file_(tmpfile()) {}
    ~CapturedFile() {
        if (file_ != nullptr) fclose(file_);
    }
    FILE* get() { return file_; }
    // Returns everything written so far without consuming it, so a test can read, let the writer
    // go on, and read again.
    std::string Text() {
        fflush(file_);
        // After writing, the position is at the end of the file, so it doubles as the size.
        long size = ftell(file_);
        std::string text(static_cast<size_t>(size), '\0');
        rewind(file_);
        size_t got = fread(&text[0], 1, text.size(), file_);
        text.resize(got);
        // C requires a reposition between reading and writing on one stream. Going to the end also
        // makes the next write append and keeps ftell() equal to the size in the next call.
        fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    FILE* file_;
};

// Known, wanted and ready stay equal, so the line has no "wanted" part unless a test lowers that
// count; status, completed tracks and time are what the callers vary.
LoadProgress Progress(velto::mdb::Status status, size_t complete, double elapsed) {
    LoadProgress progress;
    progress.hasStatus = true;
    progress.deviceStatus = status;
    progress.known = 4;
    progress.wanted = 4;
    progress.ready = 4;
    progress.complete = complete;
    progress.recordings = 130;
    progress.events = 620;
    progress.elapsed = elapsed;
    return progress;
}

TEST(StatusLineTest, NamesTheStateTheTracksAndTheRecords) {
    // 1.25 is exact in binary, so rounding it to one decimal is a tie, and the expected text takes
    // the even digit: 1.2s.
    EXPECT_EQ(FormatStatusLine(Progress(velto::mdb::StatusReady, 2, 1.25)),
              "ready  tracks: 4 ready, 2 complete of 4 known  recordings: 130  events: 620  1.2s");
    LoadProgress filtered = Progress(velto::mdb::StatusReady, 1, 0);
    filtered.wanted = 1;
    filtered.ready = 1;
    EXPECT_EQ(FormatStatusLine(filtered),
              "ready  tracks: 1 ready, 1 complete of 1 wanted of 4 known  recordings: 130  "
              "events: 620  0.0s");
    // Just the ten characters of "connecting" are compared, which leaves the counts after them
    // open.
    EXPECT_EQ(FormatStatusLine(LoadProgress()).compare(0, 10, "connecting"), 0);
}

TEST(StatusLineTest, SaysItWaitsAndRetriesWhileTheDeviceIsNotUp) {
    LoadProgress waiting = Progress(velto::mdb::StatusSearching, 0, 3.0);
    waiting.waiting = "the device refused the connection";
    const std::string said =
        "waiting for the device (the device refused the connection), retrying  tracks: ";
    EXPECT_EQ(FormatStatusLine(waiting).compare(0, said.size(), said), 0)
        << FormatStatusLine(waiting);

    // A plain line comes as soon as the waiting begins or ends, as at a change of state.
    CapturedFile out;
    StatusLineWriter writer(out.get(), false);
    writer.Show(Progress(velto::mdb::StatusSearching, 0, 0.0));
    waiting.elapsed = 0.1;
    writer.Show(waiting);
    // The status is StatusSearching in all three calls and they span 0.2 seconds, so neither a new
    // state nor the passing of a second explains lines two and three; the waiting text does.
    writer.Show(Progress(velto::mdb::StatusSearching, 0, 0.2));
    std::string text = out.Text();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 3u) << text;
}

TEST(StatusLineTest, PlainLinesComeAtAChangeOfStateAndOnceASecond) {
    CapturedFile out;
    StatusLineWriter writer(out.get(), false);
    writer.Show(Progress(velto::mdb::StatusSearching, 0, 0.0));  // first: written
    writer.Show(Progress(velto::mdb::StatusSearching, 0, 0.3));  // too soon
    writer.Show(Progress(velto::mdb::StatusReady, 1, 0.4));      // new state: written
    writer.Show(Progress(velto::mdb::StatusReady, 2, 0.9));      // too soon
    // The last line went out at 0.4, so 1.5 is 1.1 seconds later, while 0.9 was just 0.5 later.
    writer.Show(Progress(velto::mdb::StatusReady, 3, 1.5));      // a second on: written
    writer.Finish(Progress(velto::mdb::StatusReady, 4, 1.6));    // the last one: written
    writer.Finish(Progress(velto::mdb::StatusReady, 4, 1.6));    // already written
    std::string text = out.Text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 4u) << text;
    // Two complete tracks occur only in the skipped call at 0.9, so this tells which call was
    // dropped, where the line count tells just how many.
    EXPECT_EQ(text.find("2 complete"), std::string::npos) << text;
}

TEST(StatusLineTest, ALiveLineIsRedrawnInPlaceAndClearedForOtherOutput) {
    CapturedFile out;
    StatusLineWriter writer(out.get(), true);
    // The first line has to be the longer one, or the size subtraction in the expected text below
    // would wrap around. Elapsed time runs backwards here, but the change of state still forces
    // the second drawing.
    writer.Show(Progress(velto::mdb::StatusSearching, 0, 10.0));
    writer.Show(Progress(velto::mdb::StatusReady, 1, 1.0));
    std::string text = out.Text();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::string first = FormatStatusLine(Progress(velto::mdb::StatusSearching, 0, 10.0));
    std::string second = FormatStatusLine(Progress(velto::mdb::StatusReady, 1, 1.0));
    // The shorter second line is padded over the first.
    EXPECT_EQ(text, "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' '));

    // Within a tenth of a second of the last drawing, the same state is not drawn again.
    writer.Show(Progress(velto::mdb::StatusReady, 2, 1.05));
    EXPECT_EQ(out.Text(), text);

    // Suspending overwrites the line with blanks and returns to column zero, so other output
    // starts on an empty line.
    writer.Suspend();
    EXPECT_EQ(out.Text(), text + "\r" + std::string(second.size(), ' ') + "\r");
    // A cleared line comes back with the next progress.
    writer.Show(Progress(velto::mdb::StatusReady, 2, 1.06));
    // 1.06 is still within a tenth of a second of the drawing at 1.0 and the state is unchanged,
    // so it is the clearing that lets this drawing through.
    EXPECT_NE(out.Text().find(FormatStatusLine(Progress(velto::mdb::StatusReady, 2, 1.06))),
              std::string::npos);
    writer.Finish(Progress(velto::mdb::StatusReady, 4, 2.0));
    std::string finished = out.Text();
    EXPECT_EQ(finished.back(), '\n');
}

// A line as wide as the terminal wraps, and every redraw would then start a new line.
TEST(StatusLineTest, ALiveLineNeverReachesTheTerminalsLastColumn) {
    for (size_t columns : {size_t(80), size_t(40), size_t(20)}) {
        SCOPED_TRACE(columns);
        CapturedFile out;
        StatusLineWriter writer(out.get(), true, [columns] { return columns; });
        LoadProgress wide = Progress(velto::mdb::StatusLoading, 1234, 100000.0);
        wide.known = wide.wanted = wide.ready = 123456;
        wide.recordings = 123456789;
        wide.events = 987654321;
        // Guards the premise: the uncut line is at least 80 characters, too long for each of the
        // three widths.
        ASSERT_GE(FormatStatusLine(wide).size(), 80u);
        writer.Show(wide);
        writer.Show(Progress(velto::mdb::StatusReady, 1, 1.0));
        writer.Suspend();
        writer.Finish(Progress(velto::mdb::StatusComplete, 4, 2.0));
        std::string text = out.Text();
        size_t start = 0;
        // Running to i == text.size() also measures the piece after the last separator. Padding
        // and blanking spaces count too, so at 80 columns a piece may hold at most 79 characters.
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
                EXPECT_LT(i - start, columns) << text.substr(start, i - start);
                start = i + 1;
            }
        }
        // The wide line cannot fit, and '~' marks where it was cut.
        EXPECT_NE(text.find('~'), std::string::npos);
    }
}

}  // namespace
}  // namespace mdbwatch
