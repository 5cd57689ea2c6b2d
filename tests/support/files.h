// Test support: temporary folders and whole files.
#pragma once

#include <map>
#include <string>

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir
{
  public:
    explicit TempDir(const char *prefix = "qln");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string File(const std::string &name) const
    {
        return path + "/" + name;
    }

    std::string path;
};

bool Exists(const std::string &path); // also a dangling link
std::string ReadFile(const std::string &path);
// Creates the folders of path as needed.
void WriteFile(const std::string &path, const std::string &content);

// Every folder and file under root: relative path to content, "<folder>" for
// folders, " (read-only)" added for files without write permission.
std::map<std::string, std::string> Tree(const std::string &root);

bool EndsWith(const std::string &s, const std::string &tail);
