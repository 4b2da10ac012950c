// A stand-in for powershell.exe in the Windows tests (Wine has no PowerShell). It checks that it was
// started the way the agent starts PowerShell, then runs the command text after the prelude's line feed
// as ';'-separated steps:
//   out:TEXT  err:TEXT   write TEXT (UTF-8) to standard output / error
//   big:N                write N bytes to standard output: "0123456789" repeated
//   env:NAME             write the variable's value, or "<unset>"
//   cwd                  write the working folder
//   touch:PATH           create an empty file (a sign that the command ran)
//   child:PATH           start a copy of this program that writes its process id to PATH and sleeps
//   sleep:MS             sleep
//   exit:N               end with exit code N (0..4294967295)
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string to_utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring to_wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

void write(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD done = 0;
  if (!text.empty()) WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void start_child(const std::wstring& self, const std::string& pid_file) {
  std::wstring line = L"\"" + self + L"\" --grandchild \"" + to_wide(pid_file) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Returns once the grandchild has written its id, so the test knows it is running.
  for (int i = 0; i < 20000; ++i) {
    if (GetFileAttributesW(to_wide(pid_file).c_str()) != INVALID_FILE_ATTRIBUTES) return;
    Sleep(1);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (argc == 3 && std::wstring(argv[1]) == L"--grandchild") {
    const std::string id = std::to_string(GetCurrentProcessId());
    const std::wstring tmp = std::wstring(argv[2]) + L".part";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(f, id.data(), static_cast<DWORD>(id.size()), &done, nullptr);
    CloseHandle(f);
    MoveFileExW(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    Sleep(600000);
    return 0;
  }
  const std::string prelude =
      "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); $OutputEncoding = "
      "[Console]::OutputEncoding;\n";
  if (argc != 5 || std::wstring(argv[1]) != L"-NoProfile" || std::wstring(argv[2]) != L"-NonInteractive" ||
      std::wstring(argv[3]) != L"-Command") {
    write(STD_ERROR_HANDLE, "stand-in shell: unexpected arguments");
    return 97;
  }
  const std::string script = to_utf8(argv[4]);
  if (script.rfind(prelude, 0) != 0) {
    write(STD_ERROR_HANDLE, "stand-in shell: no prelude");
    return 98;
  }
  std::string rest = script.substr(prelude.size());
  while (!rest.empty()) {
    const std::size_t cut = rest.find(';');
    const std::string step = rest.substr(0, cut);
    rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    const std::size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      write(STD_OUTPUT_HANDLE, arg);
    } else if (verb == "err") {
      write(STD_ERROR_HANDLE, arg);
    } else if (verb == "big") {
      std::string chunk;
      const unsigned long long n = std::stoull(arg);
      for (unsigned long long i = 0; i < n; ++i) chunk.push_back(static_cast<char>('0' + i % 10));
      write(STD_OUTPUT_HANDLE, chunk);
    } else if (verb == "env") {
      wchar_t value[32768];
      const DWORD got = GetEnvironmentVariableW(to_wide(arg).c_str(), value, 32768);
      write(STD_OUTPUT_HANDLE,
            got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : to_utf8(std::wstring(value, got)));
    } else if (verb == "cwd") {
      wchar_t dir[MAX_PATH + 1] = {};
      const DWORD got = GetCurrentDirectoryW(MAX_PATH, dir);
      write(STD_OUTPUT_HANDLE, to_utf8(std::wstring(dir, got)));
    } else if (verb == "touch") {
      CloseHandle(CreateFileW(to_wide(arg).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    } else if (verb == "child") {
      start_child(self, arg);
    } else if (verb == "sleep") {
      Sleep(static_cast<DWORD>(std::stoul(arg)));
    } else if (verb == "exit") {
      ExitProcess(static_cast<UINT>(std::stoull(arg)));
    }
  }
  return 0;
}
