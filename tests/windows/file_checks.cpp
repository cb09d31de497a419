// Files, paths and the environment on Windows: atomic writes through the system's own
// exclusive creation and replacing move, paths made from UTF-8 text with letters outside
// the ANSI code page, variables set to the empty text, and the C runtime's number text.
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "checks.hpp"
#include "cli/fixed_point_text.hpp"
#include "config/dirs.hpp"
#include "config/install_meta.hpp"
#include "platform/new_file.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"
#include "run_async.hpp"
#include "util/atomic_file.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"

namespace tesmari::windows_tests {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "Zoë Ünal 模型": two letters of the ANSI code page 1252 and two outside every Western one.
constexpr std::string_view kFolderName = "Zo\xC3\xAB \xC3\x9Cnal \xE6\xA8\xA1\xE5\x9E\x8B";
// Spelled in UTF-16 so that the folder is made without the UTF-8 conversion that the checks
// compare against it.
constexpr std::wstring_view kWideFolderName = L"Zo\u00EB \u00DCnal \u6A21\u578B";

// A fresh folder named kFolderName under the temporary folder, removed with its contents.
class NonAsciiFolder {
 public:
  // The process id keeps two runs apart, but within one process each object names the same folder,
  // so two must not be alive at once: the first to go would remove the other's files.
  NonAsciiFolder() {
    path_ =
        fs::temp_directory_path() / (L"tesmari-checks-" + std::to_wstring(GetCurrentProcessId()));
    path_ /= kWideFolderName;
    fs::create_directories(path_);
  }
  // Removes the parent, which carries the process id, and so both levels that the constructor
  // made. The error_code form keeps a failed removal from throwing out of a destructor.
  ~NonAsciiFolder() {
    std::error_code ignored;
    fs::remove_all(path_.parent_path(), ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Environment variables as they were, put back when the object goes away.
class SavedVariables {
 public:
  // Only the pointers to the names are kept, so the names must outlive the object, as string
  // literals do.
  explicit SavedVariables(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
      // Room for the longest value Windows allows a variable, 32767 characters, and its
      // terminating null.
      std::array<wchar_t, 32768> buffer;
      // A return of 0 means either an empty value or no variable, and only the last error tells
      // them apart. It is cleared first because a call that succeeds need not reset it: an
      // ERROR_ENVVAR_NOT_FOUND left from an earlier name would make an empty variable look unset,
      // and the destructor would then delete it.
      SetLastError(ERROR_SUCCESS);
      const DWORD n = GetEnvironmentVariableW(name, buffer.data(), buffer.size());
      const bool set = n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      saved_.push_back({name, set ? std::optional(std::wstring(buffer.data(), n)) : std::nullopt});
    }
  }
  ~SavedVariables() {
    for (const auto& [name, value] : saved_) {
      // A null value deletes the variable, so one that was unset becomes unset again, while a
      // saved empty text is put back as empty.
      SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

void unset(const wchar_t* name) {
  SetEnvironmentVariableW(name, nullptr);
}

// A file that cannot be read gives a text that no check expects, so the comparison fails without
// an exception.
std::string contents(const fs::path& file) {
  return platform::read_regular_file(file).value_or("(unreadable)");
}

// If the folder cannot be opened the iterator equals the end one and the count is 0, which fails a
// check that expects 1.
std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), {}));
}

// What the "output" role prints for TESMARI_CHECK_VALUE when started with `env`.
std::string child_sees(Check& check, std::vector<platform::EnvChange> env) {
  asio::io_context context;
  std::string out;
  // The coroutine reaches its captures through the lambda object, which lives until the end of
  // this statement, so it must not run on after run_within returns.
  run_within(context, 30s, [&]() -> asio::awaitable<void> {
    platform::SpawnRequest request;
    request.program = platform::path_bytes(self());
    request.args = {"output", "0"};
    request.env = std::move(env);
    auto child =
        co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
    // When the child does not start, the output stays empty, and the caller's comparison fails as
    // well as this expectation.
    if (!check.expect(child.has_value(), "the child starts")) co_return;
    // The output is read to its end before the wait: a child that filled the pipe with nobody
    // reading would block and never exit.
    auto pipe = child->take_stdout();
    std::array<char, 256> buffer;
    while (const std::size_t n = co_await pipe->read_some(buffer)) out.append(buffer.data(), n);
    const auto ended = co_await child->wait();
    check.expect(ended.has_value(), "the child's end is awaited");
  }());
  // Text-mode output ends its lines with CR LF; without the CR the callers can compare with a
  // plain "\n".
  std::erase(out, '\r');
  return out;
}

}  // namespace

void check_atomic_file_in_non_ascii_folder(Check& check) {
  NonAsciiFolder folder;
  check.expect(folder.path() == util::utf8_path(platform::path_bytes(folder.path())),
               "the folder's UTF-8 text names it again");
  // The path is built from UTF-8 text, not from the wide path, so that the writes below go to a
  // name that has been through the conversion.
  const fs::path target = util::utf8_path(platform::path_bytes(folder.path())) / L"config.toml";

  // The writing calls return an error that tests false on success, hence the negations here and
  // below.
  check.expect(!util::write_file_atomically(target, "first"), "a new file is written");
  check.expect(contents(target) == "first", "the new file holds its text");
  check.expect(!util::write_file_atomically(target, "second"), "an existing file is replaced");
  check.expect(contents(target) == "second", "the replaced file holds the new text");
  check.expect(entries_in(folder.path()) == 1, "no temporary file is left");

  {
    // The inner scope ends the unfinished write before the folder is looked at again, since its
    // temporary file is to go when the object does.
    auto dropped = util::AtomicFile::create(target);
    check.expect(dropped && !dropped->write("half"), "a write that is never committed starts");
  }
  check.expect(contents(target) == "second" && entries_in(folder.path()) == 1,
               "a write dropped without commit leaves the file and no temporary");

  // again and fresh are declared after folder and so destroyed before it, which lets go of
  // whatever they still hold before the folder is removed.
  auto again = util::AtomicFile::create(target);
  check.expect(again && !again->write("third") && again->commit_new() == std::errc::file_exists,
               "a commit of a new file refuses the existing one");
  auto fresh = util::AtomicFile::create(folder.path() / L"new.toml");
  check.expect(fresh && !fresh->write("new") && !fresh->commit_new(),
               "a commit of a new file creates it where nothing is");
  check.expect(contents(folder.path() / L"new.toml") == "new", "the new file holds its text");
}

void check_new_file_never_takes_an_entry(Check& check) {
  NonAsciiFolder folder;
  const fs::path existing = folder.path() / L"existing.tmp";
  // The returned file object is gone at the end of this statement, so the second call is refused
  // because of the name on disk, not because of an open handle.
  check.expect(platform::create_new_file(existing).has_value(), "a new file is created");
  const auto twice = platform::create_new_file(existing);
  check.expect(!twice && twice.error() == std::errc::file_exists,
               "an existing file is refused with file_exists");

  // A link at the name, whose target does not exist: creating must never make the target
  // through it. Windows refuses the name; Wine's links are not followed either, but its
  // CREATE_NEW takes their place. Links need a privilege on Windows; without it there is
  // nothing to check.
  const fs::path link = folder.path() / L"link.tmp";
  const fs::path target = folder.path() / L"target.toml";
  // The flag lets a process without elevation make the link where developer mode is on.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return;
  }
  const auto through_link = platform::create_new_file(link);
  check.expect(through_link || through_link.error() == std::errc::file_exists,
               "a link at the name is refused with file_exists or not followed: " +
                   (through_link ? std::string("created") : through_link.error().message()));
  std::error_code ec;
  check.expect(!fs::exists(target, ec), "the link's target is not created");
}

