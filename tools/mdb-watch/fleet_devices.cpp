#include "mdb-watch/fleet_devices.h"

#include <stdio.h>

#include "mdb-watch/device_kind.h"

namespace mdbwatch {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line without its comment and the blanks around what is left.
std::string Significant(const std::string& line) {
    size_t end = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
            end = i;
            break;
        }
    }
    size_t begin = 0;
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && (IsBlank(line[end - 1]) || line[end - 1] == '\r')) --end;
    return line.substr(begin, end - begin);
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

bool ParseKindField(const std::string& text, FleetDevice* device) {
    if (text == "auto") return true;
    DeviceKind kind;
    if (ParseKind(text, &kind)) {
        device->hwGiven = true;
        device->hwVersion = HwVersionOf(kind);
        return true;
    }
    uint32_t word;
    if (ParseWord(text, &word)) {
        device->hwGiven = true;
        device->hwVersion = word;
        return true;
    }
    return false;
}

}  // namespace

bool AddFleetDevice(const FleetDevice& device, std::vector<FleetDevice>* devices,
                    std::string* error) {
    const std::string shown = DisplayAddress(device.target);
    for (const FleetDevice& known : *devices) {
        if (DisplayAddress(known.target) == shown) {
            *error = shown + " is given twice";
            return false;
        }
    }
    if (devices->size() >= kMaxFleetDevices) {
        *error = "more than " + std::to_string(kMaxFleetDevices) + " devices";
        return false;
    }
    devices->push_back(device);
    return true;
}

bool ParseDeviceList(const std::string& text, const std::string& origin,
                     std::vector<FleetDevice>* devices, std::string* error) {
    std::vector<FleetDevice> parsed;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::string where = origin + ": line " + std::to_string(lineNumber) + ": ";
        if (line.size() > kMaxDeviceLineBytes) {
            *error = where + "longer than " + std::to_string(kMaxDeviceLineBytes) + " bytes";
            return false;
        }
        std::vector<std::string> fields = Fields(Significant(line));
        if (fields.empty()) continue;
        if (fields.size() > 2) {
            *error = where + "expected an address and optionally its kind, found " +
                     std::to_string(fields.size()) + " fields";
            return false;
        }
        FleetDevice device;
        std::string why;
        if (!ParseTargetAddress(fields[0], &device.target, &why)) {
            *error = where + why;
            return false;
        }
        if (fields.size() == 2 && !ParseKindField(fields[1], &device)) {
            *error = where +
                     "the kind is auto, partition, tracklist, recorder or a hardware version "
                     "word (0x10000000)";
            return false;
        }
        if (!AddFleetDevice(device, &parsed, &why)) {
            *error = where + why;
            return false;
        }
    }
    if (parsed.empty()) {
        *error = origin + ": no device address in it";
        return false;
    }
    *devices = parsed;
    return true;
}

bool ReadDeviceFile(const std::string& path, size_t maxBytes, std::string* text,
                    std::string* error) {
    const bool standardInput = path == "-";
    FILE* file = standardInput ? stdin : fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read the device file " + path;
        return false;
    }
    std::string read;
    char buffer[4096];
    bool tooLarge = false;
    while (true) {
        size_t got = fread(buffer, 1, sizeof buffer, file);
        if (got == 0) break;
        if (read.size() + got > maxBytes) {
            tooLarge = true;
            break;
        }
        read.append(buffer, got);
    }
    const bool failed = ferror(file) != 0;
    if (!standardInput) fclose(file);
    const std::string name = standardInput ? "standard input" : path;
    if (tooLarge) {
        *error =
            "the device file " + name + " is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (failed) {
        *error = "cannot read the device file " + name;
        return false;
    }
    *text = read;
    return true;
}

}  // namespace mdbwatch
