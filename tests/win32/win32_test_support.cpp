#include "tests/win32/win32_test_support.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr char kDialogClass[] = "#32770";  // the system's class of dialogs and message boxes

// Asked of the window itself: GetWindowTextA on another process's window gives only the text
// its creation left, not what an edit control holds now. A window that does not answer within
// the limit reads as empty.
std::string TextOf(HWND window) {
  constexpr UINT kLimitMs = 5000;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kLimitMs, &length)) {
    return "";
  }
  // WM_GETTEXT counts and writes a terminating zero, hence the extra character, which the resize
  // below cuts off again. For "abc" the length is 3, the buffer 4 and the copied count 3. If the
  // text shrank between the two messages, the smaller count wins.
  std::string text(length + 1, '\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, kLimitMs, &got)) {
    return "";
  }
  text.resize(got <= length ? got : length);
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

BOOL CALLBACK AddControl(HWND control, LPARAM lparam) {
  WindowState* state = reinterpret_cast<WindowState*>(lparam);
  ControlState entry;
  entry.id = GetDlgCtrlID(control);
  entry.class_name = ClassOf(control);
  entry.text = TextOf(control);
  entry.style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  // BM_GETCHECK is a message for buttons, so controls of other classes are not asked and record 0.
  entry.check = entry.class_name == "Button" ? SendMessageA(control, BM_GETCHECK, 0, 0) : 0;
  state->controls.push_back(entry);
  return TRUE;
}

struct FoundWindow {
  DWORD process_id;  // 0: any process whose executable's path holds image_part
  std::string image_part;
  const std::vector<HWND>* handled;
  HWND window;
};

bool ImageHolds(DWORD process_id, const std::string& part) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  char image[4 * MAX_PATH] = "";
  DWORD size = sizeof image;
  const bool holds = QueryFullProcessImageNameA(process, 0, image, &size) &&
                     std::string(image).find(part) != std::string::npos;
  CloseHandle(process);
  return holds;
}

BOOL CALLBACK FindShown(HWND window, LPARAM lparam) {
  FoundWindow* found = reinterpret_cast<FoundWindow*>(lparam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (!IsWindowVisible(window) || !IsDialogWindow(window)) return TRUE;
  const bool theirs =
      found->process_id != 0 ? owner == found->process_id : ImageHolds(owner, found->image_part);
  if (!theirs) {
    return TRUE;
  }
  if (std::find(found->handled->begin(), found->handled->end(), window) != found->handled->end()) {
    return TRUE;
  }
  found->window = window;
  return FALSE;
}

}  // namespace

bool IsDialogWindow(HWND window) { return ClassOf(window) == kDialogClass; }

void WriteFileLayout(const std::string& path, const FileLayout& layout) {
  HANDLE file = CreateForWriting(path);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(layout.head.size() + layout.zeros);
  const bool ok = WriteAll(file, layout.head) && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                  SetEndOfFile(file) && WriteAll(file, layout.tail);
  CloseHandle(file);
  if (!ok) ADD_FAILURE() << "cannot write " << path << ": error " << GetLastError();
}

std::string LayoutDifference(const std::string& path, const FileLayout& layout) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "cannot be opened: error " + std::to_string(GetLastError());
  }
  const ULONGLONG expected_size = layout.head.size() + layout.zeros + layout.tail.size();
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  std::string difference;
  if (static_cast<ULONGLONG>(size.QuadPart) != expected_size) {
    difference =
        "size " + std::to_string(size.QuadPart) + " instead of " + std::to_string(expected_size);
  }
  // The expected byte at an offset, from the layout.
  const auto expected = [&layout](ULONGLONG at) {
    if (at < layout.head.size()) return layout.head[static_cast<std::size_t>(at)];
    at -= layout.head.size();
    if (at < layout.zeros) return '\0';
    return layout.tail[static_cast<std::size_t>(at - layout.zeros)];
  };
  std::vector<char> buffer(1 << 20);
  ULONGLONG at = 0;
  DWORD got = 0;
  while (difference.empty() &&
         ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    for (DWORD i = 0; i < got && at + i < expected_size; ++i) {
      if (buffer[i] != expected(at + i)) {
        difference = "byte " + std::to_string(at + i) + " differs";
        break;
      }
    }
    at += got;
  }
  CloseHandle(file);
  return difference;
}

// The pointer leads into this state's own list, so it is valid only as long as the state lives
// unchanged. Of several controls with one identifier, the first listed is found.
const ControlState* WindowState::Find(int id) const {
  for (const ControlState& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::string WindowState::Text(int id) const {
  const ControlState* control = Find(id);
  return control != nullptr ? control->text : "";
}

WindowState ReadWindow(HWND window) {
  WindowState state;
  state.caption = TextOf(window);
  state.style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  state.ex_style = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
  EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&state));
  return state;
}

