// The version the programs report: one line, the program's name and the
// version text of the generated header, whose form the header states.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "process.h"
#include "qln_version.h"

namespace
{

TEST(Version, TextIsTheProjectVersionAndTheCommit)
{
    EXPECT_EQ(std::string(qln_Version), QLN_PROJECT_VERSION);
    const std::string git = qln_VersionGit;
    const std::string text = qln_VersionText;
    if (git.empty()) {
        EXPECT_EQ(text, qln_Version);
    } else {
        EXPECT_TRUE(std::regex_match(git, std::regex("[0-9a-f]{7,}(-dirty)?"))) << git;
        EXPECT_EQ(text, std::string(qln_Version) + " (git " + git + ")");
    }
    // Built from a git work tree: the commit is there.
    if (std::filesystem::exists(QLN_SOURCE_DIR "/.git")) {
        EXPECT_FALSE(git.empty());
    }
}

TEST(Version, BlockcheckPrintsItsNameAndVersion)
{
    const RunResult r = RunProgram(QLN_BLOCKCHECK, {"blockcheck", "--version"}, "/");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("blockcheck ") + qln_VersionText + "\n");
}

} // namespace