void check_empty_variables(Check& check) {
  // HOME, USERPROFILE and TESMARI_CONFIG_DIR are not set by this check itself; they are listed so
  // that they are put back whatever applying the install metadata does to them.
  SavedVariables saved{
      L"TESMARI_CHECK_VALUE", L"USERNAME",          L"PATHEXT", L"HF_HOME", L"HOME",
      L"USERPROFILE",         L"TESMARI_CONFIG_DIR"};
  unset(L"TESMARI_CHECK_VALUE");
  check.expect(!platform::get_env("TESMARI_CHECK_VALUE"), "an unset variable reads as unset");
  check.expect(platform::set_env("TESMARI_CHECK_VALUE", ""), "a variable is set to empty");
  check.expect(platform::get_env("TESMARI_CHECK_VALUE") == std::optional<std::string>(""),
               "a variable set to empty reads as empty, not unset");
  check.expect(platform::env_equals("TESMARI_CHECK_VALUE", std::string()),
               "a variable set to empty equals the empty text");
  // The order of the next three runs matters. Here the value can only be inherited, as no change
  // is passed. Then the variable is unset, so an empty value can only come from the request. The
  // last run shows that the change made for that child did not stay behind in this process.
  check.expect(child_sees(check, {}) == "env: \n", "a child inherits the empty variable");
  unset(L"TESMARI_CHECK_VALUE");
  check.expect(child_sees(check, {{"TESMARI_CHECK_VALUE", ""}}) == "env: \n",
               "a child given an empty variable sees it empty");
  check.expect(child_sees(check, {}) == "env: (unset)\n", "a child sees an unset variable unset");

  platform::set_env("USERNAME", "");
  check.expect(util::env_text("USERNAME") == std::optional<std::string>(""),
               "an empty USERNAME is taken as the empty text");
  platform::set_env("PATHEXT", "");
  check.expect(platform::program_extensions().empty(),
               "an empty PATHEXT gives no extensions, not the default ones");

  NonAsciiFolder folder;
  const fs::path meta = folder.path() / L"install.toml";
  // The paths stand in single quotes, which in TOML keep backslashes as they are; in double quotes
  // the \U of C:\Users would start an escape.
  check.expect(!util::write_file_atomically(meta,
                                            "home = 'C:\\Users\\Jos\xC3\xA9'\n"
                                            "config_dir = 'C:\\tesmari'\n"),
               "the install metadata is written");
  // Set before the metadata is applied, which is when the value could be replaced: left unset,
  // HF_HOME would get a folder under the metadata's home, as check_non_ascii_folders_from_text
  // expects.
  platform::set_env("HF_HOME", "");
  config::apply_install_meta_from(meta);
  check.expect(platform::get_env("HF_HOME") == std::optional<std::string>(""),
               "an HF_HOME set to empty stays empty");
}

