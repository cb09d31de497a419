// UTF-8 text at the Windows boundaries: the command line, and standard streams that are
// consoles (UTF-16) or pipes (bytes).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>

#include "checks.hpp"
#include "pipe_drain.hpp"
#include "main/cli.hpp"
#include "platform/platform.hpp"
#include "platform/standard_streams.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/console_line_reader.hpp"
#include "platform/windows/utf8_assembler.hpp"
#include "util/utf8.hpp"

namespace tesmari::windows_tests {
namespace {

constexpr DWORD kChildWaitMs = 30000;
// How long a pipe may stay open once its child has ended or been ended.
constexpr std::chrono::seconds kOutputEndWait{30};

// The text of the checks in UTF-8 and UTF-16, spelt out so that no source encoding is
// involved.
constexpr std::string_view kCafe = "caf\xC3\xA9";
constexpr std::string_view kZoeModel = "Zo\xC3\xAB \xE6\xA8\xA1\xE5\x9E\x8B";  // "Zoë 模型"
constexpr std::string_view kGrin = "\xF0\x9F\x98\x80";                         // U+1F600
// "●★✓⣿": status marks and a Braille cell, none of them in any ANSI or OEM code page.
constexpr std::string_view kMarks = "\xE2\x97\x8F\xE2\x98\x85\xE2\x9C\x93\xE2\xA3\xBF";
constexpr std::wstring_view kCafeWide = L"caf\x00E9";
constexpr std::wstring_view kZoeModelWide = L"Zo\x00EB \x6A21\x578B";
constexpr std::wstring_view kGrinWide = L"\xD83D\xDE00";

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

std::wstring wconcat(std::initializer_list<std::wstring_view> pieces) {
  std::wstring text;
  for (std::wstring_view piece : pieces) text.append(piece);
  return text;
}

// Starts this program with `arguments` after its path, standard input fed `input` through
// a pipe and standard output read through another; gives what it wrote and its exit code.
struct ChildRun {
  bool started = false;
  bool ended = false;
  std::string out;
  DWORD exit_code = 0;
};

ChildRun run_piped(const std::wstring& arguments, std::string_view input) {
  ChildRun run;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherited, 0)) return run;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return run;
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  std::wstring command_line = L"\"" + self().wstring() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  run.started = CreateProcessW(self().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info) != 0;
  CloseHandle(in_read);
  CloseHandle(out_write);
  // Read from the start, so that a child writing before it reads never waits on us.
  PipeDrain output(out_read);
  if (run.started) {
    DWORD written = 0;
    WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  CloseHandle(in_write);
  if (run.started) {
    run.ended = WaitForSingleObject(info.hProcess, kChildWaitMs) == WAIT_OBJECT_0;
    if (!run.ended) TerminateProcess(info.hProcess, 1);
    GetExitCodeProcess(info.hProcess, &run.exit_code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  const PipeDrain::Read read = output.read_to_end(kOutputEndWait);
  run.out = read.ended ? read.text : "(the output did not end) " + read.text;
  // The C runtime's text mode writes "\n" as "\r\n".
  std::erase(run.out, '\r');
  return run;
}

// What a pseudo console rendered, without its escape sequences and carriage returns.
std::string plain_text(std::string_view rendered) {
  std::string text;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    const char c = rendered[i];
    if (c == '\r') continue;
    if (c != '\x1b' || i + 1 == rendered.size()) {
      text += c;
      continue;
    }
    const char kind = rendered[++i];
    if (kind == '[') {
      while (i + 1 < rendered.size() && !(rendered[i + 1] >= 0x40 && rendered[i + 1] <= 0x7E)) ++i;
      ++i;
    } else if (kind == ']') {
      while (i + 1 < rendered.size() && rendered[i + 1] != '\x07' && rendered[i + 1] != '\x1b') ++i;
      ++i;
    }
  }
  return text;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

// The pseudo-console functions, looked up at run time: the toolchain's headers declare
// them only for newer targets than the program's.
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
constexpr DWORD_PTR kPseudoConsoleAttribute = ProcThreadAttributeValue(22, FALSE, TRUE, FALSE);

template <typename Function>
Function kernel32_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Starts this program with `arguments` in a console of its own (a pseudo console), types
// `keys` into it and gives what the console showed once the program has ended and the
// console has shown `last` (the program's last text). The console's output is not read to
// its end: Wine's console host at times keeps its output pipe open after it is closed.
struct ConsoleRun {
  bool started = false;
  bool ended = false;
  std::string shown;
};

ConsoleRun run_in_console(const std::wstring& arguments, std::string_view keys,
                          std::string_view last) {
  ConsoleRun run;
  const auto create = kernel32_function<CreatePseudoConsoleFunction>("CreatePseudoConsole");
  const auto close = kernel32_function<ClosePseudoConsoleFunction>("ClosePseudoConsole");
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  if (!create || !close || !CreatePipe(&in_read, &in_write, nullptr, 0)) return run;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return run;
  }
  void* console = nullptr;
  const bool created = SUCCEEDED(create(COORD{120, 40}, in_read, out_write, 0, &console));
  CloseHandle(in_read);
  CloseHandle(out_write);
  // The console's output is drained all along: a console whose output pipe is full stops.
  PipeDrain output(out_read);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = list;
  std::wstring command_line = L"\"" + self().wstring() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  run.started =
      created && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
      UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof(console), nullptr,
                                nullptr) &&
      CreateProcessW(self().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  if (run.started) {
    DWORD written = 0;
    WriteFile(in_write, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
    run.ended = WaitForSingleObject(info.hProcess, kChildWaitMs) == WAIT_OBJECT_0;
    if (!run.ended) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  const auto shows_last = [&](std::string_view rendered) {
    return plain_text(rendered).find(last) != std::string::npos;
  };
  run.shown = plain_text(output.read_until(shows_last, kOutputEndWait).text);
  if (created) close(console);
  CloseHandle(in_write);
  if (created) DeleteProcThreadAttributeList(list);
  return run;
}

void check_command_line_words(Check& check) {
  struct Case {
    std::wstring command_line;
    std::vector<std::string> words;
  };
  const std::wstring lone_surrogate = L"x\xD800y";
  const std::array cases{
      Case{wconcat({L"tesmari.exe run a ", kCafeWide}),
           {"tesmari.exe", "run", "a", std::string(kCafe)}},
      Case{
          wconcat(
              {L"\"C:\\Users\\", kZoeModelWide, L"\\tesmari.exe\" cp a \"", kZoeModelWide, L"\""}),
          {concat({"C:\\Users\\", kZoeModel, "\\tesmari.exe"}), "cp", "a", std::string(kZoeModel)}},
      Case{wconcat({L"t.exe ", kGrinWide, L"x \"\""}), {"t.exe", concat({kGrin, "x"}), ""}},
      // WTF-8: the surrogate's own three bytes, which no UTF-8 validator accepts.
      Case{L"t.exe " + lone_surrogate, {"t.exe", "x\xED\xA0\x80y"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> words = platform::command_line_words(c.command_line.c_str());
    std::string shown;
    for (const std::string& word : words) shown += "[" + word + "]";
    check.expect(words == c.words, "the words of a command line: " + shown);
  }

  // The parse accepts the converted text and refuses an unpaired surrogate as a usage error.
  const auto run = main::Cli::parse(
      platform::command_line_words(wconcat({L"tesmari.exe run a ", kCafeWide}).c_str()));
  check.expect(run.has_value() && std::holds_alternative<main::commands::Run>(run->command) &&
                   std::get<main::commands::Run>(run->command).prompt == std::string(kCafe),
               "\"run a café\" parses with the prompt in UTF-8");
  const auto refused = main::Cli::parse(
      platform::command_line_words((L"tesmari.exe run a " + lone_surrogate).c_str()));
  check.expect(!refused && refused.error().status == main::ParseExit::kUsageErrorStatus &&
                   refused.error().text.find("invalid UTF-8") != std::string::npos,
               "an unpaired surrogate is refused as invalid UTF-8");
}

void check_utf8_assembler(Check& check) {
  struct Case {
    const char* what;
    std::vector<std::string_view> pieces;
    std::vector<std::string_view> handed_on;  // after each piece
  };
  const std::array cases{
      Case{"a two-byte sequence split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}},
      Case{"a four-byte sequence byte by byte",
           {"\xF0", "\x9F", "\x98", "\x80"},
           {"", "", "", "\xF0\x9F\x98\x80"}},
      Case{"a three-byte sequence split after its second byte",
           {"\xE2\xA3", "\xBF\xE2\x97\x8F"},
           {"", "\xE2\xA3\xBF\xE2\x97\x8F"}},
      Case{"a held start that the next piece does not continue", {"\xC3", "A"}, {"", "\xC3\x41"}},
      Case{"bytes that can never start valid UTF-8 go on at once",
           {"\xFF", "\xC0", "\x80", "\xE0\x80", "\xED\xA0", "\xF4\x90"},
           {"\xFF", "\xC0", "\x80", "\xE0\x80", "\xED\xA0", "\xF4\x90"}},
      Case{"whole text passes as it is", {"plain", ""}, {"plain", ""}},
  };
  for (const Case& c : cases) {
    platform::Utf8Assembler assembler;
    bool as_expected = true;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      as_expected = as_expected && assembler.take(c.pieces[i]) == c.handed_on[i];
    }
    check.expect(as_expected, c.what);
  }
}

void check_console_line_reader(Check& check) {
  struct Case {
    const char* what;
    std::vector<std::wstring> reads;  // what each ReadConsoleW gives, then the end
    std::vector<std::string> lines;   // every line up to the end
  };
  const std::array cases{
      Case{"Enter's \"\\r\\n\" becomes \"\\n\", across reads",
           {wconcat({kCafeWide, L" "}), wconcat({kZoeModelWide, L"\r"}), L"\n"},
           {concat({kCafe, " ", kZoeModel, "\n"})}},
      Case{"a surrogate pair split between reads",
           {L"a\xD83D", L"\xDE00\r\n"},
           {concat({"a", kGrin, "\n"})}},
      Case{"two lines in one read", {L"one\r\ntwo\r\n"}, {"one\n", "two\n"}},
      Case{"Ctrl-Z at the start of a line ends the input", {L"hi\r\n\x1a\r\nlost\r\n"}, {"hi\n"}},
      Case{"Ctrl-D after text ends the input with that text", {L"bye\x04", L"lost\r\n"}, {"bye"}},
      Case{"the end of the input after text", {L"tail"}, {"tail"}},
  };
  for (const Case& c : cases) {
    std::size_t next_read = 0;
    platform::ConsoleLineReader reader([&](wchar_t* buffer, std::size_t capacity) {
      if (next_read == c.reads.size()) return std::size_t{0};
      const std::wstring& piece = c.reads[next_read++];
      return piece.copy(buffer, capacity);
    });
    std::vector<std::string> lines;
    while (auto line = reader.next_line()) lines.push_back(std::move(*line));
    check.expect(lines == c.lines, c.what);
  }

  platform::ConsoleLineReader lone([done = false](wchar_t* buffer, std::size_t) mutable {
    if (done) return std::size_t{0};
    done = true;
    std::wstring(L"\xDC00\r\n").copy(buffer, 3);
    return std::size_t{3};
  });
  const auto line = lone.next_line();
  check.expect(line && !util::is_valid_utf8(*line), "an unpaired surrogate fails validation");
}

void check_pipes_carry_bytes(Check& check) {
  const std::wstring arguments =
      wconcat({L"text pipe ", kCafeWide, L" \"", kZoeModelWide, L"\" ", kGrinWide, L" \xD800"});
  const std::string input = concat({kCafe, "\r\n", kZoeModel, " ", kGrin, "\r\nlast"});
  const ChildRun run = run_piped(arguments, input);
  check.expect(run.started, "the child starts");
  check.expect(run.ended, "the child ends within 30 s");
  const std::array lines{
      concat({"arg:", kCafe}),     concat({"arg:", kZoeModel}),
      concat({"arg:", kGrin}),     std::string("arg:(not valid UTF-8)"),
      concat({"split:", kCafe}),   concat({"log:", kMarks}),
      concat({"line:", kCafe}),    concat({"line:", kZoeModel, " ", kGrin}),
      std::string("line:lastend"),  // the last input line has no line end
  };
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  check.expect(run.out == expected, "the child's arguments, writes and input lines: " + run.out);
  check.expect(run.exit_code == 0, "the child exits with 0");
}

// A real console, driven through a pseudo console: what the program writes shows as
// the text it is (whatever the console's code page), and typed text arrives as UTF-8.
void check_console_round_trip(Check& check) {
  // Enter, and Ctrl-D after text; under a pseudo console the keys are typed as UTF-8.
  const std::string keys = concat({kZoeModel, " ", kGrin, "\r", kCafe, "\rtail\x04\r"});
  const ConsoleRun run = run_in_console(L"text console", keys, "end\n");
  if (!check.expect(run.started, "a pseudo console starts the child")) return;
  check.expect(run.ended, "the child ends within 30 s");
  const std::array shown{
      std::string("vt:on\n"),
      concat({"split:", kCafe, "\n"}),
      concat({"log:", kMarks, "\n"}),
      concat({"line:", hex(concat({kZoeModel, " ", kGrin, "\n"})), "\n"}),
      concat({"line:", hex(concat({kCafe, "\n"})), "\n"}),
      std::string("line:7461696c\nend\n"),
  };
  bool all_shown = true;
  for (const std::string& line : shown) {
    all_shown =
        check.expect(run.shown.find(line) != std::string::npos, "the console shows " + line) &&
        all_shown;
  }
  if (!all_shown) check.expect(false, "the console showed: " + run.shown);
}

// The picker's raw keys from a real console's input buffer: special keys whose events
// carry no character (as a console without virtual-terminal input gives them) arrive as
// a terminal's escape sequences, characters as UTF-8, and a key release left in the
// buffer does not hold a read past its timeout.
void check_raw_terminal_keys(Check& check) {
  // Down, Escape, "é", U+1F600 in two events, Ctrl-C, "q" held for two repeats.
  const std::string keys = "keys:1b5b421bc3a9f09f9880037171\n";
  const ConsoleRun run = run_in_console(L"text keys", "", keys);
  if (!check.expect(run.started, "a pseudo console starts the child")) return;
  check.expect(run.ended, "the child ends within 30 s");
  check.expect(run.shown.find(keys) != std::string::npos,
               "the keys arrive as " + keys + "; the console showed: " + run.shown);
}

// As a console program started in a console finds it: standard handles and the C
// runtime's descriptors on the console. Under a pseudo console the inherited handles
// are this program's parent's, so the console is opened by name.
bool attach_standard_streams_to_console() {
  const auto open = [](const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const HANDLE input = open(L"CONIN$");
  const HANDLE output = open(L"CONOUT$");
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return false;
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(output), _O_WRONLY);
  return descriptor >= 0 && _dup2(descriptor, _fileno(stdout)) == 0;
}

// Echoes the child's arguments, writes text in split pieces through both writers of
// standard output, then each line of standard input, as text on a pipe, in hexadecimal
// on a console (whose echo of the typed keys is not what is checked).
int play_streams(const std::vector<std::string>& args, bool console) {
  for (std::size_t i = 3; i < args.size(); ++i) {
    const bool valid = util::is_valid_utf8(args[i]);
    platform::write_standard(stdout, "arg:" + (valid ? args[i] : "(not valid UTF-8)") + "\n");
  }
  if (console) {
    const bool on = platform::enable_virtual_terminal_output();
    DWORD mode = 0;
    GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    const bool set = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    platform::write_standard(stdout, on && set ? "vt:on\n" : "vt:off\n");
  }
  platform::write_standard(stdout, "split:caf\xC3");
  platform::write_standard(stdout, "\xA9\n");
  const std::string marks = concat({"log:", kMarks, "\n"});
  platform::write_all(platform::stdout_descriptor(), marks.substr(0, 5));
  platform::write_all(platform::stdout_descriptor(), marks.substr(5));
  while (const auto line = platform::read_standard_line()) {
    platform::write_standard(stdout, "line:" + (console ? hex(*line) + "\n" : *line));
  }
  platform::write_standard(stdout, "end\n");
  return 0;
}

KEY_EVENT_RECORD key_event(bool pressed, WORD repeat, WORD virtual_key, wchar_t character) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = pressed ? TRUE : FALSE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtual_key;
  key.uChar.UnicodeChar = character;
  return key;
}

// Puts key events (with a release and a focus change between them) into the console's
// input buffer, then reads the raw terminal's bytes until a read times out, and writes
// them in hexadecimal.
int play_keys() {
  const std::array keys{
      key_event(true, 1, VK_DOWN, 0),        key_event(false, 1, VK_DOWN, 0),
      key_event(true, 1, VK_ESCAPE, 0),      key_event(true, 1, 'E', L'\x00E9'),
      key_event(true, 1, 0, kGrinWide[0]),   key_event(true, 1, 0, kGrinWide[1]),
      key_event(true, 1, 'C', L'\x0003'),    key_event(true, 2, 'Q', L'q'),
      key_event(false, 1, 'Q', L'q'),
  };
  std::vector<INPUT_RECORD> records;
  for (const KEY_EVENT_RECORD& key : keys) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent = key;
    records.push_back(record);
    if (records.size() == 2) {
      INPUT_RECORD focus{};
      focus.EventType = FOCUS_EVENT;
      focus.Event.FocusEvent.bSetFocus = TRUE;
      records.push_back(focus);
    }
  }
  // In raw mode first: a console that processes Ctrl-C would end this program for it.
  const std::unique_ptr<platform::RawTerminal> terminal = platform::enter_raw_terminal();
  if (!terminal) return 5;
  DWORD written = 0;
  if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records.data(),
                          static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    return 4;
  }
  std::string bytes;
  while (const auto byte = terminal->read_byte(std::chrono::milliseconds(200))) {
    bytes += static_cast<char>(*byte);
  }
  terminal->restore();
  platform::write_standard(stdout, "keys:" + hex(bytes) + "\n");
  return 0;
}

}  // namespace

void check_text(Check& check) {
  check_command_line_words(check);
  check_utf8_assembler(check);
  check_console_line_reader(check);
  check_pipes_carry_bytes(check);
  check_console_round_trip(check);
  check_raw_terminal_keys(check);
}

int play_text_role(int argc, char** argv) {
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  const bool keys = args.size() > 2 && args[2] == "keys";
  const bool console = args.size() > 2 && args[2] == "console";
  if ((keys || console) && !attach_standard_streams_to_console()) return 3;
  if (keys) return play_keys();
  return play_streams(args, console);
}

}  // namespace tesmari::windows_tests
