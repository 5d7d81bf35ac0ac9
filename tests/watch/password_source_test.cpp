#include "mdb-watch/password_source.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace mdbwatch {
namespace {

// A file in the test's working directory, removed at the end.
class TempFile {
public:
    // Binary mode keeps the bytes as given, so line ends and zero bytes reach the reader unchanged
    // on every platform. A failed open is reported by the expectation, and the null check keeps
    // the test from crashing on it.
    TempFile(const std::string& name, const std::string& content) : path_(name) {
        FILE* file = fopen(path_.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            fwrite(content.data(), 1, content.size(), file);
            fclose(file);
        }
    }
    ~TempFile() { remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class PasswordSourceTest : public ::testing::Test {
protected:
    // Inputs with a user and a prompt but no file or variable; each test adds what it needs. The
    // prompt captures the fixture, so the inputs must not outlive the test, and it reads
    // `terminal_` and `typed_` when called, not when built.
    PasswordInputs Inputs() {
        PasswordInputs inputs;
        inputs.hasUser = true;
        inputs.prompt = [this](const std::string& prompt, std::string* password) {
            ++prompts_;
            lastPrompt_ = prompt;
            // Returns before touching `password`, so a caller that wants an empty password here
            // has to clear it itself.
            if (!terminal_) return false;
            *password = typed_;
            return true;
        };
        return inputs;
    }

    int prompts_ = 0;
    std::string lastPrompt_;
    bool terminal_ = true;
    std::string typed_ = "typed-secret";
};

TEST_F(PasswordSourceTest, TheFileComesFirstThenTheVariableThenThePrompt) {
    TempFile file("watch_password_order.txt", "from-file\n");
    PasswordInputs inputs = Inputs();
    inputs.passwordFile = file.path();
    inputs.hasVariable = true;
    inputs.variable = "from-variable";
    std::string password;
    std::string error;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error)) << error;
    EXPECT_EQ(password, "from-file");

    // An empty path means that no file was given. The variable has been set since the first call,
    // so only the order of the sources kept it from being used.
    inputs.passwordFile.clear();
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(password, "from-variable");

    inputs.hasVariable = false;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(password, "typed-secret");
    // Counted over all three calls: the file and the variable each answered without a prompt.
    EXPECT_EQ(prompts_, 1);
    EXPECT_EQ(lastPrompt_, "Password: ");
}

// As ssh and psql do: a password file others may read is taken, with a warning that names the
// file and not the password.
TEST_F(PasswordSourceTest, AFileOthersMayReadIsTakenWithAWarning) {
    TempFile file("watch_password_open.txt", "open-secret\n");
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open to others" : "private");
        PasswordInputs inputs = Inputs();
        inputs.passwordFile = file.path();
        std::string asked;
        inputs.othersMayRead = [&asked, open](const std::string& path) {
            asked = path;
            return open;
        };
        std::vector<std::string> warnings;
        inputs.warn = [&warnings](const std::string& warning) { warnings.push_back(warning); };
        std::string password;
        std::string error;
        ASSERT_TRUE(ResolvePassword(inputs, &password, &error)) << error;
        EXPECT_EQ(password, "open-secret");
        EXPECT_EQ(asked, file.path());
        ASSERT_EQ(warnings.size(), open ? 1u : 0u);
        if (!open) continue;
        EXPECT_NE(warnings[0].find("other users may read the password file " + file.path()),
                  std::string::npos)
            << warnings[0];
        EXPECT_EQ(warnings[0].find("open-secret"), std::string::npos);
    }
}

TEST_F(PasswordSourceTest, AnEmptyVariableIsAnEmptyPasswordAndNoPrompt) {
    PasswordInputs inputs = Inputs();
    inputs.hasVariable = true;
    // The stale text shows that the result is overwritten even when the password found is empty.
    std::string password = "stale";
    std::string error;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(password, "");
    EXPECT_EQ(prompts_, 0);
}

