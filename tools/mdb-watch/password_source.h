// Where the password of a device login comes from: a file, the environment or a prompt, in
// that order, and never the command line.
#ifndef MDB_WATCH_PASSWORD_SOURCE_H
#define MDB_WATCH_PASSWORD_SOURCE_H

#include <stddef.h>

#include <functional>
#include <string>

namespace mdbwatch {

// The environment variable that may hold the password.
extern const char kPasswordVariable[];
// A password file is read only up to this size.
constexpr size_t kMaxPasswordFileSize = 4096;

struct PasswordInputs {
    bool hasUser = false;      // passwords are asked for only with a user in the address
    std::string passwordFile;  // --password-file, "" when not given
    bool hasVariable = false;  // whether kPasswordVariable is set
    std::string variable;      // its value
    // Asks on the terminal; false when there is no terminal to ask on (or reading failed).
    std::function<bool(const std::string& prompt, std::string* password)> prompt;
    // Whether others than its owner may read a file, and where a warning about it goes.
    std::function<bool(const std::string& path)> othersMayRead;
    std::function<void(const std::string& warning)> warn;
};

// Sets `password` ("" when none applies) and returns true, or returns false with `error` set
// when the file cannot be read or is not a password file. The error names the file, never
// its content. A password file that others may read is taken with a warning.
bool ResolvePassword(const PasswordInputs& inputs, std::string* password, std::string* error);

// The first line of `content` without its line end; false for a text that holds a zero byte.
bool PasswordFromFileContent(const std::string& content, std::string* password);

// Overwrites the characters before clearing, so that the secret does not linger in the freed
// buffer.
void WipeString(std::string* text);

}  // namespace mdbwatch

#endif  // MDB_WATCH_PASSWORD_SOURCE_H
