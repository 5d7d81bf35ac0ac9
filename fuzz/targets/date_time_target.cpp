// DateTime from text, and the conversions of the value it reads.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <velto/mdb/date_time.h>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "platform/platform.h"

namespace velto {
namespace fuzz {

int FuzzDateTimeText(const uint8_t* data, size_t size) {
    const std::string text = TextOf(data, size);
    mdb::DateTime value;
    value = text.c_str();

    // Format writes 23 characters and a zero, whatever the value holds.
    char formatted[32];
    memset(formatted, 'x', sizeof formatted);
    value.Format(formatted);
    if (strlen(formatted) != 23 || formatted[24] != 'x')
        Fatal("Format wrote other than 23 characters");

    if (value.getMilliSeconds() <= 999) {
        // What Format writes reads back as the same value, and so does the calendar form.
        mdb::DateTime reread;
        reread = formatted;
        if (!(reread == value)) Fatal("Format and text assignment disagree on " + text);
        SYSTEMTIME calendar = value;
        mdb::DateTime fromCalendar(&calendar);
        if (!(fromCalendar == value))
            Fatal("the calendar form of " + text + " reads back otherwise");
    }
    double date = value;
    mdb::DateTime fromDate;
    fromDate = date;
    VARIANT variant = value;
    mdb::DateTime fromVariant;
    fromVariant = variant;
    mdb::DateTime sum = value + fromDate;
    sum += value;
    (void)(sum - fromVariant);
    return 0;
}

}  // namespace fuzz
}  // namespace velto