TEST_F(PasswordSourceTest, WithoutATerminalThePasswordIsEmpty) {
    terminal_ = false;
    PasswordInputs inputs = Inputs();
    std::string password = "stale";
    std::string error;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(password, "");
    // The prompt was tried once, and its refusal gives an empty password, not an error.
    EXPECT_EQ(prompts_, 1);
}

TEST_F(PasswordSourceTest, WithoutAUserNoSourceIsAsked) {
    TempFile file("watch_password_nouser.txt", "unused");
    PasswordInputs inputs = Inputs();
    inputs.hasUser = false;
    // Both sources are filled in and would give "unused", so the empty result can come only from
    // the missing user.
    inputs.passwordFile = file.path();
    inputs.hasVariable = true;
    inputs.variable = "unused";
    std::string password = "stale";
    std::string error;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(password, "");
    EXPECT_EQ(prompts_, 0);
}

TEST(PasswordFileContentTest, TakesTheFirstLineWithoutItsEnd) {
    struct Case {
        std::string content;
        std::string password;
    };
    // Only the line end is cut, either "\n" or "\r\n". Spaces and non-ASCII bytes stay, and an
    // empty first line gives an empty password even when text follows it.
    const Case cases[] = {
        {"secret", "secret"},
        {"secret\n", "secret"},
        {"secret\r\n", "secret"},
        {"first\nsecond", "first"},
        {"", ""},
        {"\nsecond", ""},
        {" spaced out \n", " spaced out "},
        {"p\xC3\xA4ss\n", "p\xC3\xA4ss"},
    };
    for (const Case& c : cases) {
        std::string password;
        ASSERT_TRUE(PasswordFromFileContent(c.content, &password));
        EXPECT_EQ(password, c.password);
    }
    std::string password;
    // The length 5 is passed explicitly because building the string from the literal alone would
    // stop at the zero byte and leave "ab".
    EXPECT_FALSE(PasswordFromFileContent(std::string("ab\0cd", 5), &password));
}

TEST_F(PasswordSourceTest, FileErrorsNameTheFileButNotItsContent) {
    const std::string secret = "Quokka-41-secret";
    std::string password;
    std::string error;

    PasswordInputs inputs = Inputs();
    inputs.passwordFile = "watch_password_missing.txt";
    EXPECT_FALSE(ResolvePassword(inputs, &password, &error));
    EXPECT_NE(error.find("watch_password_missing.txt"), std::string::npos) << error;

    // The secret stands before the zero byte, so an error that quoted what was read up to there
    // would reveal it.
    TempFile zero("watch_password_zero.txt", secret + std::string(1, '\0') + "\n");
    inputs.passwordFile = zero.path();
    EXPECT_FALSE(ResolvePassword(inputs, &password, &error));
    EXPECT_EQ(error.find(secret), std::string::npos) << error;

    // The secret's 16 characters come on top of the limit, so the file is 16 bytes too large.
    TempFile large("watch_password_large.txt", secret + std::string(kMaxPasswordFileSize, 'x'));
    inputs.passwordFile = large.path();
    EXPECT_FALSE(ResolvePassword(inputs, &password, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_EQ(error.find(secret), std::string::npos) << error;
    // A file that fails is final: none of the three errors falls through to the prompt.
    EXPECT_EQ(prompts_, 0);
}

// Together with the oversized file above, this fixes the limit as inclusive. No prompt is set,
// since the file answers first, and without a line end the whole content is the password.
TEST(PasswordFileContentTest, AFileOfExactlyTheLimitIsRead) {
    TempFile file("watch_password_limit.txt", std::string(kMaxPasswordFileSize, 'k'));
    PasswordInputs inputs;
    inputs.hasUser = true;
    inputs.passwordFile = file.path();
    std::string password;
    std::string error;
    ASSERT_TRUE(ResolvePassword(inputs, &password, &error)) << error;
    EXPECT_EQ(password.size(), kMaxPasswordFileSize);
}

TEST(WipeStringTest, LeavesAnEmptyString) {
    std::string text = "secret";
    WipeString(&text);
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace mdbwatch
