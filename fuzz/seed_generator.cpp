// Writes the seed inputs of every fuzz target into a directory, one folder per target.
//
//   velto_fuzz_seeds OUTDIR
#include <stdio.h>

#include <set>
#include <string>

#include <sys/stat.h>

#include "fuzz/harness/seed_inputs.h"

// Stops at the first file that cannot be written and returns 1, leaving the earlier ones in place;
// wrong usage returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // The result is ignored because the directory may already exist; if it could not be made,
    // fopen fails below.
    mkdir(root.c_str(), 0755);
    std::set<std::string> made;
    int written = 0;
    for (const velto::fuzz::SeedInput& seed : velto::fuzz::SeedInputs()) {
        const std::string dir = root + "/" + seed.target;
        if (made.insert(dir).second) mkdir(dir.c_str(), 0755);
        const std::string path = dir + "/" + seed.name;
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr) {
            perror(path.c_str());
            return 1;
        }
        // An empty seed skips fwrite and still leaves a file of zero bytes.
        const bool ok = seed.bytes.empty() ||
                        fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) == seed.bytes.size();
        // Closing comes first in the test, so the file is closed even after a short write, and
        // errors in flushing are caught.
        if (fclose(file) != 0 || !ok) {
            perror(path.c_str());
            return 1;
        }
        ++written;
    }
    printf("%d seeds written to %s\n", written, root.c_str());
    return 0;
}
