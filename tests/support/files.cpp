/*
 * Gives tests a scratch folder that lives as long as its object, and reads, writes and lists files
 * as whole strings. Failed reads and writes throw, so a test stops there instead of comparing
 * empty text.
 */
#include "files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir(const char *prefix)
{
    std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
    // mkdtemp replaces the X characters in place, so name holds the real folder only after this
    // call.
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + name);
    }
    path = name;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool Exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    // A failed open is caught here too, because the stream stays in its failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::map<std::string, std::string> Tree(const std::string &root)
{
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            tree[rel] = "<folder>";
        } else {
            const bool readOnly =
                (e.status().permissions() & fs::perms::owner_write) == fs::perms::none;
            tree[rel] = ReadFile(e.path()) + (readOnly ? " (read-only)" : "");
        }
    }
    return tree;
}

bool EndsWith(const std::string &s, const std::string &tail)
{
    // The size test comes first, since the unsigned subtraction would wrap for a shorter s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
