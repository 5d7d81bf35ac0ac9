// Object accounting: per class name, how many objects of an accounted class are alive, how
// many were ever made and the most that were alive at once. The process-wide table writes
// these counts to the log when the library unloads.
//
// An accounted class derives from CObjectInfo with its accounting name. Objects may be made
// and destroyed on any thread: the table holds its critical section for every change.
#ifndef VELTO_FRAMEWORK_OBJECT_TABLE_H
#define VELTO_FRAMEWORK_OBJECT_TABLE_H

#include <map>
#include <string>

#include "platform/platform.h"

// The counts of one accounted class name.
struct tagOBJECT_INFO {
    std::string name;
    LONG current = 0;  // objects alive now
    LONG total = 0;    // objects made since the table was created
    LONG maximum = 0;  // the highest value `current` has reached
};

// The base of an accounted object: counts the object in the process-wide table under `name`
// from construction to destruction. Only `name` is used in the object; the counts live in
// the table.
class CObjectInfo : public tagOBJECT_INFO {
public:
    explicit CObjectInfo(const char* name);
    // A copy is one more object of the same name.
    CObjectInfo(const CObjectInfo& other);
    // Assignment keeps the object's own name, so that the counts stay balanced.
    CObjectInfo& operator=(const CObjectInfo&) { return *this; }
    virtual ~CObjectInfo();
};

// A table of counts by class name. The process has one (GetInstance); tests make their own.
class CObjectTable {
public:
    CObjectTable();
    // Writes the report (Dump), then frees the records.
    virtual ~CObjectTable();
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // The process-wide table: made once on first use, also when several threads reach this
    // together; destroyed with the library's other static objects.
    static CObjectTable& GetInstance();

    // Adds `delta` to the counts of `info.name` (a first sighting sets all three to `delta`).
    void Update(const tagOBJECT_INFO& info, int delta);

    // Writes one line per record, in ascending byte order of the names:
    // class "DEFAULT", function the record's name, address "REF_COUNT", level 3,
    // "Current %d: Total %d: Maximum %d.".
    void Dump();

    // Copies the counts of `recordName` into `info`; false when the name was never seen.
    bool Lookup(const std::string& recordName, tagOBJECT_INFO* info);

private:
    CRITICAL_SECTION lock;
    std::map<std::string, tagOBJECT_INFO*> records;  // guarded by lock
    std::string name;
};

#endif  // VELTO_FRAMEWORK_OBJECT_TABLE_H
