// Starts a Windows program with an exact command line, as execv does on
// POSIX: wine_exec PROGRAM COMMANDLINE. PROGRAM names the file to run,
// COMMANDLINE is the text the program gets from GetCommandLineW, its first
// item included. Waits for the program and ends with its exit code; 125 for
// wrong usage, 126 when the program does not start. Ctrl-C is left to the
// program: this launcher outlives it to report its exit code.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace
{

wchar_t line[32768];

BOOL WINAPI LeaveCtrlToTheProgram(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

int Fail(const char *what)
{
    fprintf(stderr, "wine_exec: %s failed, error %lu\n", what, GetLastError());
    return 126;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3 || wcslen(argv[2]) >= sizeof line / sizeof line[0]) {
        fprintf(stderr, "usage: wine_exec PROGRAM COMMANDLINE\n");
        return 125;
    }
    wcscpy(line, argv[2]);
    // A handler, not the ignore flag: that one the program would inherit.
    if (!SetConsoleCtrlHandler(LeaveCtrlToTheProgram, TRUE)) {
        return Fail("SetConsoleCtrlHandler");
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[1], line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        return Fail("CreateProcessW");
    }
    CloseHandle(pi.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(pi.hProcess, &code)) {
        return Fail("waiting for the program");
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
