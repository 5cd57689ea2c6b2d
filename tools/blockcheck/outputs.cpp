#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "report.h"

namespace fs = std::filesystem;

bool SameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) {
        return true;
    }
    // One of them does not exist yet: compare where they would be.
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && pa == pb;
}

bool WriteOutputFile(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        Complain("cannot create %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    errno = 0;
    const bool written = fwrite(data, 1, size, f) == size && fflush(f) == 0;
    const int error = errno;
    if (fclose(f) != 0 || !written) {
        remove(path.c_str());
        Complain("cannot write %s: %s", path.c_str(),
                 error != 0 ? strerror(error) : "write failed");
        return false;
    }
    return true;
}
