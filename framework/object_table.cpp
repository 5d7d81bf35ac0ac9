/*
 * Keeps live, total and peak counts per name in one shared table. Constructing or copying a
 * CObjectInfo reports +1 and destroying it reports -1, each through Update under the table's
 * critical section. A record stays after its current count falls to 0, so the closing Dump still
 * covers names with no live objects.
 */
#include "framework/object_table.h"

#include "framework/lock.h"
#include "framework/quarl_log.h"

CObjectInfo::CObjectInfo(const char* name) {
    this->name = name ? name : "";
    // Update finds the record by name, so the name is set first.
    CObjectTable::GetInstance().Update(*this, +1);
}

CObjectInfo::CObjectInfo(const CObjectInfo& other) : tagOBJECT_INFO() {
    name = other.name;
    CObjectTable::GetInstance().Update(*this, +1);
}

CObjectInfo::~CObjectInfo() { CObjectTable::GetInstance().Update(*this, -1); }

CObjectTable::CObjectTable() : name("DEFAULT") { InitializeCriticalSection(&lock); }

CObjectTable::~CObjectTable() {
    // Dump enters the critical section and walks the records, so it runs before both are torn
    // down.
    Dump();
    for (auto& record : records) delete record.second;
    records.clear();
    DeleteCriticalSection(&lock);
}

CObjectTable& CObjectTable::GetInstance() {
    static CObjectTable table;
    return table;
}

void CObjectTable::Update(const tagOBJECT_INFO& info, int delta) {
    CScopedLock hold(&lock);
    auto found = records.find(info.name);
    if (found == records.end()) {
        tagOBJECT_INFO* record = new tagOBJECT_INFO;
        record->name = info.name;
        record->current = delta;
        record->total = delta;
        record->maximum = delta;
        records.emplace(info.name, record);
        return;
    }
    tagOBJECT_INFO& record = *found->second;
    record.current += delta;
    // Made, made, destroyed, made gives current 2, total 3, maximum 2: a negative delta leaves
    // total alone.
    if (delta >= 0) record.total += delta;
    if (record.maximum < record.current) record.maximum = record.current;
}

void CObjectTable::Dump() {
    CScopedLock hold(&lock);
    for (const auto& record : records) {
        const tagOBJECT_INFO& counts = *record.second;
        Quarl_Log::GetInstancePtr()->LogMessageEx(
            name.c_str(), counts.name.c_str(), "REF_COUNT", 3, "Current %d: Total %d: Maximum %d.",
            static_cast<int>(counts.current), static_cast<int>(counts.total),
            static_cast<int>(counts.maximum));
    }
}

bool CObjectTable::Lookup(const std::string& recordName, tagOBJECT_INFO* info) {
    CScopedLock hold(&lock);
    auto found = records.find(recordName);
    if (found == records.end()) return false;
    *info = *found->second;
    return true;
}
