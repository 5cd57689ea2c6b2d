/*
 * Lays out the folders blockpack takes its default inputs from and runs the program under test
 * among them. The constructor makes the folders, SetInputs fills in the three files, and Run then
 * starts the program in cwd. The environment, read at each call, selects the program and an
 * optional launcher.
 */
#include "workspace.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string BlockpackProgram()
{
    const char *p = getenv("QLN_BLOCKPACK");
    return p != nullptr && *p != '\0' ? p : QLN_HOST_BLOCKPACK;
}

bool RunsNatively()
{
    const char *l = getenv("QLN_BLOCKPACK_LAUNCHER");
    return l == nullptr || *l == '\0';
}

Workspace::Workspace() : dir("qln_ws"), root(dir.path), cwd(root + "/proj/tools/out")
{
    // The members are initialised in declaration order, dir, root, cwd, each from the one before.
    // create_directories also makes the missing parents.
    fs::create_directories(cwd);
    fs::create_directories(root + "/proj/QuillonMemoryStatic");
    fs::create_directories(root + "/proj/QuillonMemoryFlash");
    fs::create_directories(root + "/STM_TESSARO");
}

std::string Workspace::RamFlasherHex() const
{
    return root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex";
}

std::string Workspace::BootStubHex() const
{
    return root + "/proj/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex";
}

std::string Workspace::AppHex() const
{
    return root + "/STM_TESSARO/STM_TESSARO.hex";
}

void Workspace::SetInputs(const std::string &ram, const std::string &stub,
                          const std::string &app) const
{
    WriteFile(RamFlasherHex(), ram);
    WriteFile(BootStubHex(), stub);
    WriteFile(AppHex(), app);
}

RunResult Workspace::Run(const std::vector<std::string> &args, const std::string &argv0,
                         const std::vector<std::string> &env, int timeoutSeconds) const
{
    const std::string program = BlockpackProgram();
    std::vector<std::string> items;
    std::string file;
    if (RunsNatively()) {
        file = program;
        items.push_back(argv0);
    } else {
        // RunsNatively returned false, so the variable is set and not empty, and getenv cannot
        // return null here.
        file = getenv("QLN_BLOCKPACK_LAUNCHER");
        items = {file, program, argv0};
    }
    items.insert(items.end(), args.begin(), args.end());
    return RunProgram(file, items, cwd, env, timeoutSeconds);
}