// Windows with any other caption are left out, so an empty result means no error message was
// shown, not that no window was.
std::vector<std::string> MessageTexts(const std::vector<WindowState>& windows) {
  std::vector<std::string> texts;
  for (const WindowState& window : windows) {
    if (window.caption == kErrorCaption) texts.push_back(window.Text(kMessageTextId));
  }
  return texts;
}

namespace {

void PostKey(HWND window, int virtual_key) {
  GUITHREADINFO thread = {};
  thread.cbSize = sizeof thread;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) &&
      thread.hwndFocus != nullptr) {
    target = thread.hwndFocus;
  }
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(virtual_key), MAPVK_VK_TO_VSC);
  PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(virtual_key),
               static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(virtual_key),
               static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

}  // namespace

void Perform(HWND window, const std::vector<WindowAction>& actions) {
  for (const WindowAction& action : actions) {
    HWND control = GetDlgItem(window, action.value);
    switch (action.kind) {
      case WindowAction::kPress:
        if (control == nullptr || ClassOf(control) != "Button") {
          PostMessageA(window, WM_COMMAND, MAKEWPARAM(action.value, BN_CLICKED),
                       reinterpret_cast<LPARAM>(control));
          break;
        }
        PostMessageA(control, BM_CLICK, 0, 0);
        break;
      case WindowAction::kClick:
      case WindowAction::kToggle:
        if (control == nullptr) {
          ADD_FAILURE() << "no control " << action.value << " in \"" << TextOf(window) << "\"";
          break;
        }
        PostMessageA(control, BM_CLICK, 0, 0);
        break;
      case WindowAction::kKey:
        PostKey(window, action.value);
        break;
      case WindowAction::kEscape:
        PostKey(window, VK_ESCAPE);
        break;
      case WindowAction::kCloseBox:
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case WindowAction::kRun:
        action.run();
        break;
    }
  }
}

namespace {

// The rules are those of the system's split: 2n backslashes before a quote stand for n
// backslashes and a quoting mark, 2n + 1 for n and a literal quote; backslashes before any
// other character stand for themselves.
template <typename Text>
Text Quote(const std::vector<Text>& arguments) {
  typedef typename Text::value_type Char;
  Text line;
  for (const Text& argument : arguments) {
    if (!line.empty()) line += Char(' ');
    const Char specials[] = {Char(' '), Char('\t'), Char('"'), Char(0)};
    if (!argument.empty() && argument.find_first_of(specials) == Text::npos) {
      line += argument;
      continue;
    }
    line += Char('"');
    std::size_t backslashes = 0;
    for (const Char c : argument) {
      if (c == Char('\\')) {
        ++backslashes;
        continue;
      }
      line.append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, Char('\\'));
    line += Char('"');
  }
  return line;
}

// Answers each window that the process shows (process 0: any other process) with the next
// answer while it runs, up to the time limit; ended() waits up to the milliseconds given and
// tells whether the process has ended, stop() ends it, code() gives its exit code.
struct RunningProcess {
  DWORD process_id;
  std::string image_part;
  std::function<bool(DWORD)> ended;
  std::function<void()> stop;
  std::function<DWORD()> code;
};

ProgramRun WaitAndAnswer(const RunningProcess& process, WindowAnswers answers, DWORD limit_ms) {
  ProgramRun run = {false, 0, {}};
  std::vector<HWND> handled;
  std::size_t next_answer = 0;
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  while (!process.ended(20)) {
    if (GetTickCount64() > deadline) {
      process.stop();
      return run;
    }
    FoundWindow found = {process.process_id, process.image_part, &handled, nullptr};
    EnumWindows(FindShown, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) continue;
    handled.push_back(found.window);
    run.windows.push_back(ReadWindow(found.window));
    if (next_answer < answers.size()) {
      Perform(found.window, answers[next_answer++]);
    } else {
      Perform(found.window, {CloseBox()});
    }
  }
  run.finished = true;
  run.exit_code = process.code();
  return run;
}

ProgramRun WaitAndAnswer(const PROCESS_INFORMATION& started, WindowAnswers answers,
                         DWORD limit_ms) {
  CloseHandle(started.hThread);
  const HANDLE process = started.hProcess;
  RunningProcess running = {
      started.dwProcessId, "",
      [process](DWORD wait_ms) { return WaitForSingleObject(process, wait_ms) != WAIT_TIMEOUT; },
      [process] {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
      },
      [process] {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return code;
      }};
  ProgramRun run = WaitAndAnswer(running, std::move(answers), limit_ms);
  CloseHandle(process);
  return run;
}

// This process's environment block with each NAME=value of the changes in place of the
// variable's own value (names compared without regard to case, as the system does), sorted by
// name as the system keeps a block.
std::wstring EnvironmentBlock(const std::vector<std::wstring>& changes) {
  std::map<std::wstring, std::wstring> entries;
  const auto add = [&entries](const std::wstring& entry) {
    // Entries such as "=C:=C:\" keep the drives' current folders: their name starts after "=".
    const std::size_t equals = entry.find(L'=', 1);
    std::wstring name = entry.substr(0, equals);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    entries[name] = entry;
  };
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) add(entry);
  FreeEnvironmentStringsW(own);
  for (const std::wstring& change : changes) add(change);
  std::wstring block;
  for (const auto& entry : entries) block += entry.second + L'\0';
  return block + L'\0';
}

}  // namespace

