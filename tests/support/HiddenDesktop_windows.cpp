#include "tests/support/HiddenDesktop.h"

#include <windows.h>

void HideTheDesktop(QProcess& process, QProcessEnvironment&)
{
    // "station\desktop": a station that does not exist yet is made for the new process.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        static wchar_t desktop[] = L"QuellarUnseen\\Default";
        arguments->startupInfo->lpDesktop = desktop;
    });
}

void StartFromAConsole(QProcess& process, QProcessEnvironment&)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_CONSOLE;
        arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        arguments->startupInfo->wShowWindow = SW_HIDE;
    });
}