void check_non_ascii_folders_from_text(Check& check) {
  SavedVariables saved{L"TESMARI_CONFIG_DIR", L"HF_HOME", L"HOME", L"USERPROFILE"};
  NonAsciiFolder folder;
  const std::string text = platform::path_bytes(folder.path()) + "\\config";
  platform::set_env("TESMARI_CONFIG_DIR", text);
  const auto dir = config::config_dir();
  // The expected path comes from the wide name and is compared in native form, so a wrong
  // conversion of the UTF-8 text cannot appear on both sides and cancel out.
  const std::wstring expected = folder.path().native() + L"\\config";
  check.expect(dir && dir->native() == expected, "TESMARI_CONFIG_DIR names the folder it spells: " +
                                                     util::path_text(dir.value_or("")));
  // Nothing in this check makes the recipes folder, so the attribute query below finds it only if
  // this call creates it.
  const fs::path recipes = config::user_recipes_dir();
  check.expect(recipes.native() == expected + L"\\recipes", "the user recipes folder is in it");
  const DWORD attributes = GetFileAttributesW((expected + L"\\recipes").c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would also pass for a
  // missing folder.
  check.expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
               "the user recipes folder is created under the non-ASCII name");

  platform::set_env("HOME", text);
  check.expect(config::home_dir() == std::optional(fs::path(expected)),
               "HOME names the folder it spells");

  const fs::path meta = folder.path() / L"install.toml";
  check.expect(!util::write_file_atomically(meta,
                                            "home = 'C:\\Users\\Jos\xC3\xA9'\n"
                                            "config_dir = 'C:\\Zo\xC3\xAB'\n"),
               "the install metadata is written");
  // With HF_HOME unset the metadata's home decides it: C:\Users\José gives
  // C:\Users\José\.cache\huggingface.
  unset(L"HF_HOME");
  config::apply_install_meta_from(meta);
  check.expect(platform::get_env("HF_HOME") ==
                   std::optional<std::string>("C:\\Users\\Jos\xC3\xA9\\.cache\\huggingface"),
               "HF_HOME is made from the metadata's home: " +
                   platform::get_env("HF_HOME").value_or("(unset)"));
  // TESMARI_CONFIG_DIR was set above to the temporary folder's config, so this also expects the
  // metadata's config_dir to prevail over it.
  check.expect(config::config_dir() == std::optional(fs::path(L"C:\\Zo\u00EB")),
               "the metadata's config_dir names the folder it spells");
}

// The client commands print sizes through the C runtime's printf, whose rounding of an
// exact half differs between runtimes (the old msvcrt rounds it away from zero).
void check_c_runtime_number_text(Check& check) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // The first three values are exact in binary and lie halfway, so they go to the even neighbour:
  // 12.5 to 12, 13.5 to 14 and 2.5 to 2, where rounding away from zero would give 13, 14 and 3.
  // The last is no tie: 16.875 lies above 16.85, so one decimal gives 16.9 either way.
  constexpr Case kCases[] = {{12.5, 0, "12"}, {13.5, 0, "14"}, {2.5, 0, "2"}, {16.875, 1, "16.9"}};
  for (const Case& c : kCases) {
    const std::string text = cli::fixed_point_text(c.value, c.decimals);
    check.expect(text == c.text, "fixed-point text " + std::string(c.text) + ", not " + text);
  }
}

}  // namespace tesmari::windows_tests