std::string QuoteArguments(const std::vector<std::string>& arguments) { return Quote(arguments); }

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& start, WindowAnswers answers, DWORD limit_ms,
                      const std::vector<std::string>& environment) {
  // Text of the code page has its one wide form.
  std::vector<std::wstring> wide_arguments;
  for (const std::string& argument : arguments) wide_arguments.push_back(Widen(argument));
  std::vector<std::wstring> wide_environment;
  for (const std::string& entry : environment) wide_environment.push_back(Widen(entry));
  return RunProgramWide(Widen(program), wide_arguments, Widen(start), std::move(answers), limit_ms,
                        wide_environment);
}

ProgramRun RunProgramWide(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const std::wstring& start, WindowAnswers answers, DWORD limit_ms,
                          const std::vector<std::wstring>& environment) {
  std::vector<std::wstring> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::wstring line = Quote(words);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The \\?\ form reaches a program deeper than the path limit.
  // No block of its own, unless there are changes: the child shares this process's.
  std::wstring block = environment.empty() ? std::wstring() : EnvironmentBlock(environment);
  if (!CreateProcessW((L"\\\\?\\" + program).c_str(), &line[0], nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : &block[0],
                      start.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    return {false, 0, {}};
  }
  return WaitAndAnswer(process, std::move(answers), limit_ms);
}

KilledRun RunProgramAndKill(const std::string& program, const std::string& start,
                            const std::vector<WindowAction>& actions,
                            const std::function<bool(double)>& kill_now, DWORD limit_ms) {
  KilledRun run = {false, false, 0};
  std::string line = QuoteArguments({program});
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, start.c_str(),
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  const std::vector<HWND> handled;
  FoundWindow found = {process.dwProcessId, "", &handled, nullptr};
  while (found.window == nullptr && GetTickCount64() <= deadline &&
         WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
    EnumWindows(FindShown, reinterpret_cast<LPARAM>(&found));
  }
  if (found.window != nullptr) {
    Perform(found.window, actions);
    run.answered = true;
    LARGE_INTEGER frequency, answered, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&answered);
    const auto elapsed_ms = [&] {
      QueryPerformanceCounter(&now);
      return static_cast<double>(now.QuadPart - answered.QuadPart) * 1000.0 /
             static_cast<double>(frequency.QuadPart);
    };
    // Asked as often as the machine allows, giving way to the program between the questions.
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT &&
           GetTickCount64() <= deadline && !kill_now(elapsed_ms())) {
      Sleep(0);
    }
    run.ended_by_itself = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    run.answered_ms = elapsed_ms();
  }
  constexpr DWORD kEndLimitMs = 10000;
  TerminateProcess(process.hProcess, 1);
  if (WaitForSingleObject(process.hProcess, kEndLimitMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not end within " << kEndLimitMs << " ms of its kill";
  }
  CloseHandle(process.hProcess);
  return run;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return wide;
}

bool WriteWideFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ReadWideFile(const std::wstring& path) {
  HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  return ReadAndClose(file);
}

ProgramRun RunUnixProgram(const std::string& command, const std::string& image_part,
                          const std::string& folder, WindowAnswers answers, DWORD limit_ms) {
  const std::string pid = ShellWord(UnixPath(folder) + "/.pid");
  const std::string code = ShellWord(UnixPath(folder) + "/.code");
  if (!RunUnixShell("rm -f " + code + "; (" + command + "; echo $? > " + code +
                    ") >/dev/null 2>&1 & echo $! > " + pid)) {
    ADD_FAILURE() << "cannot start " << command;
    return {false, 0, {}};
  }
  RunningProcess running = {
      0, image_part,
      [pid](DWORD wait_ms) {
        Sleep(wait_ms);
        return !RunUnixShell("kill -0 $(cat " + pid + ") 2>/dev/null");
      },
      [pid] {
        RunUnixShell("kill $(cat " + pid + "); while kill -0 $(cat " + pid +
                     ") 2>/dev/null; do sleep 0.05; done");
      },
      [code, folder] {
        return static_cast<DWORD>(std::atoi(ReadFileBytes(folder + "\\.code").c_str()));
      }};
  return WaitAndAnswer(running, std::move(answers), limit_ms);
}
