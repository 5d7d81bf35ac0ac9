#include "mdb-watch/password_source.h"

#include <stdio.h>

#include <vector>

namespace mdbwatch {

const char kPasswordVariable[] = "MDB_WATCH_PASSWORD";

namespace {

bool ReadBoundedFile(const std::string& path, std::string* content, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open the password file " + path;
        return false;
    }
    // One byte above the limit tells a file of exactly 4096 bytes, which passes, from a longer
    // one, which fills all 4097.
    std::vector<char> buffer(kMaxPasswordFileSize + 1);
    size_t size = fread(buffer.data(), 1, buffer.size(), file);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = "cannot read the password file " + path;
    } else if (size > kMaxPasswordFileSize) {
        *error = "the password file " + path + " is larger than 4096 bytes";
        failed = true;
    } else {
        content->assign(buffer.data(), size);
    }
    // The volatile writes keep the compiler from dropping stores to a buffer that is about to be
    // freed.
    for (char& c : buffer) *static_cast<volatile char*>(&c) = 0;
    return !failed;
}

}  // namespace

bool PasswordFromFileContent(const std::string& content, std::string* password) {
    if (content.find('\0') != std::string::npos) return false;
    size_t end = content.find_first_of("\r\n");
    // "abc\r\nxyz" gives "abc"; a leading line end gives an empty password.
    password->assign(content, 0, end == std::string::npos ? content.size() : end);
    return true;
}

bool ResolvePassword(const PasswordInputs& inputs, std::string* password, std::string* error) {
    password->clear();
    if (!inputs.hasUser) return true;
    if (!inputs.passwordFile.empty()) {
        std::string content;
        if (!ReadBoundedFile(inputs.passwordFile, &content, error)) return false;
        bool ok = PasswordFromFileContent(content, password);
        WipeString(&content);
        if (!ok) {
            *error = "the password file " + inputs.passwordFile + " holds a zero byte";
            return false;
        }
        if (inputs.othersMayRead && inputs.warn && inputs.othersMayRead(inputs.passwordFile)) {
            inputs.warn("other users may read the password file " + inputs.passwordFile +
                        "; make it private to its owner (chmod 600 " + inputs.passwordFile + ")");
        }
        return true;
    }
    if (inputs.hasVariable) {
        *password = inputs.variable;
        return true;
    }
    if (inputs.prompt && inputs.prompt("Password: ", password)) return true;
    password->clear();
    return true;
}

void WipeString(std::string* text) {
    for (char& c : *text) *static_cast<volatile char*>(&c) = 0;
    text->clear();
}

}  // namespace mdbwatch
